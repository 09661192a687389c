// SPDX-License-Identifier: LicenseRef-proprietary
// The console program: its arguments go to Run, and its exit code is Run's.
#include <vector>

#include "cli/cli.h"
#include "platform/console.h"
#include "platform/memory.h"

int main(int argc, char** argv) {
  cvn::platform::KeepLargeBuffers();
  cvn::platform::UseUTF8Console();
  cvn::cli::Version = CVN_VERSION;
  std::vector<std::string> words = cvn::platform::Arguments(argc, argv);
  return cvn::cli::Run(words, cvn::cli::Env{});
}
