// SPDX-License-Identifier: LicenseRef-proprietary
// The messages of the Sync area besides the phone's state (state.h): the
// handshake, the requests, the batches both ways and the scan list. Each
// lists its keys in the order the phone app expects, and marks the fields of
// the proof lines the phone app computes for it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/fields.h"
#include "protocol/envelope.h"
#include "protocol/kinds.h"
#include "protocol/null.h"
#include "protocol/state.h"

namespace cvn::protocol {

// "hello.json": the computer introduces itself. Carries either the proof or,
// when pairing, the secret itself; never both.
struct Hello : Header {
  std::string ComputerID;
  std::string Secret;
  std::string Proof;
  std::string Nonce;
  std::string Name;
  std::string OS;
  std::string App;

  template <typename Self, typename Visit>
  static void Fields(Self& self, Visit&& visit) {
    Header::Fields(self, visit);
    visit("computerId", self.ComputerID, json::kLine);
    visit("secret", self.Secret, json::kOmitEmpty);
    visit("proof", self.Proof, json::kOmitEmpty);
    visit("nonce", self.Nonce, json::kLine);
    visit("name", self.Name, json::kAlways);
    visit("os", self.OS, json::kAlways);
    visit("app", self.App, json::kAlways);
  }
  Header header() const { return *this; }
  std::vector<std::string> lines() const { return ProofLines(kind::kHello, *this); }
  std::string& proof() { return Proof; }
};

// The statuses of a reply.
inline constexpr const char* kPending = "pending";
inline constexpr const char* kAllowed = "allowed";
inline constexpr const char* kDenied = "denied";
inline constexpr const char* kUnknown = "unknown";

// "reply.json": the phone's answer to the hello with the same nonce.
struct Reply : Header {
  std::string ComputerID;
  std::string Nonce;
  std::string Status;  // "pending", "allowed", "denied", "unknown"
  std::string SyncID;
  int64_t Seq = 0;
  std::optional<PhoneInfo> Phone;
  std::string Proof;

  template <typename Self, typename Visit>
  static void Fields(Self& self, Visit&& visit) {
    Header::Fields(self, visit);
    visit("computerId", self.ComputerID, json::kLine);
    visit("nonce", self.Nonce, json::kLine);
    visit("status", self.Status, json::kLine);
    visit("syncId", self.SyncID, json::kOmitEmpty | json::kLine);
    visit("seq", self.Seq, json::kOmitEmpty | json::kLine);
    visit("phone", self.Phone, json::kOmitEmpty);
    visit("proof", self.Proof, json::kOmitEmpty);
  }
  Header header() const { return *this; }
  std::vector<std::string> lines() const { return ProofLines(kind::kReply, *this); }
  std::string& proof() { return Proof; }
};

// A Collection change for the phone to apply.
struct CollectionOp : CollectionInfo {
  bool LockOnPhone = false;
  bool operator==(const CollectionOp&) const = default;

  template <typename Self, typename Visit>
  static void Fields(Self& self, Visit&& visit) {
    CollectionInfo::Fields(self, visit);
    visit("lockOnPhone", self.LockOnPhone, json::kAlways);
  }
};

// Asks the phone to prepare a batch for the computer.
struct OutboundAsk {
  int64_t MaxBytes = 0;  // the largest total size of one batch
  bool operator==(const OutboundAsk&) const = default;

  template <typename Self, typename Visit>
  static void Fields(Self& self, Visit&& visit) {
    visit("maxBytes", self.MaxBytes, json::kAlways);
  }
};

// Asks the phone for a Backup.
struct BackupAsk {
  std::vector<std::string> Have;
  bool operator==(const BackupAsk&) const = default;

