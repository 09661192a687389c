// SPDX-License-Identifier: LicenseRef-proprietary
#include "testing/os.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <stdlib.h>
#include <unistd.h>
#endif

#include "platform/platform.h"
#include "testing/temp_dir.h"

namespace cvn::testing {

#ifdef _WIN32

namespace {
// Makes symbolic links and sets or clears environment variables for tests, through the
// wide-character Win32 calls on Windows and through POSIX calls elsewhere. On Windows the strings
// first go from UTF-8 to UTF-16, with slashes turned into backslashes for link paths but left as
// they are in environment names and values. Whether links work is found out by making one in a
// temporary folder and looking at what is there afterwards.
std::wstring wide(const std::string& text, bool backslashes) {
  std::wstring out(text.size() + 1, L'\0');
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(),
                              static_cast<int>(out.size()));
  out.resize(static_cast<size_t>(n));
  if (backslashes) {
    for (auto& c : out)
      if (c == L'/') c = L'\\';
  }
  return out;
}
}  // namespace

bool Symlink(const std::string& target, const std::string& link) {
  auto info = platform::Stat(target);
  DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  // Windows fixes the kind of a link when it is made, so the target has to exist beforehand to get
  // a folder link; a missing target gets a file link.
  if (info && info->dir) flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
  return CreateSymbolicLinkW(wide(link, true).c_str(), wide(target, true).c_str(), flags) != 0;
}

bool SymlinksWork() {
  // Tried once per process and remembered, as the answer does not change between tests.
  static const bool works = [] {
    TempDir dir;
    std::string file = dir.Write("target", "x");
    if (!Symlink(file, dir / "link")) return false;
    auto info = platform::Lstat(dir / "link");
    return info && info->Symlink;
  }();
  return works;
}

void SetEnv(const std::string& name, const std::string& value) {
  SetEnvironmentVariableW(wide(name, false).c_str(), wide(value, false).c_str());
}

void UnsetEnv(const std::string& name) {
  SetEnvironmentVariableW(wide(name, false).c_str(), nullptr);
}

#else

bool Symlink(const std::string& target, const std::string& link) {
  return ::symlink(target.c_str(), link.c_str()) == 0;
}

bool SymlinksWork() {
  return true;
}

void SetEnv(const std::string& name, const std::string& value) {
  ::setenv(name.c_str(), value.c_str(), 1);
}

void UnsetEnv(const std::string& name) {
  ::unsetenv(name.c_str());
}

#endif

}  // namespace cvn::testing
