// SPDX-License-Identifier: LicenseRef-proprietary
// The messages of the Sync area besides the phone's state (state.h): the
// handshake, the requests, the batches both ways and the scan list. Each
// writes its keys in the order the phone app expects and carries the proof
// lines the phone app computes for it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "protocol/envelope.h"
#include "protocol/null.h"
#include "protocol/state.h"

namespace cvn::protocol {

// "hello.json": the computer introduces itself. Carries either the proof or,
// when pairing, the secret itself; never both.
struct Hello : Header {
  std::string ComputerID;  // "computerId"
  std::string Secret;      // "secret", omitted when empty
  std::string Proof;       // "proof", omitted when empty
  std::string Nonce;       // "nonce"
  std::string Name;        // "name"
  std::string OS;          // "os"
  std::string App;         // "app"

  Header header() const { return *this; }
  std::vector<std::string> lines() const;
  std::string& proof() { return Proof; }
};
void to_json(json::Json& j, const Hello& m);
void from_json(const json::Json& j, Hello& m);

// The statuses of a reply.
inline constexpr const char* kPending = "pending";
inline constexpr const char* kAllowed = "allowed";
inline constexpr const char* kDenied = "denied";
inline constexpr const char* kUnknown = "unknown";

// "reply.json": the phone's answer to the hello with the same nonce.
struct Reply : Header {
  std::string ComputerID;          // "computerId"
  std::string Nonce;               // "nonce"
  std::string Status;              // "status": "pending", "allowed", "denied", "unknown"
  std::string SyncID;              // "syncId", omitted when empty
  int64_t Seq = 0;                 // "seq", omitted when 0
  std::optional<PhoneInfo> Phone;  // "phone", omitted when absent
  std::string Proof;               // "proof", omitted when empty

  Header header() const { return *this; }
  std::vector<std::string> lines() const;
  std::string& proof() { return Proof; }
};
void to_json(json::Json& j, const Reply& m);
void from_json(const json::Json& j, Reply& m);

// A Collection change for the phone to apply.
struct CollectionOp : CollectionInfo {
  bool LockOnPhone = false;  // "lockOnPhone"
  bool operator==(const CollectionOp&) const = default;
};
void to_json(json::Json& j, const CollectionOp& c);
void from_json(const json::Json& j, CollectionOp& c);

// Asks the phone to prepare a batch for the computer.
struct OutboundAsk {
  int64_t MaxBytes = 0;  // "maxBytes": the largest total size of one batch
  bool operator==(const OutboundAsk&) const = default;
};
void to_json(json::Json& j, const OutboundAsk& a);
void from_json(const json::Json& j, OutboundAsk& a);

// Asks the phone for a Backup.
struct BackupAsk {
  std::vector<std::string> Have;  // "have"
  bool operator==(const BackupAsk&) const = default;
};
void to_json(json::Json& j, const BackupAsk& a);
void from_json(const json::Json& j, BackupAsk& a);

// "request.json": one exchange; the phone answers with a state whose seq reaches it.
struct Request : Header {
  std::string ComputerID;                 // "computerId"
  int64_t Seq = 0;                        // "seq"
  std::string Proof;                      // "proof"
  std::vector<CollectionOp> Collections;  // "collections", [] when none
  std::vector<std::string> Pin;           // "pin", [] when none
  std::optional<OutboundAsk> Outbound;    // "outbound", omitted when absent
  int64_t LeftBytes = 0;                  // "leftBytes", omitted when 0
  bool End = false;                       // "end"
  bool Scan = false;                      // "scan", omitted when false
  std::optional<BackupAsk> Backup;        // "backup", omitted when absent
  std::string Pulled;                     // "pulled", omitted when empty

  Header header() const { return *this; }
  std::vector<std::string> lines() const;
  std::string& proof() { return Proof; }
};
void to_json(json::Json& j, const Request& m);
void from_json(const json::Json& j, Request& m);

// One file of a batch to the phone.
struct InFile {
  std::string File;                         // "file": six digits
  Null CollectionID;                        // "collectionId": null at the top level
  std::vector<std::string> CollectionPath;  // "collectionPath", outermost first
  std::string Name;                         // "name"
  int64_t Size = 0;                         // "size"
  std::string SHA256;                       // "sha256"
  bool operator==(const InFile&) const = default;
};
void to_json(json::Json& j, const InFile& f);
void from_json(const json::Json& j, InFile& f);

// "in/BATCH/manifest.json": written once every file of the batch is whole.
struct InManifest : Header {
  std::string BatchID;        // "batchId"
  std::string SyncID;         // "syncId", omitted when empty
  std::vector<InFile> Files;  // "files", [] when none
  std::string Proof;          // "proof"

