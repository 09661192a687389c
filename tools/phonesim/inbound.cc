// SPDX-License-Identifier: LicenseRef-proprietary
// Batches from a computer: "in/BATCH/" with numbered files and a manifest,
// answered file by file in "ack.json".
#include <algorithm>
#include <atomic>
#include <optional>
#include <thread>

#include "base/path.h"
#include "base/try.h"
#include "phonesim/sha.h"
#include "phonesim/sim.h"
#include "platform/platform.h"
#include "platform/thread.h"
#include "protocol/ids.h"
#include "protocol/names.h"

namespace cvn::phonesim {

namespace {

bool sixDigits(const std::string& s) {
  return s.size() == 6 && std::ranges::all_of(s, [](char ch) { return ch >= '0' && ch <= '9'; });
}

bool final(const std::string& status) {
  return status == protocol::kImported || status == protocol::kDuplicate ||
         status == protocol::kFailed;
}

protocol::InAckFile failed(const std::string& file, const std::string& reason) {
  return protocol::InAckFile{file, protocol::kFailed, "", reason};
}

// Fast mode hashes a batch's files where they lie, on every core, before the
// import walks them in order: the phone verifies a batch at the speed of the
// machine instead of one core, and the import itself only moves files.
std::vector<std::optional<Digest>> hashAhead(links::Dir& link, const std::string& dir,
                                             const std::vector<protocol::InFile>& files,
                                             const std::vector<bool>& wanted) {
  std::vector<std::optional<Digest>> out(files.size());
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i = next++; i < files.size(); i = next++) {
      if (!wanted[i]) continue;
      auto in = link.Open(dir + "/" + files[i].File);
      if (!in) continue;  // the import finds out why
      auto digest = HashCopy(**in, nullptr);
      (void)(*in)->Close();
      if (digest) out[i] = *digest;
    }
  };
  size_t threads = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 4);
  std::vector<std::thread> pool;
  for (size_t t = 1; t < threads; t++)
    pool.push_back(platform::StartThread(work));
  work();
  for (auto& t : pool)
    t.join();
  return out;
}

}  // namespace

Result<bool> Sim::importBatches(Computer& c) {
  std::string in = area(c.ID) + "/in";
  auto entries = link_.List(in);
  std::vector<std::string> present;
  bool changed = false;
  if (entries) {
    for (const auto& e : *entries) {
      if (!e.Dir) continue;
      present.push_back(e.Name);
      changed |= TRY(importBatch(c, e.Name));
    }
  }
  // Forget the answers of batches the computer has removed.
  auto gone = [&](const InBatch& b) {
    return b.ComputerID == c.ID && std::ranges::find(present, b.BatchID) == present.end();
  };
  if (std::erase_if(v_.InBatches, gone) > 0) dirty_ = true;
  return changed;
}

Result<bool> Sim::importBatch(Computer& c, const std::string& batch) {
  std::string dir = area(c.ID) + "/in/" + batch;
  InBatch* rec = v_.FindInBatch(c.ID, batch);
  if (rec != nullptr && rec->Complete() && rec->Written) return false;

  // Without a whole, proven manifest the batch is not ready (or not this computer's).
  protocol::InManifest m;
  auto found = protocol::ReadJSON(link_, dir + "/manifest.json", m);
  if (!found || !*found || m.BatchID != batch || !protocol::Verify(c.Secret, m)) return false;

  if (rec == nullptr || rec->Files.size() != m.Files.size()) {
    if (rec == nullptr && faults_.RemoveBatches > 0) {
      faults_.RemoveBatches--;
      TRY(link_.RemoveAll(dir));
      return true;
    }
    if (rec == nullptr) {
      InBatch fresh;
      fresh.ComputerID = c.ID;
      fresh.BatchID = batch;
      v_.InBatches.push_back(fresh);
      rec = &v_.InBatches.back();
    }
    rec->Files.clear();
    for (const auto& f : m.Files)
      rec->Files.push_back(protocol::InAckFile{f.File, "", "", ""});
    rec->Written = false;
    dirty_ = true;
  }

  bool ours = m.SyncID.empty() || m.SyncID == v_.SyncID;
  std::vector<std::optional<Digest>> hashed(m.Files.size());
  if (o_.FastImport && ours) {
    std::vector<bool> wanted(m.Files.size());
    for (size_t i = 0; i < m.Files.size(); i++) {
      const protocol::InFile& f = m.Files[i];
      const auto* coll = v_.FindCollection(f.CollectionID.Value);
      bool waits = coll != nullptr && coll->Locked && !coll->Open;
      wanted[i] = !final(rec->Files[i].Status) && sixDigits(f.File) && !waits &&
                  !byContent_.contains(f.SHA256);
    }
    hashed = hashAhead(link_, dir, m.Files, wanted);
  }
  bool changed = false;
  int since = 0;
  for (size_t i = 0; i < m.Files.size(); i++) {
    if (final(rec->Files[i].Status)) continue;
    protocol::InAckFile answer =
        ours ? importFile(c, dir, m.Files[i], hashed[i]) : failed(m.Files[i].File, "other_vault");
    if (answer == rec->Files[i]) continue;
    rec->Files[i] = answer;
    rec->Written = false;
    dirty_ = changed = true;
    // Progress for the computer now and then; each write is the whole list so far.
    bool progress = o_.AckEvery > 0 ? ++since >= o_.AckEvery : now() - lastAckMs_ >= 1000;
    if (progress) {
      TRY(writeAck(c, *rec));
      since = 0;
    }
  }
  if (!rec->Written) {
    TRY(writeAck(c, *rec));
    changed = true;
  }
  return changed;
}

