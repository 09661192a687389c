// SPDX-License-Identifier: LicenseRef-proprietary
// The Computer folder's own state, kept in .cvn/folder.json under its root.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/fields.h"
#include "base/json.h"
#include "folder/lock.h"
#include "folder/phone_cache.h"

namespace cvn::folder {

struct Folder {
  std::string Root;                   // not stored: absolute path of the Computer folder
  std::string SyncID;                 // the phone vault this folder syncs with
  std::map<std::string, bool> Picks;  // Collection id, or "." for the root -> to the phone

  template <typename Self, typename Visit>
  static void Fields(Self& self, Visit&& visit) {
    visit("syncId", self.SyncID, json::kAlways);
    visit("picks", self.Picks, json::kAlways);
  }

  Status Save() const;
  // Sets the pick of the folders at these rels ("." for the root), giving a
  // folder without Collection metadata its metadata first. Fails before any
  // change when a rel is not a folder of the tree. The caller saves.
  Status PickAll(const std::vector<std::string>& rels, bool picked);
  Status Pick(const std::string& rel, bool picked);
  Result<Release> Lock() const { return lock(false); }
  Result<Release> LockBrief() const { return lock(true); }
  // Whether any holder, brief or full, has the lock now.
  bool Syncing() const;
  // The phone and state of the last Sync; none when missing or unreadable.
  std::optional<PhoneCache> LastPhone() const;

  // The .cvn folder and a file inside it.
  std::string StateDir() const;
  std::string StatePath(const std::string& name) const;

 private:
  Result<Release> lock(bool brief) const;
};

// Reads root/.cvn/folder.json when it exists; creates nothing.
Result<Folder> OpenFolder(const std::string& root);

}  // namespace cvn::folder
