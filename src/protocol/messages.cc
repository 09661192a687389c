// SPDX-License-Identifier: LicenseRef-proprietary
#include "protocol/messages.h"

#include "protocol/kinds.h"

namespace cvn::protocol {
using namespace detail;

namespace {

// Fields of one item line are joined by a tab.
std::string tabbed(std::initializer_list<std::string> fields) {
  // Empty fields keep their tab, so "a", "", "c" has two tabs in a row and each field stays at its
  // position.
  std::string out;
  bool first = true;
  for (const auto& f : fields) {
    if (!first) out += '\t';
    out += f;
    first = false;
  }
  return out;
}

// Puts sep between the parts only: "A" and "B" with '/' give "A/B", and an empty list gives empty
// text.
std::string joined(const std::vector<std::string>& parts, char sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); i++) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

template <typename T>
void getOptional(const json::Json& j, const char* key, std::optional<T>& field) {
  // A missing key and an explicit null both leave field as it was. That reads as unset only in a
  // fresh message, which is what DecodeJSON decodes into; a reused object would keep its old
  // value.
  if (auto it = j.find(key); it != j.end() && !it->is_null()) field = it->get<T>();
}

}  // namespace

// Hello

std::vector<std::string> Hello::lines() const {
  // The order of these lines is part of the protocol: both sides must build the same text, or
  // Verify fails.
  return {kind::kHello, ComputerID, Nonce};
}

void to_json(json::Json& j, const Hello& m) {
  // Replaces whatever j held, so it has to come before WriteHeader; the other order would wipe the
  // header keys.
  j = json::Json::object();
  WriteHeader(j, m);
  json::Put(j, "computerId", m.ComputerID);
  json::PutSome(j, "secret", m.Secret);
  // Writes the proof as it stands. Nothing is computed here, so Sign has to run on the message
  // before it is converted.
  json::PutSome(j, "proof", m.Proof);
  json::Put(j, "nonce", m.Nonce);
  json::Put(j, "name", m.Name);
  json::Put(j, "os", m.OS);
  json::Put(j, "app", m.App);
}

// Only fills the fields. The header is judged afterwards by checkHeader, and the proof by Verify,
// which the caller runs.
void from_json(const json::Json& j, Hello& m) {
  ReadHeader(j, m);
  json::Get(j, "computerId", m.ComputerID);
  json::Get(j, "secret", m.Secret);
  json::Get(j, "proof", m.Proof);
  json::Get(j, "nonce", m.Nonce);
  json::Get(j, "name", m.Name);
  json::Get(j, "os", m.OS);
  json::Get(j, "app", m.App);
}

// Reply

std::vector<std::string> Reply::lines() const {
  // SyncID and Seq keep their lines even when empty or zero, so there are six lines in each case.
  // With the nonce among them, a proof made for one nonce does not verify for another.
  return {kind::kReply, ComputerID, Nonce, Status, SyncID, std::to_string(Seq)};
}

void to_json(json::Json& j, const Reply& m) {
  j = json::Json::object();
  WriteHeader(j, m);
  json::Put(j, "computerId", m.ComputerID);
  json::Put(j, "nonce", m.Nonce);
  json::Put(j, "status", m.Status);
  json::PutSome(j, "syncId", m.SyncID);
  json::PutSome(j, "seq", m.Seq);
  // An unset Phone leaves the key out, and getOptional turns the missing key back into unset.
  if (m.Phone) json::Put(j, "phone", *m.Phone);
  json::PutSome(j, "proof", m.Proof);
}

void from_json(const json::Json& j, Reply& m) {
  ReadHeader(j, m);
  json::Get(j, "computerId", m.ComputerID);
  json::Get(j, "nonce", m.Nonce);
  json::Get(j, "status", m.Status);
  json::Get(j, "syncId", m.SyncID);
  json::Get(j, "seq", m.Seq);
  getOptional(j, "phone", m.Phone);
  json::Get(j, "proof", m.Proof);
}

// Request and its parts