  template <typename Self, typename Visit>
  static void Fields(Self& self, Visit&& visit) {
    visit("have", self.Have, json::kAlways);
  }
};

// "request.json": one exchange; the phone answers with a state whose seq reaches it.
struct Request : Header {
  std::string ComputerID;
  int64_t Seq = 0;
  std::string Proof;
  std::vector<CollectionOp> Collections;
  std::vector<std::string> Pin;
  std::optional<OutboundAsk> Outbound;
  int64_t LeftBytes = 0;
  bool End = false;
  bool Scan = false;
  std::optional<BackupAsk> Backup;
  std::string Pulled;

  template <typename Self, typename Visit>
  static void Fields(Self& self, Visit&& visit) {
    Header::Fields(self, visit);
    visit("computerId", self.ComputerID, json::kLine);
    visit("seq", self.Seq, json::kLine);
    visit("proof", self.Proof, json::kAlways);
    visit("collections", self.Collections, json::kAlways);
    visit("pin", self.Pin, json::kAlways);
    visit("outbound", self.Outbound, json::kOmitEmpty);
    visit("leftBytes", self.LeftBytes, json::kOmitEmpty);
    visit("end", self.End, json::kAlways);
    visit("scan", self.Scan, json::kOmitEmpty);
    visit("backup", self.Backup, json::kOmitEmpty);
    visit("pulled", self.Pulled, json::kOmitEmpty);
  }
  Header header() const { return *this; }
  std::vector<std::string> lines() const { return ProofLines(kind::kRequest, *this); }
  std::string& proof() { return Proof; }
};

// One file of a batch to the phone.
struct InFile {
  std::string File;                         // six digits
  Null CollectionID;                        // null at the top level
  std::vector<std::string> CollectionPath;  // outermost first
  std::string Name;
  int64_t Size = 0;
  std::string SHA256;
  bool operator==(const InFile&) const = default;

  template <typename Self, typename Visit>
  static void Fields(Self& self, Visit&& visit) {
    visit("file", self.File, json::kLine);
    visit("collectionId", self.CollectionID, json::kLine);
    visit("collectionPath", self.CollectionPath, json::kLine);
    visit("name", self.Name, json::kLine);
    visit("size", self.Size, json::kLine);
    visit("sha256", self.SHA256, json::kLine);
  }
};

// "in/BATCH/manifest.json": written once every file of the batch is whole.
struct InManifest : Header {
  std::string BatchID;
  std::string SyncID;
  std::vector<InFile> Files;
  std::string Proof;

  template <typename Self, typename Visit>
  static void Fields(Self& self, Visit&& visit) {
    Header::Fields(self, visit);
    visit("batchId", self.BatchID, json::kLine);
    visit("syncId", self.SyncID, json::kOmitEmpty);
    visit("files", self.Files, json::kLine);
    visit("proof", self.Proof, json::kAlways);
  }
  Header header() const { return *this; }
  std::vector<std::string> lines() const { return ProofLines(kind::kInManifest, *this); }
  std::string& proof() { return Proof; }
};

// Final statuses of a file in an inbound acknowledgement; any other word
// means the phone has not finished with the file.
inline constexpr const char* kImported = "imported";
inline constexpr const char* kDuplicate = "duplicate";
inline constexpr const char* kWaitingForPin = "waiting_for_pin";
inline constexpr const char* kFailed = "failed";

struct InAckFile {
  std::string File;
  std::string Status;
  std::string ItemID;
  std::string Reason;
  bool operator==(const InAckFile&) const = default;

  template <typename Self, typename Visit>
  static void Fields(Self& self, Visit&& visit) {
    visit("file", self.File, json::kLine);
    visit("status", self.Status, json::kLine);
    visit("itemId", self.ItemID, json::kOmitEmpty | json::kLine);
    visit("reason", self.Reason, json::kOmitEmpty | json::kLine);
  }
};

// "in/BATCH/ack.json": the phone's answer, file by file.
struct InAck : Header {
  std::string BatchID;
  bool Complete = false;
  std::vector<InAckFile> Files;
  std::string Proof;

