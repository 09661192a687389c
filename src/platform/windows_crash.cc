// SPDX-License-Identifier: LicenseRef-proprietary
// The crash log on Windows: an unhandled exception, abort or terminate
// appends one line naming what happened to the file and to standard error.
// The handlers only format into a fixed buffer and write with WriteFile.
#include <windows.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <exception>

#include "platform/crash.h"

namespace cvn::platform {
namespace {

std::atomic<HANDLE> crashFile{nullptr};
std::unique_ptr<File> kept;

void writeAll(HANDLE h, const char* p, DWORD n) {
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return;
  DWORD done = 0;
  (void)::WriteFile(h, p, n, &done, nullptr);
}

struct line {
  char buf[256];
  size_t n = 0;
  void add(const char* s) {
    while (*s != '\0' && n < sizeof buf - 1)
      buf[n++] = *s++;
  }
  void hex(uint64_t v) {
    add("0x");
    char digits[16];
    for (int i = 15; i >= 0; --i) {
      digits[i] = "0123456789abcdef"[v & 15];
      v >>= 4;
    }
    for (char d : digits)
      if (n < sizeof buf - 1) buf[n++] = d;
  }
};

void report(const char* what, uint64_t code, uint64_t at) {
  line l;
  SYSTEMTIME t;
  GetSystemTime(&t);
  char stamp[24] = "0000-00-00T00:00:00Z ";
  auto put = [&](int pos, int v, int width) {
    for (int i = width - 1; i >= 0; --i, v /= 10)
      stamp[pos + i] = static_cast<char>('0' + v % 10);
  };
  put(0, t.wYear, 4);
  put(5, t.wMonth, 2);
  put(8, t.wDay, 2);
  put(11, t.wHour, 2);
  put(14, t.wMinute, 2);
  put(17, t.wSecond, 2);
  l.add(stamp);
  l.add("crash: ");
  l.add(what);
  if (code != 0) {
    l.add(" code ");
    l.hex(code);
  }
  if (at != 0) {
    l.add(" at ");
    l.hex(at);
  }
  l.add("\n");
  writeAll(crashFile.load(), l.buf, static_cast<DWORD>(l.n));
  writeAll(GetStdHandle(STD_ERROR_HANDLE), l.buf, static_cast<DWORD>(l.n));
  if (HANDLE h = crashFile.load(); h != nullptr) FlushFileBuffers(h);
}

LONG WINAPI onException(EXCEPTION_POINTERS* info) {
  const auto* rec = info->ExceptionRecord;
  report("unhandled exception", rec->ExceptionCode,
         reinterpret_cast<uint64_t>(rec->ExceptionAddress));
  return EXCEPTION_CONTINUE_SEARCH;  // the system ends the program as before
}

void onAbort(int) {
  report("abort", 0, 0);
  std::signal(SIGABRT, SIG_DFL);
  std::_Exit(3);
}

void onTerminate() {
  report("terminate", 0, 0);
  std::_Exit(3);
}

}  // namespace

Status WriteCrashesTo(std::unique_ptr<File> file) {
  crashFile.store(file->Fd());
  kept = std::move(file);
  SetUnhandledExceptionFilter(onException);
  std::signal(SIGABRT, onAbort);
  std::set_terminate(onTerminate);
  return {};
}

// Windows keeps the guaranteed part of a thread's own stack free for the
// handler of a stack overflow; a few pages more let the filter above write its
// line there.
void GiveThreadSpareStack() {
  ULONG spare = 64 * 1024;
  SetThreadStackGuarantee(&spare);
}

}  // namespace cvn::platform