void to_json(json::Json& j, const CollectionOp& c) {
  j = json::Json::object();
  // Adds the shared collection keys to the object made above; lockOnPhone is the one key that this
  // type adds itself.
  writeCollectionInfo(j, c);
  json::Put(j, "lockOnPhone", c.LockOnPhone);
}

void from_json(const json::Json& j, CollectionOp& c) {
  // Must read the same keys that writeCollectionInfo writes, so a change to one needs the same
  // change in the other.
  readCollectionInfo(j, c);
  json::Get(j, "lockOnPhone", c.LockOnPhone);
}

void to_json(json::Json& j, const OutboundAsk& a) {
  j = json::Json::object();
  // Written even when it is 0, so an ask with a limit of 0 differs from a Request without any ask.
  json::Put(j, "maxBytes", a.MaxBytes);
}

void from_json(const json::Json& j, OutboundAsk& a) {
  json::Get(j, "maxBytes", a.MaxBytes);
}

void to_json(json::Json& j, const BackupAsk& a) {
  j = json::Json::object();
  // The key is present for an empty list too, so a backup ask that has nothing yet is still an
  // ask.
  j["have"] = json::Array(a.Have);
}

void from_json(const json::Json& j, BackupAsk& a) {
  json::Get(j, "have", a.Have);
}

std::vector<std::string> Request::lines() const {
  // Ties the proof to one computer and one sequence number: "c1" and 7 give "request", "c1", "7".
  // Changing either after Sign calls for a new proof; the other fields do not enter it.
  return {kind::kRequest, ComputerID, std::to_string(Seq)};
}

void to_json(json::Json& j, const Request& m) {
  j = json::Json::object();
  WriteHeader(j, m);
  json::Put(j, "computerId", m.ComputerID);
  json::Put(j, "seq", m.Seq);
  json::Put(j, "proof", m.Proof);
  j["collections"] = json::Array(m.Collections);
  j["pin"] = json::Array(m.Pin);
  // The key appears only when the ask is set. A reader takes its absence as no ask, which is not
  // the same as an ask with zero values.
  if (m.Outbound) json::Put(j, "outbound", *m.Outbound);
  json::PutSome(j, "leftBytes", m.LeftBytes);
  json::Put(j, "end", m.End);
  json::PutSome(j, "scan", m.Scan);
  // As with outbound, presence itself carries meaning here: an unset Backup writes no key at all.
  if (m.Backup) json::Put(j, "backup", *m.Backup);
  json::PutSome(j, "pulled", m.Pulled);
}

void from_json(const json::Json& j, Request& m) {
  ReadHeader(j, m);
  json::Get(j, "computerId", m.ComputerID);
  json::Get(j, "seq", m.Seq);
  json::Get(j, "proof", m.Proof);
  json::Get(j, "collections", m.Collections);
  json::Get(j, "pin", m.Pin);
  // Leaves Outbound unset for a missing or null key, matching the conditional write in to_json.
  getOptional(j, "outbound", m.Outbound);
  json::Get(j, "leftBytes", m.LeftBytes);
  json::Get(j, "end", m.End);
  json::Get(j, "scan", m.Scan);
  getOptional(j, "backup", m.Backup);
  json::Get(j, "pulled", m.Pulled);
}

// Batches to the phone

void to_json(json::Json& j, const InFile& f) {
  j = json::Json::object();
  json::Put(j, "file", f.File);
  // The ID goes into the JSON as a whole, while lines() signs its Value text.
  json::Put(j, "collectionId", f.CollectionID);
  // Kept as a list in the JSON; only the signed line joins the parts with slashes.
  j["collectionPath"] = json::Array(f.CollectionPath);
  json::Put(j, "name", f.Name);
  json::Put(j, "size", f.Size);
  json::Put(j, "sha256", f.SHA256);
}

void from_json(const json::Json& j, InFile& f) {
  json::Get(j, "file", f.File);
  json::Get(j, "collectionId", f.CollectionID);
  json::Get(j, "collectionPath", f.CollectionPath);
  json::Get(j, "name", f.Name);
  json::Get(j, "size", f.Size);
  json::Get(j, "sha256", f.SHA256);
}

