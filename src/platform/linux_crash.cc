// SPDX-License-Identifier: LicenseRef-proprietary
// Crash handlers that write only with async-signal-safe calls: no memory is
// allocated and no lock is taken once the program is dying.
#include <errno.h>
#include <execinfo.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdint>

#include "platform/crash.h"

namespace cvn::platform {
namespace {

std::atomic<int> crashFd{-1};
constexpr std::array kSignals = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};
// Room for the handler when the stack itself overflowed.
constexpr size_t kSpareStack = 1 << 16;
alignas(16) char altStack[kSpareStack];

// A started thread's spare stack, mapped on its first call and unmapped when
// the thread ends; the thread's earlier spare stack (one a sanitizer set up,
// say) is put back first, so that its owner frees what it made.
struct threadSpareStack {
  void* mem = nullptr;
  stack_t before{};
  ~threadSpareStack() {
    if (mem == nullptr) return;
    ::sigaltstack(&before, nullptr);
    ::munmap(mem, kSpareStack);
  }
};
thread_local threadSpareStack spare;

void writeAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    p += w;
    n -= static_cast<size_t>(w);
  }
}

// A line built in a fixed buffer.
struct line {
  char buf[256];
  size_t n = 0;
  void add(const char* s) {
    while (*s != '\0' && n < sizeof buf - 1)
      buf[n++] = *s++;
  }
  void num(uint64_t v, unsigned base = 10, int width = 0) {
    char digits[24];
    int k = 0;
    do {
      digits[k++] = "0123456789abcdef"[v % base];
      v /= base;
    } while (v > 0 && k < 24);
    while (k < width && k < 24)
      digits[k++] = '0';
    while (k > 0 && n < sizeof buf - 1)
      buf[n++] = digits[--k];
  }
};

const char* signalName(int sig) {
  switch (sig) {
    case SIGSEGV:
      return "SIGSEGV";
    case SIGABRT:
      return "SIGABRT";
    case SIGBUS:
      return "SIGBUS";
    case SIGFPE:
      return "SIGFPE";
    case SIGILL:
      return "SIGILL";
    default:
      return "signal";
  }
}

// UTC as "YYYY-MM-DDTHH:MM:SSZ" from the clock alone (gmtime may lock).
void addTime(line& l) {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  int64_t secs = ts.tv_sec;
  int64_t days = secs / 86400, rest = secs % 86400;
  // Civil date from days since 1970-01-01 (Howard Hinnant's algorithm).
  days += 719468;
  const int64_t era = days / 146097;
  const int64_t doe = days - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  l.num(static_cast<uint64_t>(year), 10, 4);
  l.add("-");
  l.num(static_cast<uint64_t>(month), 10, 2);
  l.add("-");
  l.num(static_cast<uint64_t>(day), 10, 2);
  l.add("T");
  l.num(static_cast<uint64_t>(rest / 3600), 10, 2);
  l.add(":");
  l.num(static_cast<uint64_t>(rest / 60 % 60), 10, 2);
  l.add(":");
  l.num(static_cast<uint64_t>(rest % 60), 10, 2);
  l.add("Z");
}

void onCrash(int sig, siginfo_t* info, void*) {
  line l;
  addTime(l);
  l.add(" ");
  l.add(program_invocation_short_name);
  l.add(" crashed: ");
  l.add(signalName(sig));
  l.add(" (signal ");
  l.num(static_cast<uint64_t>(sig));
  l.add(")");
  // Only a fault the kernel found has an address (a sent signal has none).
  if ((sig == SIGSEGV || sig == SIGBUS) && info != nullptr && info->si_code > 0) {
    l.add(" at address 0x");
    l.num(reinterpret_cast<uintptr_t>(info->si_addr), 16);
  }
  l.add(", process ");
  l.num(static_cast<uint64_t>(::getpid()));
  l.buf[l.n++] = '\n';
  void* frames[64];
  int count = ::backtrace(frames, 64);
  for (int fd : {crashFd.load(), STDERR_FILENO}) {
    if (fd < 0) continue;
    writeAll(fd, l.buf, l.n);
    ::backtrace_symbols_fd(frames, count, fd);
    writeAll(fd, "\n", 1);
  }
  // The signal ends the program as it would have without us (a core file
  // where the system keeps them).
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

}  // namespace

void GiveThreadSpareStack() {
  if (spare.mem != nullptr) return;
  void* mem = ::mmap(nullptr, kSpareStack, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (mem == MAP_FAILED) return;  // the thread runs on; only its crash line is at risk
  stack_t alt{};
  alt.ss_sp = mem;
  alt.ss_size = kSpareStack;
  if (::sigaltstack(&alt, &spare.before) != 0) {
    ::munmap(mem, kSpareStack);
    return;
  }
  if (spare.before.ss_flags & SS_DISABLE)
    spare.before = stack_t{.ss_sp = nullptr, .ss_flags = SS_DISABLE, .ss_size = 0};
  spare.mem = mem;
}

Status WriteCrashesTo(std::unique_ptr<File> file) {
  // backtrace loads its unwinder on first use: not inside a dying program.
  void* warm[2];
  (void)::backtrace(warm, 2);
  stack_t alt{};
  alt.ss_sp = altStack;
  alt.ss_size = sizeof altStack;
  if (::sigaltstack(&alt, nullptr) != 0) return Wrapf("sigaltstack", Error::FromErrno(errno));
  int fd = ::dup(file->Fd());
  if (fd < 0) return Wrapf("dup " + file->Path(), Error::FromErrno(errno));
  int old = crashFd.exchange(fd);
  if (old >= 0) ::close(old);
  struct sigaction sa {};
  sa.sa_sigaction = onCrash;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
  sigemptyset(&sa.sa_mask);
  for (int sig : kSignals) {
    if (::sigaction(sig, &sa, nullptr) != 0) return Wrapf("sigaction", Error::FromErrno(errno));
  }
  return file->Close();
}

}  // namespace cvn::platform
