// SPDX-License-Identifier: LicenseRef-proprietary
// Android fast mode from the console: starting adb, its setup, its phones.
#include "cli/run.h"
#include "links/adb/adb.h"

namespace cvn::cli {
using namespace detail;

// Runs the adb side of fast mode: lists phones over USB debugging and sets up or starts adb.
// adbDevices and startADB are the defaults runCommand puts into Env, and fastSetup reaches adb
// through env.ADB, so a caller can replace it.
std::string detail::fastModeMessage(const std::string& home) {
  return "fast mode needs Google's platform-tools: run cvn fast setup to download them from " +
         links::adb::DownloadHost() + " into " + links::adb::ToolsFolder(home) +
         " and start adb, or Sync without --fast";
}

Env::Devices detail::adbDevices(const std::string& home) {
  if (auto started = links::adb::Start(home); !started) {
    // Only missing tools get the longer message that names the setup command; other failures keep
    // their own text.
    if (Is(started.error(), links::adb::ErrNoPlatformTools)) return Fail(fastModeMessage(home));
    return Fail(std::move(started).error());
  }
  return links::adb::List();
}

Status detail::startADB(const std::string& home, bool setup) {
  return setup ? links::adb::Setup(home) : links::adb::Start(home);
}

int run::fastSetup() {
  if (auto ok = env.ADB(env.Home, true); !ok) return fail(ok.error());
  json::Map doc{{"adb", "running"}, {"tools", links::adb::ToolsFolder(env.Home)}};
  print(doc, "adb is running: Sync with --fast");
  return 0;
}

}  // namespace cvn::cli