// The tag and batch ID come first, then one line per file in list order. Adding, dropping or
// reordering files after Sign therefore breaks the proof.
std::vector<std::string> InManifest::lines() const {
  std::vector<std::string> out{kind::kInManifest, BatchID};
  for (const auto& f : Files) {
    // File "f1" in collection "c9" with path "A", "B", name "x.jpg" and size 10 gives f1, c9, A/B,
    // x.jpg, 10 and the hash, parted by tabs. Size and hash are in the line, so a receiver that
    // checks them extends the proof to the file's content.
    out.push_back(tabbed({f.File, f.CollectionID.Value, joined(f.CollectionPath, '/'), f.Name,
                          std::to_string(f.Size), f.SHA256}));
  }
  return out;
}

void to_json(json::Json& j, const InManifest& m) {
  j = json::Json::object();
  WriteHeader(j, m);
  json::Put(j, "batchId", m.BatchID);
  json::PutSome(j, "syncId", m.SyncID);
  // Must keep the order of Files, because the reader rebuilds the signed lines from this array.
  j["files"] = json::Array(m.Files);
  json::Put(j, "proof", m.Proof);
}

void from_json(const json::Json& j, InManifest& m) {
  ReadHeader(j, m);
  json::Get(j, "batchId", m.BatchID);
  json::Get(j, "syncId", m.SyncID);
  // These entries feed lines() on the receiving side, so a field that is lost or altered here
  // makes Verify fail.
  json::Get(j, "files", m.Files);
  json::Get(j, "proof", m.Proof);
}

// Has no proof of its own; the enclosing InAck signs each entry as one of its lines.
void to_json(json::Json& j, const InAckFile& f) {
  j = json::Json::object();
  json::Put(j, "file", f.File);
  json::Put(j, "status", f.Status);
  json::PutSome(j, "itemId", f.ItemID);
  json::PutSome(j, "reason", f.Reason);
}

void from_json(const json::Json& j, InAckFile& f) {
  json::Get(j, "file", f.File);
  json::Get(j, "status", f.Status);
  json::Get(j, "itemId", f.ItemID);
  json::Get(j, "reason", f.Reason);
}

std::vector<std::string> InAck::lines() const {
  // Complete is signed as a word, and the other side must use the same spelling: "1" would give a
  // different proof.
  std::vector<std::string> out{kind::kInAck, BatchID, Complete ? "true" : "false"};
  // ItemID and Reason keep their places when empty, so an entry has three tabs whatever its
  // outcome.
  for (const auto& f : Files)
    out.push_back(tabbed({f.File, f.Status, f.ItemID, f.Reason}));
  return out;
}

void to_json(json::Json& j, const InAck& m) {
  j = json::Json::object();
  WriteHeader(j, m);
  json::Put(j, "batchId", m.BatchID);
  // Covered by the proof, so a partial acknowledgement cannot be turned into a complete one
  // without signing again.
  json::Put(j, "complete", m.Complete);
  j["files"] = json::Array(m.Files);
  json::Put(j, "proof", m.Proof);
}

void from_json(const json::Json& j, InAck& m) {
  ReadHeader(j, m);
  json::Get(j, "batchId", m.BatchID);
  json::Get(j, "complete", m.Complete);
  // Order matters here as in the manifest, since Verify walks the list just as Sign did.
  json::Get(j, "files", m.Files);
  json::Get(j, "proof", m.Proof);
}

// Batches to the computer

void to_json(json::Json& j, const OutItem& i) {
  j = json::Json::object();
  json::Put(j, "file", i.File);
  json::Put(j, "itemId", i.ItemID);
  // Unlike InFile, an item names its collection by ID only and carries no path.
  json::Put(j, "collectionId", i.CollectionID);
  json::Put(j, "name", i.Name);
  json::Put(j, "size", i.Size);
  json::Put(j, "sha256", i.SHA256);
}

