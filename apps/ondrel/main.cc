// SPDX-License-Identifier: LicenseRef-proprietary
// ondrel: the desktop window over the page's loopback server, or with
// --serve the server alone for a browser (through an SSH tunnel, say).
#include <cstdio>
#include <cstring>

#include "platform/memory.h"
#include "window.h"

namespace {

constexpr const char* kUsage = "usage: ondrel [--serve]\n";

}  // namespace

int main(int argc, char** argv) {
  cvn::platform::KeepLargeBuffers();
  cvn::platform::ShareHeaps();
  if (argc == 2 && std::strcmp(argv[1], "--serve") == 0) return cvn::ondrel::Serve();
  if (argc != 1) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  return cvn::ondrel::RunWindow(argc, argv);
}
