// SPDX-License-Identifier: LicenseRef-proprietary
#include "folder/plan.h"

#include <cerrno>
#include <unordered_set>

#include "folder/files.h"
#include "platform/platform.h"
#include "protocol/ids.h"

namespace cvn::folder {
using namespace detail;

// Works out what the next Sync would copy and writes the result as JSON. MakePlan walks the tree
// once, asks picked and deletedOnPhone whether a folder sends, and sorts its unsynced files into
// pending and broken ones while adding up the totals. The sums are then held against the free
// space the phone state reports. It relies on the digests already in the tree, since it compares
// files by content and does not hash them itself.
void to_json(json::Json& j, const Amount& a) {
  j = json::Json::object();
  json::Put(j, "files", a.Files);
  json::Put(j, "bytes", a.Bytes);
  json::Put(j, "largestBytes", a.Largest);
}

void to_json(json::Json& j, const BrokenFile& b) {
  j = json::Json::object();
  json::Put(j, "rel", b.Rel);
  json::Put(j, "bytes", b.Bytes);
  json::Put(j, "reason", b.Reason);
}

void to_json(json::Json& j, const FolderPlan& f) {
  j = json::Json::object();
  json::Put(j, "path", f.Path);
  json::PutSome(j, "collectionId", f.CollectionID);
  json::Put(j, "picked", f.Picked);
  json::Put(j, "state", f.State);
  json::Put(j, "locked", f.Locked);
  json::Put(j, "files", f.Files);
  json::Put(j, "bytes", f.Bytes);
  json::Put(j, "pendingFiles", f.PendingFiles);
  json::Put(j, "pendingBytes", f.PendingBytes);
}

void to_json(json::Json& j, const Plan& p) {
  j = json::Json::object();
  j["folders"] = json::Array(p.Folders);
  j["toPhone"] = p.ToPhone;
  j["toComputer"] = p.ToComputer;
  j["broken"] = json::Array(p.Broken);
  j["budgetBytes"] = p.Budget;
  j["fits"] = p.Fits;
  j["overBytes"] = p.OverBytes;
  json::PutSome(j, "collectionChanges", p.CollectionChanges);
}

void to_json(json::Json& j, const Times& t) {
  j = json::Json::object();
  json::Put(j, "normalSecs", t.NormalSecs);
  json::Put(j, "fastSecs", t.FastSecs);
}

Times AndroidTimes(const Plan& plan) {
  int64_t total = plan.ToPhone.Bytes + plan.ToComputer.Bytes;
  // Adding perSecond - 1 rounds up: 45,000,000 bytes give 2 seconds at the normal rate and 1 at
  // the fast one, while 0 bytes stay 0.
  auto at = [total](int64_t perSecond) { return (total + perSecond - 1) / perSecond; };
  return Times{.NormalSecs = at(30'000'000), .FastSecs = at(200'000'000)};
}

bool detail::picked(const Dir& dir, const Folder& folder, const protocol::State* state) {
  // Walks from the folder to the top level, and the nearest answer wins. At each level an explicit
  // pick, yes or no, comes before the phone's own list, so a folder switched off stays off even if
  // the phone has it.
  for (const Dir* d = &dir; d != nullptr; d = d->Parent) {
    // A folder without metadata has no ID to look up and takes the answer of its parent.
    std::string key = d->Parent == nullptr ? "." : (d->Meta ? d->Meta->ID : "");
    if (!key.empty()) {
      if (auto it = folder.Picks.find(key); it != folder.Picks.end()) return it->second;
    }
    if (d->Meta && state != nullptr && state->Collection(d->Meta->ID) != nullptr) return true;
  }
  return false;
}

namespace {

// The folder's Collection, or the nearest enclosing one the phone knows of,
// was seen on the phone before and is gone now.
bool deletedOnPhone(const Dir& dir, const Ledger& ledger, const protocol::State* state) {
  if (state == nullptr) return false;
  for (const Dir* d = &dir; d != nullptr; d = d->Parent) {
    if (!d->Meta) continue;
    if (state->Collection(d->Meta->ID) != nullptr) return false;
    if (ledger.Seen.contains(d->Meta->ID)) return true;
  }
  return false;
}

}  // namespace

Plan MakePlan(Tree& tree, const Folder& folder, const Ledger& ledger,
              const protocol::State* state) {
  Plan plan;
  // Digests already in this plan. Of several files with the same content, the first in tree order
  // is sent and counted as pending.
  std::unordered_set<Digest, DigestHash> planned;
  for (Dir& dir : tree.Dirs) {
    FolderPlan fp;
    fp.Path = dir.Display();
    fp.Picked = picked(dir, folder, state);
    if (dir.Meta) {
      fp.CollectionID = dir.Meta->ID;
      if (state != nullptr) {
        if (const auto* c = state->Collection(dir.Meta->ID)) fp.Locked = c->Locked;
      }
    }
    bool deleted = deletedOnPhone(dir, ledger, state);
    // A Collection deleted on the phone is not sent again, even when it is picked.
    bool sending = fp.Picked && !deleted;
    // Arranged on the computer: a Collection the phone has, changed here, or
    // a picked one the phone has not got with nothing in it to send.
    if (dir.Meta && state != nullptr) {
      const auto* c = state->Collection(dir.Meta->ID);
      if (c != nullptr ? collectionChanged(*dir.Meta, *c) : sending && dir.Files.empty()) {
        plan.CollectionChanges++;
      }
    }
    for (File& f : dir.Files) {
      fp.Files++;
      fp.Bytes += f.Size;
      // A file without a digest matches nothing here; otherwise unread files would all pass for
      // copies of one another.
      bool synced = !f.SHA256.Empty() && ledger.Synced.contains(f.SHA256);
      bool plannedAlready = !f.SHA256.Empty() && planned.contains(f.SHA256);
      // Hashing has opened the files it read, but a file known from its record may not have been
      // touched in this run. It is opened once now, and the mark in the tree spares later plans
      // the same test.
      if (f.Broken.empty() && !f.opened && sending && !synced && !plannedAlready) {
        f.Broken = unopenable(tree.Local(f.Rel));
        if (f.Broken.empty()) f.opened = true;
      }
      // Broken is tested again because the step above may just have set it.
      if (f.Broken.empty() && sending && !synced && !plannedAlready) {
        planned.insert(f.SHA256);
        fp.PendingFiles++;
        fp.PendingBytes += f.Size;
        plan.pending.push_back(pendingFile{&f, &dir});
        plan.ToPhone.Files++;
        plan.ToPhone.Bytes += f.Size;
        if (f.Size > plan.ToPhone.Largest) plan.ToPhone.Largest = f.Size;
      } else if (!f.Broken.empty() && sending && !synced) {
        plan.Broken.push_back(BrokenFile{f.Rel, f.Size, f.Broken});
      }
    }
    // Comes first, as a deleted Collection may still be picked.
    if (deleted) {
      fp.State = "deleted_on_phone";
    } else if (fp.Picked && fp.PendingFiles > 0) {
      fp.State = "to_phone";
    } else if (fp.Picked) {
      // Means that nothing is pending, which also holds for a picked folder without files.
      fp.State = "on_phone";
    } else {
      fp.State = "computer_only";
    }
    plan.Folders.push_back(std::move(fp));
  }
  // Without a phone state the defaults stand: Budget -1, Fits true and nothing to fetch.
  if (state == nullptr) return plan;
  plan.ToComputer = Amount{state->Outbound.Items, state->Outbound.Bytes, 0};
  plan.Budget = state->FreeBytes - state->ReserveBytes;
  // Asks for room for the largest file once more on top of the total. Files of 200, 300 and 500 MB
  // need 1500 MB; with a budget of 1200 MB the plan does not fit and is over by 300 MB.
  int64_t need = plan.ToPhone.Bytes + plan.ToPhone.Largest;
  // With nothing to send the plan fits, even if the reserve exceeds the free space and Budget is
  // negative.
  plan.Fits = plan.ToPhone.Files == 0 || plan.Budget >= need;
  plan.OverBytes = plan.ToPhone.Files > 0 && need > plan.Budget ? need - plan.Budget : 0;
  return plan;
}

bool detail::collectionChanged(const CollMeta& meta, const protocol::PhoneCollection& phone) {
  // A later rename to the same name is no change, while for the style the time alone decides. The
  // lock works one way: a Collection locked only on the phone does not count as changed.
  return (protocol::Later(meta.RenamedAt.Value, phone.RenamedAt.Value) &&
          meta.Name != phone.Name) ||
         protocol::Later(meta.StyledAt.Value, phone.StyledAt.Value) ||
         (meta.LockOnPhone && !phone.Locked);
}

std::string detail::phonePath(const protocol::State& state, const std::string& id) {
  std::string out;
  const protocol::PhoneCollection* c = state.Collection(id);
  // Climbs from the Collection to its parents and puts each name in front: "Trips", then
  // "Photos/Trips". The limit of 64 levels ends the loop if parents form a circle; an unknown
  // parent ends it with the names found so far.
  for (int n = 0; c != nullptr && n < 64; n++) {
    out = out.empty() ? c->Name : c->Name + "/" + out;
    if (c->ParentID.Empty()) break;
    c = state.Collection(c->ParentID.Value);
  }
  return out;
}

std::string detail::readReason(const Error& failure) {
  // Tested before the access errors, so a failure that matches both is reported as in use.
  if (IsErrno(failure, EBUSY) || IsErrno(failure, ETXTBSY) || Is(failure, ErrInUse)) {
    return "file_in_use";
  }
  if (IsErrno(failure, EACCES) || IsErrno(failure, EPERM) || Is(failure, ErrPermission)) {
    return "no_access";
  }
  return "read_failed";
}

std::string detail::unopenable(const std::string& path) {
  // Only opens the file and reads nothing, so an error further into the content does not show
  // here.
  auto f = platform::OpenRead(path);
  if (!f) return readReason(f.error());
  (void)(*f)->Close();
  return "";
}

bool detail::diskFull(const Error& failure) {
  // ENOSPC and EDQUOT both carry ErrDiskFull.
  return Is(failure, ErrDiskFull);
}

}  // namespace cvn::folder
