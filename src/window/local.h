// SPDX-License-Identifier: LicenseRef-proprietary
// The page's view of the Computer folder's pictures and videos: files served
// under "/local/", opened only through a root that nothing can climb out of.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/platform.h"

namespace cvn::window {

// The Computer folder named by the settings of home, read afresh on each
// call; empty when there is none or the settings cannot be loaded.
std::function<std::string()> Local(const std::string& home);

// A byte position or count written in decimal digits: none for anything else,
// a sign and a number too large for 64 bits included.
std::optional<int64_t> ByteCount(std::string_view text);
// A Range header with one start-end (or open-ended) range cut to at most
// 8 MiB; any other text unchanged.
std::string CapRange(const std::string& range);

// The path after "/local/" as a clean, non-empty relative path inside the
// Computer folder; nothing when it is not one.
std::optional<std::string> LocalRel(const std::string& path);

struct LocalFile {
  std::unique_ptr<platform::File> File;
  platform::FileInfo Info;
  std::string Type;  // the content type from the name's extension
};

// Opens rel, a path from LocalRel, inside folder: regular files only, never
// through a link or out of the folder.
Result<LocalFile> OpenLocal(const std::string& folder, const std::string& rel);

// The content type for a file name: the common picture, video and text
// types, ".mov" as video/mp4 (the view plays it so), else
// application/octet-stream.
std::string ContentType(const std::string& name);

}  // namespace cvn::window
