// SPDX-License-Identifier: LicenseRef-proprietary
// ondrel: the desktop window over the page's loopback server, or with
// --serve the server alone for a browser (through an SSH tunnel, say).
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/memory.h"
#include "server.h"
#include "window/app.h"
#include "window/crash_log.h"
#include "window/local.h"
#include "window/shell.h"
#include "window_gtk.h"

namespace {

constexpr const char* kUsage = "usage: ondrel [--serve]\n";

// Serves until SIGINT or SIGTERM.
int serve() {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  // Blocked before any task starts, so that every task inherits the mask
  // and only sigwait below takes the signal.
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  auto app = cvn::window::New();
  if (auto ok = cvn::window::CrashLog(app->Home); !ok) {
    std::fprintf(stderr, "crash.log: %s\n", ok.error().Text().c_str());
  }
  auto shell = std::make_shared<cvn::window::Shell>(app, cvn::window::NoWindow());
  auto server = cvn::ondrel::Server::Start(shell, cvn::window::Local(app->Home));
  if (!server) {
    std::fprintf(stderr, "ondrel: %s\n", server.error().Text().c_str());
    return 1;
  }
  std::printf("%s\n", (*server)->FirstAddress().c_str());
  std::fflush(stdout);
  int sig = 0;
  sigwait(&stop, &sig);
  (*server)->Stop();
  app->StopAndWait(std::chrono::seconds(30));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  cvn::platform::KeepLargeBuffers();
  cvn::platform::ShareHeaps();
  if (argc == 2 && std::strcmp(argv[1], "--serve") == 0) return serve();
  if (argc != 1) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  return cvn::ondrel::RunWindow(argc, argv);
}