void from_json(const json::Json& j, OutItem& i) {
  json::Get(j, "file", i.File);
  json::Get(j, "itemId", i.ItemID);
  json::Get(j, "collectionId", i.CollectionID);
  json::Get(j, "name", i.Name);
  json::Get(j, "size", i.Size);
  json::Get(j, "sha256", i.SHA256);
}

std::vector<std::string> OutManifest::lines() const {
  // Remaining is signed as decimal text in the third line. A manifest without items still has
  // these three lines and can be signed.
  std::vector<std::string> out{kind::kOutManifest, BatchID, std::to_string(Remaining)};
  for (const auto& i : Items) {
    // The order differs from InManifest: the item ID comes second and there is no path. The two
    // layouts are not interchangeable.
    out.push_back(
        tabbed({i.File, i.ItemID, i.CollectionID.Value, i.Name, std::to_string(i.Size), i.SHA256}));
  }
  return out;
}

void to_json(json::Json& j, const OutManifest& m) {
  j = json::Json::object();
  WriteHeader(j, m);
  json::Put(j, "batchId", m.BatchID);
  // Must hold the value that was signed; updating the count later means calling Sign again.
  json::Put(j, "remaining", m.Remaining);
  j["items"] = json::Array(m.Items);
  json::Put(j, "proof", m.Proof);
}

void from_json(const json::Json& j, OutManifest& m) {
  ReadHeader(j, m);
  json::Get(j, "batchId", m.BatchID);
  json::Get(j, "remaining", m.Remaining);
  // Size is read back as a number and turned into text again by lines(), so the spelling in the
  // JSON does not affect the proof.
  json::Get(j, "items", m.Items);
  json::Get(j, "proof", m.Proof);
}

void to_json(json::Json& j, const OutAckItem& i) {
  j = json::Json::object();
  json::Put(j, "file", i.File);
  json::Put(j, "status", i.Status);
  // Reason is signed in either case: an empty one still leaves its tab at the end of the line.
  json::PutSome(j, "reason", i.Reason);
}

void from_json(const json::Json& j, OutAckItem& i) {
  json::Get(j, "file", i.File);
  json::Get(j, "status", i.Status);
  json::Get(j, "reason", i.Reason);
}

std::vector<std::string> OutAck::lines() const {
  // There is no completeness line as in InAck, so an acknowledgement without items signs just the
  // tag and the batch ID.
  std::vector<std::string> out{kind::kOutAck, BatchID};
  for (const auto& i : Items)
    out.push_back(tabbed({i.File, i.Status, i.Reason}));
  return out;
}

void to_json(json::Json& j, const OutAck& m) {
  j = json::Json::object();
  WriteHeader(j, m);
  json::Put(j, "batchId", m.BatchID);
  // Each entry becomes one signed line, in this order.
  j["items"] = json::Array(m.Items);
  json::Put(j, "proof", m.Proof);
}

void from_json(const json::Json& j, OutAck& m) {
  ReadHeader(j, m);
  json::Get(j, "batchId", m.BatchID);
  json::Get(j, "items", m.Items);
  // Loaded for a later Verify; decoding succeeds whether or not the proof is right.
  json::Get(j, "proof", m.Proof);
}

// Scan

void to_json(json::Json& j, const Scan& m) {
  // Scan writes no proof key, unlike the other messages with a header here. Box is passed on as it
  // stands and is neither opened nor checked.
  j = json::Json::object();
  WriteHeader(j, m);
  json::Put(j, "computerId", m.ComputerID);
  json::Put(j, "syncId", m.SyncID);
  json::Put(j, "seq", m.Seq);
  json::Put(j, "box", m.Box);
}

void from_json(const json::Json& j, Scan& m) {
  // Only the header gets judged after decoding. Whether the computer, sync and sequence number are
  // the expected ones is for the caller to compare.
  ReadHeader(j, m);
  json::Get(j, "computerId", m.ComputerID);
  json::Get(j, "syncId", m.SyncID);
  json::Get(j, "seq", m.Seq);
  json::Get(j, "box", m.Box);
}

}  // namespace cvn::protocol
