// SPDX-License-Identifier: LicenseRef-proprietary
// The phone's state message and the records it carries.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/json.h"
#include "protocol/envelope.h"
#include "protocol/null.h"

namespace cvn::protocol {

struct PhoneInfo {
  std::string Name;      // "name"
  std::string Model;     // "model"
  std::string Platform;  // "platform"
  bool operator==(const PhoneInfo&) const = default;
};
void to_json(json::Json& j, const PhoneInfo& p);
void from_json(const json::Json& j, PhoneInfo& p);

// What the phone and the computer both say of one Collection.
struct CollectionInfo {
  std::string ID;    // "id"
  Null ParentID;     // "parentId": null for a first-level Collection
  std::string Name;  // "name"
  Null RenamedAt;    // "renamedAt"
  Null Icon;         // "icon"
  Null Color;        // "color"
  Null StyledAt;     // "styledAt"
  bool operator==(const CollectionInfo&) const = default;
};
namespace detail {
void writeCollectionInfo(json::Json& j, const CollectionInfo& c);
void readCollectionInfo(const json::Json& j, CollectionInfo& c);
}  // namespace detail

// One Collection as the phone lists it in its state.
struct PhoneCollection : CollectionInfo {
  bool Locked = false;  // "locked": PIN-locked on the phone
  bool Open = false;    // "open": can take and give items now
  bool operator==(const PhoneCollection&) const = default;
};
void to_json(json::Json& j, const PhoneCollection& c);
void from_json(const json::Json& j, PhoneCollection& c);

// What the phone holds for the computer.
struct OutboundSummary {
  int64_t Items = 0;     // "items"
  int64_t Bytes = 0;     // "bytes"
  bool NoSpace = false;  // "noSpace"
  bool operator==(const OutboundSummary&) const = default;
};
void to_json(json::Json& j, const OutboundSummary& o);
void from_json(const json::Json& j, OutboundSummary& o);

// Progress of a Backup on the phone.
struct BackupJob {
  std::string Status;    // "status"
  std::string File;      // "file", omitted when empty
  int64_t Size = 0;      // "size", omitted when 0
  std::string SHA256;    // "sha256", omitted when empty
  int64_t Segments = 0;  // "segments", omitted when 0
  std::string Reason;    // "reason", omitted when empty
  bool operator==(const BackupJob&) const = default;
};
void to_json(json::Json& j, const BackupJob& b);
void from_json(const json::Json& j, BackupJob& b);

// The phone's state ("state.json"): the answer to every request whose seq it reaches.
struct State : Header {
  std::string ComputerID;                        // "computerId"
  std::string SyncID;                            // "syncId"
  int64_t Seq = 0;                               // "seq"
  std::string Status;                            // "status"
  int64_t FreeBytes = 0;                         // "freeBytes"
  int64_t ReserveBytes = 0;                      // "reserveBytes"
  std::vector<PhoneCollection> Collections;      // "collections"
  std::vector<std::string> PinWaiting;           // "pinWaiting"
  OutboundSummary Outbound;                      // "outbound"
  int64_t Scan = 0;                              // "scan", omitted when 0
  int64_t Backup = 0;                            // "backup", omitted when 0
  std::optional<protocol::BackupJob> BackupJob;  // "backupJob", omitted when absent
  std::string Proof;                             // "proof"

  Header header() const { return *this; }
  std::vector<std::string> lines() const;
  std::string& proof() { return Proof; }
  // The first listed Collection with exactly this id; nullptr when none.
  const PhoneCollection* Collection(const std::string& id) const;
};
void to_json(json::Json& j, const State& s);
void from_json(const json::Json& j, State& s);

}  // namespace cvn::protocol