Status Sim::writeAck(Computer& c, InBatch& b) {
  if (faults_.LoseAcks) return {};
  // What the answer calls imported is in the saved vault first: a phone
  // stopped right after answering still holds it.
  if (dirty_) TRY(Save());
  protocol::InAck a;
  a.BatchID = b.BatchID;
  a.Complete = b.Complete();
  for (const auto& f : b.Files) {
    if (!f.Status.empty()) a.Files.push_back(f);
  }
  protocol::Sign(key(c), a);
  TRY(protocol::WriteJSON(link_, area(c.ID) + "/in/" + b.BatchID + "/ack.json", a));
  // A wrongly signed answer is written again, rightly, once the fault ends.
  b.Written = !faults_.WrongProof;
  lastAckMs_ = now();
  return {};
}

std::string Sim::ensureCollection(const protocol::InFile& f) {
  const std::string& id = f.CollectionID.Value;
  if (id.empty() || v_.FindCollection(id) != nullptr) return id;
  // The Collections on the way are found by name, or made.
  std::string parent;
  for (size_t k = 0; k + 1 < f.CollectionPath.size(); k++) {
    const std::string& name = f.CollectionPath[k];
    auto it = std::ranges::find_if(v_.Collections, [&](const protocol::PhoneCollection& c) {
      return c.ParentID.Value == parent && c.Name == name;
    });
    if (it != v_.Collections.end()) {
      parent = it->ID;
      continue;
    }
    protocol::PhoneCollection made;
    made.ID = protocol::NewID();
    made.ParentID = {parent};
    made.Name = name;
    made.Open = true;
    v_.Collections.push_back(made);
    parent = made.ID;
  }
  protocol::PhoneCollection made;
  made.ID = id;
  made.ParentID = {parent};
  made.Name = f.CollectionPath.empty() ? f.Name : f.CollectionPath.back();
  made.Open = true;
  v_.Collections.push_back(made);
  dirty_ = true;
  return id;
}

protocol::InAckFile Sim::importFile(Computer& c, const std::string& dir, const protocol::InFile& f,
                                    const std::optional<Digest>& hashed) {
  if (!sixDigits(f.File) || !protocol::ValidName(f.Name) || f.Size < 0) {
    return failed(f.File, "invalid");
  }
  std::string collection = ensureCollection(f);
  if (const auto* coll = v_.FindCollection(collection); coll && coll->Locked && !coll->Open) {
    return protocol::InAckFile{f.File, protocol::kWaitingForPin, "", ""};
  }
  if (auto known = byContent_.find(f.SHA256); known != byContent_.end()) {
    Item* same = &v_.Items[known->second];
    for (const auto& file : same->Files) {
      if (file.SHA256 == f.SHA256 && file.Size == f.Size) {
        same->Holders.insert(c.ID);
        dirty_ = true;
        return protocol::InAckFile{f.File, protocol::kDuplicate, same->ID, ""};
      }
    }
  }
  if (f.Size > o_.FreeBytes - stored_) return failed(f.File, "no_space");

  std::string src = dir + "/" + f.File;
  auto open = [&]() -> std::expected<std::unique_ptr<Reader>, protocol::InAckFile> {
    auto in = link_.Open(src);
    if (!in) return std::unexpected(failed(f.File, Is(in.error(), ErrNotFound) ? "missing" : "io"));
    return std::move(*in);
  };
  std::string blob = protocol::NewID();
  std::string target = contents(blob);
  // The batch file copied into the vault, hashed on the way.
  auto copy = [&]() -> std::expected<Digest, protocol::InAckFile> {
    auto in = open();
    if (!in) return std::unexpected(in.error());
    auto out = platform::CreateFile(target, 0600);
    if (!out) return std::unexpected(failed(f.File, "io"));
    auto digest = HashCopy(**in, out->get());
    (void)(*in)->Close();
    auto closed = (*out)->Close();
    if (!digest || !closed) {
      (void)platform::Remove(target);
      return std::unexpected(failed(f.File, "io"));
    }
    return *digest;
  };
  Digest d;
  if (o_.FastImport) {
    // Hashed where it lies (ahead of the import, or now), then moved into the
    // vault: the bytes are read once, never copied.
    if (hashed) {
      d = *hashed;
    } else {
      auto in = open();
      if (!in) return in.error();
      auto digest = HashCopy(**in, nullptr);
      (void)(*in)->Close();
      if (!digest) return failed(f.File, "io");
      d = *digest;
    }
    if (d.size == f.Size && d.sha256 == f.SHA256 &&
        !platform::Rename(path::Join(link_.Root(), src), target)) {
      // Another file system: copy after all.
      auto copied = copy();
      if (!copied) return copied.error();
      d = *copied;
    }
  } else {
    auto copied = copy();
    if (!copied) return copied.error();
    d = *copied;
  }
  if (d.size != f.Size || d.sha256 != f.SHA256) {
    (void)platform::Remove(target);
    return failed(f.File, d.size != f.Size ? "size_mismatch" : "hash_mismatch");
  }
  Item item;
  item.ID = protocol::NewID();
  item.CollectionID = {collection};
  item.Files.push_back(ItemFile{f.Name, d.size, d.sha256, blob});
  item.Holders.insert(c.ID);
  return protocol::InAckFile{f.File, protocol::kImported, keep(std::move(item)).ID, ""};
}

}  // namespace cvn::phonesim
