// SPDX-License-Identifier: LicenseRef-proprietary
// adb.exe for the Windows tests under wine: hands its arguments over to the
// Linux adb (HOME and TMPDIR from CVN_TEST_ADB_HOME), or, with
// CVN_TEST_ADB_FAIL set, prints that text and fails as a broken adb would.
// With CVN_TEST_ADB_LINGER set it leaves a copy of itself running for 30
// seconds that holds its output open, as a server it starts may.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/net.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  using namespace cvn;
  if (platform::Getenv("CVN_TEST_ADB_LINGERING")) {
    Sleep(30'000);
    return 0;
  }
  if (platform::Getenv("CVN_TEST_ADB_LINGER")) {
    SetEnvironmentVariableW(L"CVN_TEST_ADB_LINGERING", L"1");
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION pi{};
    std::wstring line = L"adb";
    if (!CreateProcessW(self, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &si, &pi)) {
      return 1;
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    std::printf("daemon started\n");
    return 0;
  }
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
