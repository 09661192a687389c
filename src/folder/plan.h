// SPDX-License-Identifier: LicenseRef-proprietary
// What the next Sync copies: per folder, the files still to send, the broken
// ones and whether everything fits the phone. Also the classifiers of local
// file failures that the engine shares.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "folder/folder.h"
#include "folder/ledger.h"
#include "folder/tree.h"
#include "protocol/state.h"

namespace cvn::folder {

struct Amount {
  int64_t Files = 0;    // "files"
  int64_t Bytes = 0;    // "bytes"
  int64_t Largest = 0;  // "largestBytes"
};
void to_json(json::Json& j, const Amount& a);

struct BrokenFile {
  std::string Rel;     // "rel"
  int64_t Bytes = 0;   // "bytes"
  std::string Reason;  // "reason"
};
void to_json(json::Json& j, const BrokenFile& b);

struct FolderPlan {
  std::string Path;          // "path": "." for the top level
  std::string CollectionID;  // "collectionId", omitted when empty
  bool Picked = false;       // "picked"
  std::string State;         // "to_phone", "on_phone", "computer_only", "deleted_on_phone"
  bool Locked = false;       // "locked"
  int64_t Files = 0;         // "files"
  int64_t Bytes = 0;         // "bytes"
  int64_t PendingFiles = 0;  // "pendingFiles"
  int64_t PendingBytes = 0;  // "pendingBytes"
};
void to_json(json::Json& j, const FolderPlan& f);

namespace detail {
struct pendingFile {
  File* file = nullptr;
  Dir* dir = nullptr;
};
}  // namespace detail

struct Plan {
  std::vector<FolderPlan> Folders;           // "folders"
  Amount ToPhone;                            // "toPhone"
  Amount ToComputer;                         // "toComputer"
  std::vector<BrokenFile> Broken;            // "broken"
  int64_t Budget = -1;                       // "budgetBytes": -1 without a phone state
  bool Fits = true;                          // "fits"
  int64_t OverBytes = 0;                     // "overBytes"
  int64_t CollectionChanges = 0;             // "collectionChanges", omitted when 0
  std::vector<detail::pendingFile> pending;  // not written: the files to send, in plan order
};
void to_json(json::Json& j, const Plan& p);

// How long the plan's bytes, both ways, take to an Android phone: about
// 30 MB/s over MTP and 200 MB/s in fast mode (adb). Whole seconds, rounded up.
struct Times {
  int64_t NormalSecs = 0;  // "normalSecs"
  int64_t FastSecs = 0;    // "fastSecs"
};
void to_json(json::Json& j, const Times& t);
Times AndroidTimes(const Plan& plan);

// Plans from the tree, marking files' reasons and opened marks as it goes.
Plan MakePlan(Tree& tree, const Folder& folder, const Ledger& ledger, const protocol::State* state);

namespace detail {
// Whether the folder's files go to the phone: its pick setting, else on the
// phone already, else as its parent; the top level defaults to no.
bool picked(const Dir& dir, const Folder& folder, const protocol::State* state);

// Whether the next Sync has a change of this Collection for the phone: a
// newer name, a newer icon or colour, or a lock not yet set there (what the
// Collections exchange sends for a Collection the phone has).
bool collectionChanged(const CollMeta& meta, const protocol::PhoneCollection& phone);

// The Collection's names from the top down, joined with "/"; "" when unknown.
std::string phonePath(const protocol::State& state, const std::string& id);

// "file_in_use", "no_access" or "read_failed".
std::string readReason(const Error& failure);
// Empty when the file opens (it is closed again at once), else readReason.
std::string unopenable(const std::string& path);
// Whether the failure means the computer's disk is full.
bool diskFull(const Error& failure);
}  // namespace detail

}  // namespace cvn::folder
