// SPDX-License-Identifier: LicenseRef-proprietary
// The listing behind the page's own folder browser: where the window has no
// dialog of its own (ondrel --serve in any browser), the page draws the
// choice of a folder or of files over this.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace cvn::window {

struct BrowseEntry {
  std::string Name;
  bool Dir = false;  // a folder, or a link to one
  int64_t Size = 0;  // files only
};
void to_json(json::Json& j, const BrowseEntry& e);

struct Browse {
  std::string Path;                  // the folder listed, absolute and clean
  std::string Parent;                // empty at the top
  std::string Home;                  // the user's home folder, where a choice starts
  std::vector<std::string> Roots;    // the home folder and the top of the file system
  std::vector<BrowseEntry> Entries;  // folders first, then files, each by name
};
void to_json(json::Json& j, const Browse& b);

// Lists path (the home folder when empty): its sub-folders, its files too
// when files is set, and entries whose name begins with "." only when
// hidden is set. A path that is not absolute fails with ErrInvalid; one that
// is not a folder, with the cause from the file system. Nothing is written.
Result<Browse> ListFolder(const std::string& path, bool files, bool hidden);

}  // namespace cvn::window
