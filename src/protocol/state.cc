// SPDX-License-Identifier: LicenseRef-proprietary
#include "protocol/state.h"

#include "protocol/kinds.h"

namespace cvn::protocol {
using namespace detail;

// Turns the phone's state message and its nested records into JSON and back, with one writer and
// one reader for each record. The two halves must name the same keys, or a field is lost on the
// way. State sits at the top: its converters handle the header through WriteHeader and ReadHeader,
// then nest the collections, the outbound summary and the optional backup job.
void to_json(json::Json& j, const PhoneInfo& p) {
  j = json::Json::object();
  json::Put(j, "name", p.Name);
  json::Put(j, "model", p.Model);
  json::Put(j, "platform", p.Platform);
}

void from_json(const json::Json& j, PhoneInfo& p) {
  json::Get(j, "name", p.Name);
  json::Get(j, "model", p.Model);
  json::Get(j, "platform", p.Platform);
}

// Adds keys to the object it is given and does not reset it, so the caller must make j an object
// first and may put its own keys beside these.
void detail::writeCollectionInfo(json::Json& j, const CollectionInfo& c) {
  json::Put(j, "id", c.ID);
  json::Put(j, "parentId", c.ParentID);
  json::Put(j, "name", c.Name);
  json::Put(j, "renamedAt", c.RenamedAt);
  json::Put(j, "icon", c.Icon);
  json::Put(j, "color", c.Color);
  json::Put(j, "styledAt", c.StyledAt);
}

void detail::readCollectionInfo(const json::Json& j, CollectionInfo& c) {
  json::Get(j, "id", c.ID);
  json::Get(j, "parentId", c.ParentID);
  json::Get(j, "name", c.Name);
  json::Get(j, "renamedAt", c.RenamedAt);
  json::Get(j, "icon", c.Icon);
  json::Get(j, "color", c.Color);
  json::Get(j, "styledAt", c.StyledAt);
}

void to_json(json::Json& j, const PhoneCollection& c) {
  j = json::Json::object();
  // c is passed as its CollectionInfo base, so the shared fields and the two below end up side by
  // side in one flat object.
  writeCollectionInfo(j, c);
  json::Put(j, "locked", c.Locked);
  json::Put(j, "open", c.Open);
}

void from_json(const json::Json& j, PhoneCollection& c) {
  readCollectionInfo(j, c);
  json::Get(j, "locked", c.Locked);
  json::Get(j, "open", c.Open);
}

void to_json(json::Json& j, const OutboundSummary& o) {
  j = json::Json::object();
  json::Put(j, "items", o.Items);
  json::Put(j, "bytes", o.Bytes);
  json::Put(j, "noSpace", o.NoSpace);
}

void from_json(const json::Json& j, OutboundSummary& o) {
  json::Get(j, "items", o.Items);
  json::Get(j, "bytes", o.Bytes);
  json::Get(j, "noSpace", o.NoSpace);
}

void to_json(json::Json& j, const BackupJob& b) {
  j = json::Json::object();
  json::Put(j, "status", b.Status);
  json::PutSome(j, "file", b.File);
  // A size of 0 is left out, so on the wire it looks the same as no size at all.
  json::PutSome(j, "size", b.Size);
  json::PutSome(j, "sha256", b.SHA256);
  json::PutSome(j, "segments", b.Segments);
  json::PutSome(j, "reason", b.Reason);
}

void from_json(const json::Json& j, BackupJob& b) {
  json::Get(j, "status", b.Status);
  json::Get(j, "file", b.File);
  json::Get(j, "size", b.Size);
  json::Get(j, "sha256", b.SHA256);
  json::Get(j, "segments", b.Segments);
  json::Get(j, "reason", b.Reason);
}

std::vector<std::string> State::lines() const {
  // The order is fixed and Seq goes in as decimal text, so 42 becomes "42". Free space,
  // collections and the other fields are not part of the list.
  return {kind::kState, ComputerID, SyncID, std::to_string(Seq), Status};
}

// The pointer leads into Collections itself and holds only while that vector is neither changed
// nor destroyed.
const PhoneCollection* State::Collection(const std::string& id) const {
  for (const auto& c : Collections) {
    if (c.ID == id) return &c;
  }
  return nullptr;
}

void to_json(json::Json& j, const State& s) {
  j = json::Json::object();
  WriteHeader(j, s);
  json::Put(j, "computerId", s.ComputerID);
  json::Put(j, "syncId", s.SyncID);
  json::Put(j, "seq", s.Seq);
  json::Put(j, "status", s.Status);
  json::Put(j, "freeBytes", s.FreeBytes);
  json::Put(j, "reserveBytes", s.ReserveBytes);
  j["collections"] = json::Array(s.Collections);
  j["pinWaiting"] = json::Array(s.PinWaiting);
  json::Put(j, "outbound", s.Outbound);
  json::PutSome(j, "scan", s.Scan);
  json::PutSome(j, "backup", s.Backup);
  if (s.BackupJob) json::Put(j, "backupJob", *s.BackupJob);
  json::Put(j, "proof", s.Proof);
}

void from_json(const json::Json& j, State& s) {
  ReadHeader(j, s);
  json::Get(j, "computerId", s.ComputerID);
  json::Get(j, "syncId", s.SyncID);
  json::Get(j, "seq", s.Seq);
  json::Get(j, "status", s.Status);
  json::Get(j, "freeBytes", s.FreeBytes);
  json::Get(j, "reserveBytes", s.ReserveBytes);
  json::Get(j, "collections", s.Collections);
  json::Get(j, "pinWaiting", s.PinWaiting);
  json::Get(j, "outbound", s.Outbound);
  json::Get(j, "scan", s.Scan);
  json::Get(j, "backup", s.Backup);
  // A missing key and an explicit null both leave s.BackupJob as it was. A State that is read into
  // twice would keep its earlier job, so readState starts from a fresh one.
  if (auto it = j.find("backupJob"); it != j.end() && !it->is_null()) {
    s.BackupJob = it->get<protocol::BackupJob>();
  }
  json::Get(j, "proof", s.Proof);
}

}  // namespace cvn::protocol
