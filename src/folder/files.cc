// SPDX-License-Identifier: LicenseRef-proprietary
#include "folder/files.h"

#include "base/fold.h"
#include "base/path.h"
#include "platform/platform.h"
#include "protocol/envelope.h"

namespace cvn::folder {
using namespace detail;

// Reads whole files with retry, replaces JSON files through a temporary neighbour, and looks up
// names in a folder without regard to case. Free space and hiding pass straight to the platform
// layer.
Result<std::string> ReadFileText(const std::string& path) {
  std::string text;
  auto ok = protocol::Retry([&]() -> Status {
    auto read = platform::ReadFile(path);
    if (!read) return Fail(std::move(read).error());
    text = std::move(*read);
    return {};
  });
  if (!ok) return Fail(std::move(ok).error());
  return text;
}

Status detail::writeJSONFile(const std::string& path, const json::Json& value, mode_t mode) {
  if (auto ok = platform::MkdirAll(path::Dir(path)); !ok) return ok;
  // The temporary file lies beside its target, so the rename stays within one folder and the old
  // content remains until the new is fully written.
  std::string part = path + ".cvpart";
  auto ok = platform::WriteFile(part, json::Stored(value), mode);
  if (ok) ok = protocol::Retry([&] { return platform::Rename(part, path); });
  // A half-written temporary file does not wait for the next Sync's sweep.
  if (!ok) (void)platform::Remove(part);
  return ok;
}

// Compares folded names, so "Trip" is found when "trip" is asked for. A folder that cannot be
// listed gives false, the same as a free name.
bool detail::exists(const std::string& folder, const std::string& name) {
  auto entries = platform::ReadDir(folder);
  if (!entries) return false;
  std::string want = FoldCase(name);
  for (const auto& e : *entries) {
    if (FoldCase(e.Name) == want) return true;
  }
  return false;
}

int64_t detail::freeBytes(const std::string& path) {
  return platform::FreeBytes(path);
}

Status detail::hide(const std::string& path) {
  return platform::Hide(path);
}

}  // namespace cvn::folder
