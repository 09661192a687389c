// SPDX-License-Identifier: LicenseRef-proprietary
// The phone's state message and the records it carries.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/fields.h"
#include "protocol/envelope.h"
#include "protocol/kinds.h"
#include "protocol/null.h"

namespace cvn::protocol {

struct PhoneInfo {
  std::string Name;
  std::string Model;
  std::string Platform;
  bool operator==(const PhoneInfo&) const = default;

  template <typename Self, typename Visit>
  static void Fields(Self& self, Visit&& visit) {
    visit("name", self.Name, json::kAlways);
    visit("model", self.Model, json::kAlways);
    visit("platform", self.Platform, json::kAlways);
  }
};

// What the phone and the computer both say of one Collection.
struct CollectionInfo {
  std::string ID;
  Null ParentID;  // null for a first-level Collection
  std::string Name;
  Null RenamedAt;
  Null Icon;
  Null Color;
  Null StyledAt;
  bool operator==(const CollectionInfo&) const = default;

  template <typename Self, typename Visit>
  static void Fields(Self& self, Visit&& visit) {
    visit("id", self.ID, json::kAlways);
    visit("parentId", self.ParentID, json::kAlways);
    visit("name", self.Name, json::kAlways);
    visit("renamedAt", self.RenamedAt, json::kAlways);
    visit("icon", self.Icon, json::kAlways);
    visit("color", self.Color, json::kAlways);
    visit("styledAt", self.StyledAt, json::kAlways);
  }
};

// One Collection as the phone lists it in its state.
struct PhoneCollection : CollectionInfo {
  bool Locked = false;  // PIN-locked on the phone
  bool Open = false;    // can take and give items now
  bool operator==(const PhoneCollection&) const = default;

  template <typename Self, typename Visit>
  static void Fields(Self& self, Visit&& visit) {
    CollectionInfo::Fields(self, visit);
    visit("locked", self.Locked, json::kAlways);
    visit("open", self.Open, json::kAlways);
  }
};

// What the phone holds for the computer.
struct OutboundSummary {
  int64_t Items = 0;
  int64_t Bytes = 0;
  bool NoSpace = false;
  bool operator==(const OutboundSummary&) const = default;

  template <typename Self, typename Visit>
  static void Fields(Self& self, Visit&& visit) {
    visit("items", self.Items, json::kAlways);
    visit("bytes", self.Bytes, json::kAlways);
    visit("noSpace", self.NoSpace, json::kAlways);
  }
};

// Progress of a Backup on the phone.
struct BackupJob {
  std::string Status;
  std::string File;
  int64_t Size = 0;
  std::string SHA256;
  int64_t Segments = 0;
  std::string Reason;
  bool operator==(const BackupJob&) const = default;

  template <typename Self, typename Visit>
  static void Fields(Self& self, Visit&& visit) {
    visit("status", self.Status, json::kAlways);
    visit("file", self.File, json::kOmitEmpty);
    visit("size", self.Size, json::kOmitEmpty);
    visit("sha256", self.SHA256, json::kOmitEmpty);
    visit("segments", self.Segments, json::kOmitEmpty);
    visit("reason", self.Reason, json::kOmitEmpty);
  }
};

// The phone's state ("state.json"): the answer to every request whose seq it reaches.
struct State : Header {
  std::string ComputerID;
  std::string SyncID;
  int64_t Seq = 0;
  std::string Status;
  int64_t FreeBytes = 0;
  int64_t ReserveBytes = 0;
  std::vector<PhoneCollection> Collections;
  std::vector<std::string> PinWaiting;
  OutboundSummary Outbound;
  int64_t Scan = 0;
  int64_t Backup = 0;
  std::optional<protocol::BackupJob> BackupJob;
  std::string Proof;

  template <typename Self, typename Visit>
  static void Fields(Self& self, Visit&& visit) {
    Header::Fields(self, visit);
    visit("computerId", self.ComputerID, json::kLine);
    visit("syncId", self.SyncID, json::kLine);
    visit("seq", self.Seq, json::kLine);
    visit("status", self.Status, json::kLine);
    visit("freeBytes", self.FreeBytes, json::kAlways);
    visit("reserveBytes", self.ReserveBytes, json::kAlways);
    visit("collections", self.Collections, json::kAlways);
    visit("pinWaiting", self.PinWaiting, json::kAlways);
    visit("outbound", self.Outbound, json::kAlways);
    visit("scan", self.Scan, json::kOmitEmpty);
    visit("backup", self.Backup, json::kOmitEmpty);
    visit("backupJob", self.BackupJob, json::kOmitEmpty);
    visit("proof", self.Proof, json::kAlways);
  }
  Header header() const { return *this; }
  std::vector<std::string> lines() const { return ProofLines(kind::kState, *this); }
  std::string& proof() { return Proof; }
  // The first listed Collection with exactly this id; nullptr when none.
  const PhoneCollection* Collection(const std::string& id) const;
};

}  // namespace cvn::protocol
