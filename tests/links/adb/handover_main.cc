// SPDX-License-Identifier: LicenseRef-proprietary
// adb.exe for the Windows tests under wine: hands its arguments over to the
// Linux adb (HOME and TMPDIR from CVN_TEST_ADB_HOME), or, with
// CVN_TEST_ADB_FAIL set, prints that text and fails as a broken adb would.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/net.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  using namespace cvn;
  if (auto fail = platform::Getenv("CVN_TEST_ADB_FAIL"); fail && !fail->empty()) {
    std::printf("%s\n", fail->c_str());
    return 3;
  }
  std::string home = platform::Getenv("CVN_TEST_ADB_HOME").value_or("/tmp");
  std::vector<std::string> args = {
      "-c", "exec </dev/null >/dev/null 2>&1; HOME=$0 TMPDIR=$0 exec " CVN_LINUX_ADB " \"$@\"",
      home};
  for (int i = 1; i < argc; i++)
    args.push_back(argv[i]);
  if (auto ok = platform::Launch("Z:\\bin\\sh", args); !ok) {
    std::printf("%s\n", ok.error().Text().c_str());
    return 1;
  }
  return 0;
}
