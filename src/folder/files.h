// SPDX-License-Identifier: LicenseRef-proprietary
// The small file operations every part of the Computer folder uses for its
// JSON files: whole reads with retry, and writes through ".cvpart" then rename.
#pragma once

#include <sys/types.h>
#include <string>

#include "base/error.h"
#include "base/json.h"

namespace cvn::folder {

// The whole file, read under the retry of local operations. Errors come back
// as the system gave them, so not-found stays testable.
Result<std::string> ReadFileText(const std::string& path);

namespace detail {
// Reads path into a record. Parse errors read "read <path>: <reason>".
template <typename T>
Status readJSONFile(const std::string& path, T& into) {
  auto text = ReadFileText(path);
  if (!text) return Fail(std::move(text).error());
  if (auto ok = json::Decode(*text, into); !ok) return Wrapf("read " + path, std::move(ok).error());
  return {};
}

// Writes the value as stored JSON to path + ".cvpart" (mode), then renames it
// over path. The folder is made with its parents (0755) when missing.
Status writeJSONFile(const std::string& path, const json::Json& value, mode_t mode = 0644);

// Whether the folder lists a name equal to name under simple case folding.
bool exists(const std::string& folder, const std::string& name);

// Bytes free to this user on the volume of path; 0 when unknown.
int64_t freeBytes(const std::string& path);

// Marks a path hidden where the system has such a mark; our names start with "." already.
Status hide(const std::string& path);
}  // namespace detail

}  // namespace cvn::folder
