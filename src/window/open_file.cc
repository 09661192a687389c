// SPDX-License-Identifier: LicenseRef-proprietary
// Opening a file of the Computer folder with its default program.
#include "base/path.h"
#include "base/try.h"
#include "folder/errors.h"
#include "folder/tree.h"
#include "platform/desktop.h"
#include "platform/platform.h"
#include "window/app.h"

namespace cvn::window {

Status App::OpenFile(const std::string& rel) {
  auto [cfg, f] = TRY(folder());
  if (!f) return Fail("no Computer folder yet");
  auto missing = [&] {
    return Fail(
        Error(folder::ErrMissing, "missing: " + rel + " is not a file in the Computer folder"));
  };
  auto clean = folder::CleanRel(rel);
  if (!clean || clean->empty()) return missing();
  // Examined from a handle on the root that nothing climbs out of: no ".."
  // and no link on the way, the file itself no link either.
  std::unique_ptr<platform::Beneath> at = TRY(platform::Beneath::Open(f->Root, ""));
  if (std::string dir = path::Dir(*clean); dir != ".") {
    auto sub = platform::Beneath::Open(f->Root, dir);
    if (!sub) return missing();
    at = std::move(*sub);
  }
  auto info = at->Lstat(path::Base(*clean));
  if (!info || !info->Regular) return missing();
  return platform::OpenWithDesktop(path::Join(f->Root, *clean));
}

}  // namespace cvn::window
