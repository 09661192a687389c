// SPDX-License-Identifier: LicenseRef-proprietary
// The Computer folder as every operation finds it: the settings that name
// it, paths given by the user, and its lock with busy as an identity.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "folder/config.h"
#include "folder/folder.h"

namespace cvn::ops {

// The text of a folder held by a Sync; the error carries folder::ErrBusy.
inline constexpr std::string_view kBusyText =
    "the Computer folder is busy with a Sync: try again when it ends";
Error Busy();

struct Loaded {
  folder::Config Config;
  folder::Folder Folder;
};
// The settings in home and the Computer folder they name.
Result<Loaded> Load(const std::string& home);

// A path given by the user, relative to the Computer folder's root with "/";
// an absolute one must lie inside the folder.
Result<std::string> Rel(const folder::Folder& f, const std::string& given);

// The folder's lock, full or brief; Busy() when another holder has it.
Result<folder::Release> Hold(const folder::Folder& f, bool brief);

// The folder chosen as the Computer folder.
struct FolderSet {
  std::string Folder;  // "folder": absolute
  std::string SyncID;  // "syncId"
};
void to_json(json::Json& j, const FolderSet& s);

// Makes path the Computer folder of the settings in home.
Result<FolderSet> SetFolder(const std::string& home, const std::string& path);

}  // namespace cvn::ops