  template <typename Self, typename Visit>
  static void Fields(Self& self, Visit&& visit) {
    Header::Fields(self, visit);
    visit("batchId", self.BatchID, json::kLine);
    visit("complete", self.Complete, json::kLine);
    visit("files", self.Files, json::kLine);
    visit("proof", self.Proof, json::kAlways);
  }
  Header header() const { return *this; }
  std::vector<std::string> lines() const { return ProofLines(kind::kInAck, *this); }
  std::string& proof() { return Proof; }
};

// One item file of a batch to the computer.
struct OutItem {
  std::string File;    // six digits
  std::string ItemID;  // shared by the files of one item
  Null CollectionID;
  std::string Name;
  int64_t Size = 0;
  std::string SHA256;
  bool operator==(const OutItem&) const = default;

  template <typename Self, typename Visit>
  static void Fields(Self& self, Visit&& visit) {
    visit("file", self.File, json::kLine);
    visit("itemId", self.ItemID, json::kLine);
    visit("collectionId", self.CollectionID, json::kLine);
    visit("name", self.Name, json::kLine);
    visit("size", self.Size, json::kLine);
    visit("sha256", self.SHA256, json::kLine);
  }
};

// "out/BATCH/manifest.json": the phone offers a batch.
struct OutManifest : Header {
  std::string BatchID;
  int64_t Remaining = 0;  // items still waiting after this batch
  std::vector<OutItem> Items;
  std::string Proof;

  template <typename Self, typename Visit>
  static void Fields(Self& self, Visit&& visit) {
    Header::Fields(self, visit);
    visit("batchId", self.BatchID, json::kLine);
    visit("remaining", self.Remaining, json::kLine);
    visit("items", self.Items, json::kLine);
    visit("proof", self.Proof, json::kAlways);
  }
  Header header() const { return *this; }
  std::vector<std::string> lines() const { return ProofLines(kind::kOutManifest, *this); }
  std::string& proof() { return Proof; }
};

// Statuses of an item in an outbound acknowledgement.
inline constexpr const char* kSaved = "saved";
inline constexpr const char* kHave = "have";

struct OutAckItem {
  std::string File;
  std::string Status;  // "saved", "have", "failed"
  std::string Reason;
  bool operator==(const OutAckItem&) const = default;

  template <typename Self, typename Visit>
  static void Fields(Self& self, Visit&& visit) {
    visit("file", self.File, json::kLine);
    visit("status", self.Status, json::kLine);
    visit("reason", self.Reason, json::kOmitEmpty | json::kLine);
  }
};

// "out/BATCH/ack.json": the computer's answer, item by item in manifest order.
struct OutAck : Header {
  std::string BatchID;
  std::vector<OutAckItem> Items;
  std::string Proof;

  template <typename Self, typename Visit>
  static void Fields(Self& self, Visit&& visit) {
    Header::Fields(self, visit);
    visit("batchId", self.BatchID, json::kLine);
    visit("items", self.Items, json::kLine);
    visit("proof", self.Proof, json::kAlways);
  }
  Header header() const { return *this; }
  std::vector<std::string> lines() const { return ProofLines(kind::kOutAck, *this); }
  std::string& proof() { return Proof; }
};

// "scan.json": a sealed list; the seal authenticates it, so it has no proof.
struct Scan : Header {
  std::string ComputerID;
  std::string SyncID;
  int64_t Seq = 0;  // the request that asked for it
  std::string Box;  // standard base64 of the sealed list

  template <typename Self, typename Visit>
  static void Fields(Self& self, Visit&& visit) {
    Header::Fields(self, visit);
    visit("computerId", self.ComputerID, json::kAlways);
    visit("syncId", self.SyncID, json::kAlways);
    visit("seq", self.Seq, json::kAlways);
    visit("box", self.Box, json::kAlways);
  }
  Header header() const { return *this; }
};

}  // namespace cvn::protocol
