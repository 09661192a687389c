// SPDX-License-Identifier: LicenseRef-proprietary
// ondrel --serve: the page's loopback server without a window, for a
// browser (through an SSH tunnel, say).
#include <chrono>
#include <cstdio>
#include <memory>

#include "platform/desktop.h"
#include "server.h"
#include "window.h"
#include "window/app.h"
#include "window/crash_log.h"
#include "window/local.h"
#include "window/shell.h"

namespace cvn::ondrel {

int Serve() {
  // Before any task starts (see HoldStopRequests).
  platform::HoldStopRequests();
  auto app = window::New();
  if (auto ok = window::CrashLog(app->Home); !ok) {
    std::fprintf(stderr, "crash.log: %s\n", ok.error().Text().c_str());
  }
  auto shell = std::make_shared<window::Shell>(app, window::NoWindow());
  auto server = Server::Start(shell, window::Local(app->Home));
  if (!server) {
    std::fprintf(stderr, "ondrel: %s\n", server.error().Text().c_str());
    return 1;
  }
  std::printf("%s\n", (*server)->FirstAddress().c_str());
  std::fflush(stdout);
  platform::WaitForStopRequest();
  (*server)->Stop();
  app->StopAndWait(std::chrono::seconds(30));
  return 0;
}

}  // namespace cvn::ondrel
