// SPDX-License-Identifier: LicenseRef-proprietary
// The handshake and the states: what the phone writes beside "hello.json"
// and "request.json".
#include "base/try.h"
#include "phonesim/sim.h"
#include "protocol/ids.h"

namespace cvn::phonesim {

namespace {

constexpr const char* kPaused = "paused";
constexpr const char* kStopped = "stopped";
constexpr const char* kUnsupported = "unsupported_version";
constexpr const char* kNever = "never";

}  // namespace

std::string Sim::key(const Computer& c) const {
  return faults_.WrongProof ? c.Secret + "-not-the-secret" : c.Secret;
}

bool Sim::working() const {
  return o_.Status != kPaused && o_.Status != kStopped && o_.Status != kUnsupported;
}

Result<bool> Sim::answerHello(const std::string& id) {
  std::string dir = area(id);
  protocol::Hello h;
  auto found = protocol::ReadJSON(link_, dir + "/hello.json", h);
  // A hello that cannot be read is not answered; the computer writes a fresh one.
  if (!found || !*found || h.ComputerID != id || h.Nonce.empty()) return false;
  // An app that does not speak this version says so before anything else.
  if (o_.Status == kUnsupported) {
    Computer stranger;
    stranger.ID = id;
    return writeState(stranger, 0);
  }
  if (!due("hello " + h.Nonce)) return false;

  Computer* c = v_.FindComputer(id);
  bool proven = false;
  if (!h.Secret.empty()) {
    // Pairing: the phone learns the secret. A new secret for a known
    // computer asks the user again, so nobody takes over an approved
    // computer's place by sending a secret of its own.
    if (c == nullptr) {
      Computer fresh;
      fresh.ID = id;
      fresh.Seq = o_.FirstSeq;
      v_.Computers.push_back(fresh);
      c = &v_.Computers.back();
    }
    if (c->Secret != h.Secret) {
      c->Secret = h.Secret;
      c->PairedMs = now();
      c->Decision.clear();
      c->Name = h.Name;
      dirty_ = true;
    }
    proven = true;
  } else if (c != nullptr && !c->Secret.empty()) {
    proven = protocol::Verify(c->Secret, h);
  }

  // A phone that is not at work does not answer; it shows its status instead.
  if (!working()) {
    if (proven) return writeState(*c, c->Seq);
    return false;
  }

  protocol::Reply r;
  r.ComputerID = id;
  r.Nonce = h.Nonce;
  if (!proven) {
    r.Status = protocol::kUnknown;
  } else {
    if (c->Decision.empty() && o_.Approve != kNever && now() - c->PairedMs >= o_.PendingMs) {
      c->Decision = o_.Approve;
      dirty_ = true;
    }
    r.Status = c->Decision.empty() ? protocol::kPending : c->Decision;
  }
  if (r.Status == protocol::kAllowed) {
    r.SyncID = v_.SyncID;
    r.Seq = c->Seq;
    r.Phone = o_.Phone;
  }
  // The phone cannot sign before it knows the secret.
  if (proven) protocol::Sign(key(*c), r);
  std::string text = json::Stored(json::Json(r));
  std::string path = dir + "/reply.json";
  if (lastReply_[id] == text && protocol::Exists(link_, path)) return false;
  TRY(protocol::WriteJSON(link_, path, r));
  lastReply_[id] = text;
  return true;
}

protocol::State Sim::state(const Computer& c, int64_t seq) const {
  protocol::State s;
  s.ComputerID = c.ID;
  s.SyncID = v_.SyncID;
  s.Seq = seq;
  s.Status = o_.Status;
  s.FreeBytes = std::max<int64_t>(0, o_.FreeBytes - stored_);
  s.ReserveBytes = o_.ReserveBytes;
  s.Collections = v_.Collections;
  s.PinWaiting = v_.PinWaiting;
  for (const Item* item : offerable(c)) {
    s.Outbound.Items++;
    s.Outbound.Bytes += item->bytes();
  }
  s.Outbound.NoSpace = noSpace(c);
  s.Scan = std::max<int64_t>(o_.Scan, 0);
  s.Backup = o_.Backup;
  if (auto it = backups_.find(c.ID); it != backups_.end()) s.BackupJob = it->second.job;
  // A phone that does not speak this version cannot prove anything.
  if (o_.Status != kUnsupported) protocol::Sign(key(c), s);
  return s;
}

Result<bool> Sim::writeState(const Computer& c, int64_t seq) {
  protocol::State s = state(c, seq);
  std::string text = json::Stored(json::Json(s));
  std::string path = area(c.ID) + "/state.json";
  if (lastState_[c.ID] == text && protocol::Exists(link_, path)) return false;
  TRY(protocol::WriteJSON(link_, path, s));
  lastState_[c.ID] = text;
  return true;
}

Result<bool> Sim::answerRequest(Computer& c) {
  protocol::Request q;
  auto found = protocol::ReadJSON(link_, area(c.ID) + "/request.json", q);
  // Broken, foreign, missing or unproven requests are not this computer's word.
  if (!found || !*found || q.ComputerID != c.ID || !protocol::Verify(c.Secret, q)) return false;
  if (!working()) return writeState(c, c.Seq);
  if (q.Seq <= c.Seq) return writeState(c, c.Seq);  // answered already; rewritten when removed
  if (!due("request " + c.ID + " " + std::to_string(q.Seq))) return false;

  applyCollectionOps(q.Collections);
  for (const auto& id : q.Pin) {
    const auto* coll = v_.FindCollection(id);
    bool closed = coll != nullptr && coll->Locked && !coll->Open;
    if (closed && std::ranges::find(v_.PinWaiting, id) == v_.PinWaiting.end()) {
      v_.PinWaiting.push_back(id);
    }
  }
  if (q.Backup && o_.Backup > 0) TRY(startBackup(c, *q.Backup));
  if (!q.Pulled.empty()) pulled(c, q.Pulled);
  // The list comes before the state that answers the request, so a computer
  // that sees the state finds the list.
  if (q.Scan && o_.Scan > 0) TRY(writeScan(c, q.Seq));
  if (q.Outbound) {
    c.LastMaxBytes = q.Outbound->MaxBytes;
    TRY(prepareOutbound(c, q.Outbound->MaxBytes));
  }
  c.Seq = q.Seq;
  dirty_ = true;
  TRY(writeState(c, q.Seq));
  return true;
}

namespace {

// Whether making `parent` the parent of `id` would put id inside itself.
bool wouldCycle(Vault& v, const std::string& id, std::string parent) {
  for (int hops = 0; !parent.empty() && hops <= static_cast<int>(v.Collections.size()); hops++) {
    if (parent == id) return true;
    const auto* p = v.FindCollection(parent);
    if (p == nullptr) return false;
    parent = p->ParentID.Value;
  }
  return !parent.empty();
}

}  // namespace

void Sim::applyCollectionOps(const std::vector<protocol::CollectionOp>& ops) {
  for (const auto& op : ops) {
    auto* c = v_.FindCollection(op.ID);
    if (c == nullptr) {
      protocol::PhoneCollection fresh;
      static_cast<protocol::CollectionInfo&>(fresh) = op;
      fresh.Locked = op.LockOnPhone;
      fresh.Open = !op.LockOnPhone;
      v_.Collections.push_back(fresh);
      continue;
    }
    // The newer change wins, as on the computer.
    if (protocol::Later(op.RenamedAt.Value, c->RenamedAt.Value)) {
      c->Name = op.Name;
      c->RenamedAt = op.RenamedAt;
    }
    if (protocol::Later(op.StyledAt.Value, c->StyledAt.Value)) {
      c->Icon = op.Icon;
      c->Color = op.Color;
      c->StyledAt = op.StyledAt;
    }
    if (op.ParentID != c->ParentID && !wouldCycle(v_, op.ID, op.ParentID.Value)) {
      c->ParentID = op.ParentID;
    }
    if (op.LockOnPhone && !c->Locked) {
      c->Locked = true;
      c->Open = false;
    }
  }
}

}  // namespace cvn::phonesim