  Header header() const { return *this; }
  std::vector<std::string> lines() const;
  std::string& proof() { return Proof; }
};
void to_json(json::Json& j, const InManifest& m);
void from_json(const json::Json& j, InManifest& m);

// Final statuses of a file in an inbound acknowledgement; any other word
// means the phone has not finished with the file.
inline constexpr const char* kImported = "imported";
inline constexpr const char* kDuplicate = "duplicate";
inline constexpr const char* kWaitingForPin = "waiting_for_pin";
inline constexpr const char* kFailed = "failed";

struct InAckFile {
  std::string File;    // "file"
  std::string Status;  // "status"
  std::string ItemID;  // "itemId", omitted when empty
  std::string Reason;  // "reason", omitted when empty
  bool operator==(const InAckFile&) const = default;
};
void to_json(json::Json& j, const InAckFile& f);
void from_json(const json::Json& j, InAckFile& f);

// "in/BATCH/ack.json": the phone's answer, file by file.
struct InAck : Header {
  std::string BatchID;           // "batchId"
  bool Complete = false;         // "complete"
  std::vector<InAckFile> Files;  // "files"
  std::string Proof;             // "proof"

  Header header() const { return *this; }
  std::vector<std::string> lines() const;
  std::string& proof() { return Proof; }
};
void to_json(json::Json& j, const InAck& m);
void from_json(const json::Json& j, InAck& m);

// One item file of a batch to the computer.
struct OutItem {
  std::string File;    // "file": six digits
  std::string ItemID;  // "itemId": shared by the files of one item
  Null CollectionID;   // "collectionId"
  std::string Name;    // "name"
  int64_t Size = 0;    // "size"
  std::string SHA256;  // "sha256"
  bool operator==(const OutItem&) const = default;
};
void to_json(json::Json& j, const OutItem& i);
void from_json(const json::Json& j, OutItem& i);

// "out/BATCH/manifest.json": the phone offers a batch.
struct OutManifest : Header {
  std::string BatchID;         // "batchId"
  int64_t Remaining = 0;       // "remaining": items still waiting after this batch
  std::vector<OutItem> Items;  // "items"
  std::string Proof;           // "proof"

  Header header() const { return *this; }
  std::vector<std::string> lines() const;
  std::string& proof() { return Proof; }
};
void to_json(json::Json& j, const OutManifest& m);
void from_json(const json::Json& j, OutManifest& m);

// Statuses of an item in an outbound acknowledgement.
inline constexpr const char* kSaved = "saved";
inline constexpr const char* kHave = "have";

struct OutAckItem {
  std::string File;    // "file"
  std::string Status;  // "status": "saved", "have", "failed"
  std::string Reason;  // "reason", omitted when empty
  bool operator==(const OutAckItem&) const = default;
};
void to_json(json::Json& j, const OutAckItem& i);
void from_json(const json::Json& j, OutAckItem& i);

// "out/BATCH/ack.json": the computer's answer, item by item in manifest order.
struct OutAck : Header {
  std::string BatchID;            // "batchId"
  std::vector<OutAckItem> Items;  // "items", [] when none
  std::string Proof;              // "proof"

  Header header() const { return *this; }
  std::vector<std::string> lines() const;
  std::string& proof() { return Proof; }
};
void to_json(json::Json& j, const OutAck& m);
void from_json(const json::Json& j, OutAck& m);

// "scan.json": a sealed list; the seal authenticates it, so it has no proof.
struct Scan : Header {
  std::string ComputerID;  // "computerId"
  std::string SyncID;      // "syncId"
  int64_t Seq = 0;         // "seq": the request that asked for it
  std::string Box;         // "box": standard base64 of the sealed list

  Header header() const { return *this; }
};
void to_json(json::Json& j, const Scan& m);
void from_json(const json::Json& j, Scan& m);

}  // namespace cvn::protocol
