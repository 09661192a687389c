// SPDX-License-Identifier: LicenseRef-proprietary
// The page's browser on Windows: Edge in its app mode where it is
// installed, else the user's default browser; and the user's language.
#include "platform/windows_shell.h"  // first: windows.h

#include <sddl.h>
#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#include <utility>

#include "platform/net.h"

namespace cvn::platform {

namespace win {

// Turns hr into one line of text: the system's message without its closing full stop and line
// break, or the code in hex when there is none. So "show", "the file dialog" and an unknown
// 0x80041234 give "show the file dialog: error 0x80041234".
Error HrErr(const char* call, const std::string& what, HRESULT hr) {
  wchar_t* text = nullptr;
  // With ALLOCATE_BUFFER the system makes the buffer and stores its address through the cast
  // pointer, to be given back with LocalFree. IGNORE_INSERTS leaves marks such as %1 as they are,
  // since no arguments are passed for them.
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(hr), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring cause(text != nullptr ? text : L"", n);
  if (text != nullptr) LocalFree(text);
  while (!cause.empty() && (cause.back() == L'\n' || cause.back() == L'\r' || cause.back() == L'.'))
    cause.pop_back();
  std::string said = Narrow(cause);
  if (said.empty()) {
    char code[32];
    std::snprintf(code, sizeof code, "error 0x%08lx", static_cast<unsigned long>(hr));
    said = code;
  }
  std::string context = what.empty() ? std::string(call) : std::string(call) + " " + what;
  return Error(context + ": " + said);
}

Result<std::string> UserSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
    return Fail(SysErr("read", "the user's token"));
  DWORD size = 0;
  // Meant to fail: it only tells how many bytes the answer takes. Where size stays 0, the second
  // call is skipped and counts as failed.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<char> buf(size);
  bool ok = size > 0 && GetTokenInformation(token, TokenUser, buf.data(), size, &size);
  // Taken before CloseHandle, which may overwrite the last error.
  DWORD code = GetLastError();
  CloseHandle(token);
  if (!ok) return Fail(SysErr("read", "the user's token", code));
  wchar_t* sid = nullptr;
  // The Sid points into buf, so buf must outlive this call.
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid, &sid))
    return Fail(SysErr("read", "the user's identifier"));
  std::string out = Narrow(sid);
  LocalFree(sid);
  return out;
}

}  // namespace win

namespace {

// A string value of key: REG_SZ as it is, REG_EXPAND_SZ with its %NAME%s
// expanded; empty when there is none.
std::wstring stringValue(HKEY root, const std::wstring& key, REGSAM view) {
  // Reads the key's default value, the one without a name; view picks the 32-bit or 64-bit side of
  // the registry.
  HKEY k = nullptr;
  if (RegOpenKeyExW(root, key.c_str(), 0, KEY_QUERY_VALUE | view, &k) != ERROR_SUCCESS) return L"";
  DWORD type = 0, size = 0;
  std::wstring value;
  if (RegQueryValueExW(k, nullptr, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
      (type == REG_SZ || type == REG_EXPAND_SZ)) {
    // size counts bytes, and the extra character stays zero because the second query may write
    // only size bytes. Ten bytes make room for six characters, five of them from the registry.
    value.resize(size / sizeof(wchar_t) + 1);
    if (RegQueryValueExW(k, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(value.data()),
                         &size) != ERROR_SUCCESS) {
      value.clear();
    }
  }
  RegCloseKey(k);
  value.resize(wcsnlen(value.c_str(), value.size()));  // stored with or without its end
  if (type == REG_EXPAND_SZ && !value.empty()) {
    // Asked without a buffer, the call returns the length with the closing zero, which the resize
    // below takes off again.
    std::wstring expanded(ExpandEnvironmentStringsW(value.c_str(), nullptr, 0), L'\0');
    DWORD n = ExpandEnvironmentStringsW(value.c_str(), expanded.data(), expanded.size());
    expanded.resize(n > 0 ? n - 1 : 0);
    value = std::move(expanded);
  }
  return value;
}

std::string backslashed(std::string path) {
  for (auto& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

Status openDefault(const std::string& address) {
  std::wstring target = win::Wide(address);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // NOASYNC makes the call finish its work before returning, so it doesn't depend on this thread
  // living on or turning messages. NO_UI leaves a failure to the returned Status instead of an
  // error box.
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"open";
  info.lpFile = target.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExW(&info)) return Fail(win::SysErr("open", address));
  return {};
}

}  // namespace

std::string AppPath(const std::string& exe) {
  std::wstring key = L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\" + win::Wide(exe);
  // The machine's entry may be in either view: a 32-bit installer writes
  // the 32-bit one.
  const std::pair<HKEY, REGSAM> places[] = {{HKEY_CURRENT_USER, 0},
                                            {HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY},
                                            {HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY}};
  // The user's own entry wins over the machine's. Whether the file exists isn't checked here; in
  // OpenPage a stale path makes the start fail, and the default browser takes over.
  for (auto [root, view] : places) {
    std::wstring value = stringValue(root, key, view);
    // Installers often write the path in quotes.
    if (value.size() >= 2 && value.front() == L'"' && value.back() == L'"')
      value = value.substr(1, value.size() - 2);
    if (!value.empty()) return win::OurPath(value);
  }
  return "";
}

// Only builds the command. The data directory of its own keeps this window apart from the user's
// everyday Edge profile. Trailing slashes go first, so a home of "C:/data/" gives
// "C:\data\window".
Command EdgeApp(const std::string& edge, const std::string& address, const std::string& home) {
  std::string profile = backslashed(home);
  while (profile.size() > 1 && profile.back() == '\\')
    profile.pop_back();
  return {backslashed(edge), {"--app=" + address, "--user-data-dir=" + profile + "\\window"}};
}

void LeaveConsole() {
  FreeConsole();
}

Status OpenPage(const std::string& address, const std::string& home, const Browsers& browsers) {
  // Anything else would be run or opened as a file by the shell.
  if (!address.starts_with("http://") && !address.starts_with("https://"))
    return Fail(Error(ErrInvalid, "open " + address + ": not a web address"));
  std::string edge = browsers.FindEdge ? browsers.FindEdge() : AppPath("msedge.exe");
  if (!edge.empty()) {
    Command command = EdgeApp(edge, address, home);
    Status started =
        browsers.Start ? browsers.Start(command) : Launch(command.Program, command.Args);
    // Success means the process was started, not that the page was shown. A failed start isn't
    // reported but falls through to the default browser.
    if (started) return {};
  }
  return browsers.OpenDefault ? browsers.OpenDefault(address) : openDefault(address);
}

}  // namespace cvn::platform
