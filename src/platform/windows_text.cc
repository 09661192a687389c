// SPDX-License-Identifier: LicenseRef-proprietary
#include "platform/windows_text.h"

#include <cerrno>

namespace cvn::platform::win {

// Converts text, paths, error codes, command lines and file times between the program's forms and
// those of Windows. Wide and Narrow carry the text for the rest: each calls the system twice, once
// to count and once to fill, and returns early on empty text because the system calls reject a
// length of zero. SysPath and CommandLine build on Wide, OurPath on Narrow, and SysErr reaches
// ErrnoErr through ErrnoOf, so system and errno failures read alike.
std::wstring Wide(std::string_view text) {
  if (text.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::string Narrow(std::wstring_view text) {
  if (text.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

std::wstring SysPath(const std::string& path) {
  std::wstring w = Wide(path);
  for (auto& c : w) {
    if (c == L'/') c = L'\\';
  }
  // Below this length every call takes the plain form (a folder's own name
  // must leave room for an 8.3 file name inside it).
  constexpr size_t kPlain = 240;
  if (w.size() < kPlain || w.starts_with(L"\\\\?\\")) return w;
  DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
  if (n == 0) return w;
  std::wstring full(n, L'\0');
  n = GetFullPathNameW(w.c_str(), n, full.data(), nullptr);
  full.resize(n);
  // A network path needs its own prefix: \\server\share becomes \\?\UNC\server\share, while C:\a
  // becomes \\?\C:\a.
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

std::string OurPath(std::wstring_view path) {
  // The UNC form is first cut back to two backslashes and passed through again, so
  // \\?\UNC\server\share ends as //server/share.
  if (path.starts_with(L"\\\\?\\UNC\\")) {
    return OurPath(std::wstring(L"\\\\") + std::wstring(path.substr(8)));
  }
  if (path.starts_with(L"\\\\?\\")) path.remove_prefix(4);
  std::string out = Narrow(path);
  for (auto& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

// Several codes share one number, so the original code cannot be recovered from the result; a code
// not listed becomes EIO.
int ErrnoOf(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return ENOENT;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    case ERROR_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
      return EACCES;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EBUSY;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_INVALID_PARAMETER:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_NO_UNICODE_TRANSLATION:
      return EINVAL;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_NOT_SUPPORTED:
    case ERROR_CALL_NOT_IMPLEMENTED:
    case ERROR_INVALID_FUNCTION:
      return EOPNOTSUPP;
    case ERROR_CANT_RESOLVE_FILENAME:
      return ELOOP;
    case ERROR_HANDLE_EOF:
    case ERROR_BROKEN_PIPE:
      return EPIPE;
    default:
      return EIO;
  }
}

Error SysErr(const char* call, const std::string& path, DWORD code) {
  return ErrnoErr(call, path, ErrnoOf(code));
}

Error ErrnoErr(const char* call, const std::string& path, int number) {
  return Error::Wrap(std::string(call) + " " + path, Error::FromErrno(number));
}

std::wstring CommandLine(const std::string& program, const std::vector<std::string>& args) {
  std::wstring line;
  auto add = [&line](const std::string& word) {
    if (!line.empty()) line += L' ';
    std::wstring w = Wide(word);
    // An empty word goes on to the quoted form, since without quotes it would vanish from the line
    // and shift the later arguments.
    if (!w.empty() && w.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
      line += w;
      return;
    }
    line += L'"';
    // Backslashes are held back until the next character shows whether they need doubling. The
    // word a\"b is written as "a\\\"b", while in "C:\a b" the single backslash stays single.
    size_t slashes = 0;
    for (wchar_t c : w) {
      if (c == L'\\') {
        ++slashes;
        continue;
      }
      // Backslashes before a quote are doubled, and the quote escaped.
      line.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
      slashes = 0;
      line += c;
    }
    line.append(slashes * 2, L'\\');  // before the closing quote
    line += L'"';
  };
  add(program);
  for (const auto& a : args)
    add(a);
  return line;
}

namespace {
// 100 ns intervals between 1601-01-01 and 1970-01-01.
constexpr int64_t kEpochGap = 116444736000000000LL;
}  // namespace

// The gap is taken off while still in 100 ns ticks: a tick count equal to kEpochGap gives 0, and
// earlier times come out negative.
int64_t UnixNs(const FILETIME& t) {
  int64_t ticks = (static_cast<int64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  return (ticks - kEpochGap) * 100;
}

FILETIME FileTime(int64_t unixNs) {
  // Rounded down to the 100 ns the file system keeps.
  int64_t ticks = unixNs / 100 - (unixNs % 100 < 0 ? 1 : 0) + kEpochGap;
  FILETIME t;
  t.dwLowDateTime = static_cast<DWORD>(ticks & 0xffffffff);
  t.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32);
  return t;
}

}  // namespace cvn::platform::win
