// SPDX-License-Identifier: LicenseRef-proprietary
// Starting programs on Windows: hidden (no console window of their own),
// standard input from nothing, the output collected through a pipe.
#include "platform/windows_text.h"  // first: windows.h

#include <algorithm>
#include <thread>

#include "base/path.h"
#include "platform/net.h"
#include "platform/platform.h"

namespace cvn::platform {
namespace {

using win::SysErr;

// Starts programs without a console window, and either collects what they print or leaves them
// running. RunProgram and Launch both go through start, which resolves the program, builds its
// command line and hands over the standard handles. RunProgram gives start the write end of a
// pipe, drains the read end and then fetches the exit code; Launch gives a null handle, which
// sends the output to NUL.
struct handle {
  HANDLE h = nullptr;
  ~handle() {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};

// The program's full path: as given when it names a file, else found in PATH
// (with ".exe" added where the name has no extension).
std::string resolve(const std::string& program) {
  if (program.find_first_of("/\\") != std::string::npos) return program;
  std::string found = LookPath(program);
  return found.empty() ? program : found;
}

// On success pi holds open process and thread handles, which the caller must close; out stays the
// caller's.
Status start(const std::string& program, const std::vector<std::string>& args, HANDLE out,
             PROCESS_INFORMATION& pi) {
  std::string exe = resolve(program);
  std::wstring line = win::CommandLine(exe, args);
  handle nul;
  nul.h = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                      OPEN_EXISTING, 0, nullptr);
  SetHandleInformation(nul.h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = nul.h;
  si.hStdOutput = out != nullptr ? out : nul.h;
  si.hStdError = out != nullptr ? out : nul.h;
  // Only these handles are inherited, not every inheritable handle of ours.
  SIZE_T size = 0;
  // This first call is expected to fail: with no list given, it only reports the bytes needed for
  // one attribute.
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> attrs(size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrs.data());
  if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) return Fail(SysErr("start", program));
  HANDLE inherited[2] = {nul.h, out != nullptr ? out : nul.h};
  // With no out both entries are the NUL handle, so the count drops from 2 to 1 and it is not
  // listed twice.
  UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                            (inherited[0] == inherited[1] ? 1 : 2) * sizeof(HANDLE), nullptr,
                            nullptr);
  STARTUPINFOEXW six{};
  six.StartupInfo = si;
  six.StartupInfo.cb = sizeof six;
  six.lpAttributeList = list;
  bool ok =
      CreateProcessW(win::Wide(exe).c_str(), line.data(), nullptr, nullptr, TRUE,
                     CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT,
                     nullptr, nullptr, &six.StartupInfo, &pi);
  // Taken before the list is deleted, since a later call may overwrite the last error.
  DWORD code = GetLastError();
  DeleteProcThreadAttributeList(list);
  if (!ok) return Fail(SysErr("start", program, code));
  return {};
}

}  // namespace

Result<Ran> RunProgram(const std::string& program, const std::vector<std::string>& args) {
  handle r, w;
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  if (!CreatePipe(&r.h, &w.h, &sa, 0)) return Fail(SysErr("pipe", program));
  SetHandleInformation(r.h, HANDLE_FLAG_INHERIT, 0);
  PROCESS_INFORMATION pi{};
  if (auto ok = start(program, args, w.h, pi); !ok) return Fail(std::move(ok).error());
  handle process, thread;
  process.h = pi.hProcess;
  thread.h = pi.hThread;
  CloseHandle(w.h);
  w.h = nullptr;
  // Read until the program ends; a server it leaves behind (adb start-server)
  // may hold the pipe open for good, so its end, not the pipe's, ends the
  // reading: what is there is read, never waited for.
  Ran ran;
  char buf[4096];
  for (;;) {
    bool ended = WaitForSingleObject(process.h, 0) == WAIT_OBJECT_0;
    DWORD there = 0;
    bool open = PeekNamedPipe(r.h, nullptr, 0, nullptr, &there, nullptr) != 0;
    while (open && there > 0) {
      DWORD n = 0;
      if (!::ReadFile(r.h, buf, std::min<DWORD>(there, sizeof buf), &n, nullptr) || n == 0) break;
      ran.Output.append(buf, n);
      there -= n;
    }
    if (ended) break;
    // Every writer gone: nothing more can come, only the end is waited for.
    WaitForSingleObject(process.h, open ? 20 : INFINITE);
  }
  DWORD code = 0;
  GetExitCodeProcess(process.h, &code);
  ran.Code = static_cast<int>(code);
  return ran;
}

Status Launch(const std::string& program, const std::vector<std::string>& args) {
  PROCESS_INFORMATION pi{};
  if (auto ok = start(program, args, nullptr, pi); !ok) return ok;
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return {};
}

std::string LookPath(const std::string& name) {
  auto paths = Getenv("PATH");
  if (!paths) return "";
  bool hasExt = path::Base(name).find('.') != std::string::npos;
  size_t at = 0;
  while (at <= paths->size()) {
    size_t end = paths->find(';', at);
    if (end == std::string::npos) end = paths->size();
    std::string dir = paths->substr(at, end - at);
    at = end + 1;
    if (dir.empty()) continue;
    for (const char* ext : {"", ".exe", ".com", ".bat", ".cmd"}) {
      // A name with a dot is tried only as it stands, one without only with the four extensions.
      // An earlier folder's tool.cmd wins over a later folder's tool.exe.
      if (hasExt != (*ext == '\0')) continue;
      std::string candidate = dir + "\\" + name + ext;
      if (Executable(candidate)) return candidate;
    }
  }
  return "";
}

}  // namespace cvn::platform
