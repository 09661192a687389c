// SPDX-License-Identifier: LicenseRef-proprietary
// Copying files and folders from anywhere into a folder of the Computer
// folder. Nothing there is ever replaced: every item gets a free name, and a
// file shows under its final name only once it is completely written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "folder/folder.h"
#include "platform/platform.h"

namespace cvn::folder {

struct Added {
  std::string To;                  // "to": the destination's rel, "." for the root
  std::vector<std::string> Paths;  // "paths": one per source, in order
  int64_t Files = 0;               // "files": copied, those inside folders included
  int64_t Bytes = 0;               // "bytes"
};
void to_json(json::Json& j, const Added& a);

// Copies each source (absolute, or relative to the working folder) into the
// folder to ("" or "." for the root), filling out. On an error out counts what
// was copied before it. The caller holds the folder's full lock.
Status Add(const Folder& folder, const std::vector<std::string>& sources, const std::string& to,
           Added& out);

namespace detail {
// Copies one item into the folder at dest under a free name; returns that name.
Result<std::string> copyIn(const std::string& source, const std::string& dest, Added& added);
// Copies one file through a hidden ".cvpart" file beside the target, then
// moves it to target without replacing anything.
Status copyFile(const std::string& source, const std::string& target,
                const platform::FileInfo& info, Added& added);
}  // namespace detail

}  // namespace cvn::folder
