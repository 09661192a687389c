// SPDX-License-Identifier: LicenseRef-proprietary
#include "window/crash_log.h"

#include "base/path.h"
#include "base/try.h"
#include "platform/crash.h"
#include "platform/platform.h"

namespace cvn::window {

// Makes the folder before opening the log inside it; the first step that fails ends the call with
// its error.
Status CrashLog(const std::string& folder) {
  TRY(platform::MkdirAll(folder, 0755));
  auto file = TRY(platform::OpenAppend(path::Join(folder, "crash.log"), 0644));
  return platform::WriteCrashesTo(std::move(file));
}

}  // namespace cvn::window
