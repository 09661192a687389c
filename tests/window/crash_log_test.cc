// SPDX-License-Identifier: LicenseRef-proprietary
// A crash of the program leaves its last words in crash.log: a child that
// dies of a handled signal writes a line and a backtrace, then dies of it.
// The children are forked (gtest's "fast" death tests), so they write into
// the folders the parent made and reads afterwards.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <functional>

#include "platform/thread.h"
#include "testing/temp_dir.h"
#include "window/crash_log.h"

#ifdef __SANITIZE_ADDRESS__
// The address sanitizer gives every thread a spare stack of its own; without
// it, these tests see only the ones the program gives.
extern "C" const char* __asan_default_options() {
  return "use_sigaltstack=0";
}
#endif

namespace cvn::window {
namespace {

using ::testing::ContainsRegex;
using ::testing::HasSubstr;

// The sanitizer build would report the null store itself and exit.
[[gnu::noinline, gnu::no_sanitize_undefined]] void crash(int sig) {
  if (sig == SIGSEGV) {
    volatile int* nowhere = nullptr;
    *nowhere = 1;  // a real fault, not a raised signal
  }
  if (sig == SIGABRT) std::abort();
  ::raise(sig);
}

TEST(CrashLog, AHandledSignalLeavesALineAndABacktrace) {
  const struct {
    int sig;
    const char* name;
  } cases[] = {{SIGSEGV, "SIGSEGV"},
               {SIGABRT, "SIGABRT"},
               {SIGBUS, "SIGBUS"},
               {SIGFPE, "SIGFPE"},
               {SIGILL, "SIGILL"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir home;
    const std::string folder = home / "made/on/the/way";
    EXPECT_EXIT(
        {
          if (!CrashLog(folder)) std::_Exit(3);
          crash(c.sig);
        },
        ::testing::KilledBySignal(c.sig), std::string(c.name) + " \\(signal");
    std::string log = home.Read("made/on/the/way/crash.log");
    // "2026-01-02T03:04:05Z <program> crashed: SIGSEGV (signal 11)..."
    EXPECT_THAT(log, ContainsRegex("^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z "
                                   "window_crash_test crashed: "));
    EXPECT_THAT(log, HasSubstr(std::string(c.name) + " (signal " + std::to_string(c.sig) + ")"));
    // The backtrace: one line per frame, the crashing function among them.
    EXPECT_GE(std::count(log.begin(), log.end(), '\n'), 4) << log;
    EXPECT_THAT(log, HasSubstr("window_crash_test(")) << log;
    EXPECT_THAT(log, ContainsRegex("\\[0x[0-9a-f]+\\]")) << log;
  }
}

volatile int neverDepth = -1;
// Recurses until the stack runs out; the array keeps every frame real.
[[gnu::noinline]] int overflow(int depth) {
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  if (depth == neverDepth) return 0;
  return overflow(depth + 1) + frame[0];
}

// A thread whose own stack is used up can run the handler only on a spare
// stack of its own: the main thread's is no use to it.
TEST(CrashLog, AStackOverflowOnAnyOfOurThreadsLeavesItsLine) {
  const struct {
    const char* where;
    std::function<void()> run;
  } cases[] = {
      {"the main thread", [] { overflow(0); }},
      {"a started thread", [] { platform::StartThread([] { overflow(0); }).join(); }},
      {"an async task", [] { platform::StartAsync([] { return overflow(0); }).get(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    testing::TempDir home;
    EXPECT_EXIT(
        {
          if (!CrashLog(home.path())) std::_Exit(3);
          c.run();
        },
        ::testing::KilledBySignal(SIGSEGV), "crashed: SIGSEGV \\(signal");
    EXPECT_THAT(home.Read("crash.log"), HasSubstr("crashed: SIGSEGV (signal 11) at address 0x"));
  }
}

TEST(CrashLog, AFolderThatCannotBeMadeIsAnError) {
  testing::TempDir home;
  home.Write("file", "x");
  auto ok = CrashLog(home / "file/below");
  ASSERT_FALSE(ok);
  EXPECT_THAT(ok.error().Text(), HasSubstr(home / "file"));
}

TEST(CrashLog, CrashesAppendToTheLog) {
  testing::TempDir home;
  home.Write("crash.log", "an earlier crash\n");
  EXPECT_EXIT(
      {
        if (!CrashLog(home.path())) std::_Exit(3);
        crash(SIGABRT);
      },
      ::testing::KilledBySignal(SIGABRT), "");
  std::string log = home.Read("crash.log");
  EXPECT_TRUE(log.starts_with("an earlier crash\n")) << log;
  EXPECT_THAT(log, HasSubstr("SIGABRT"));
}

}  // namespace
}  // namespace cvn::window
