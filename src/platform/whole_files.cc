// SPDX-License-Identifier: LicenseRef-proprietary
// Whole files read and written through the system's own File, alike on every system.
#include "base/io.h"
#include "platform/platform.h"

namespace cvn::platform {

Result<std::string> ReadFile(const std::string& path) {
  auto f = OpenRead(path);
  if (!f) return Fail(std::move(f).error());
  return ReadAll(**f);
}

Status WriteFile(const std::string& path, std::string_view data, mode_t mode) {
  auto f = CreateFile(path, mode);
  if (!f) return Fail(std::move(f).error());
  if (auto ok = (*f)->Write(data); !ok) return ok;
  return (*f)->Close();
}

}  // namespace cvn::platform
