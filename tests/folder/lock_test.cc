// SPDX-License-Identifier: LicenseRef-proprietary
#include "folder/lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "folder/folder.h"
#include "folder/ledger.h"
#include "platform/platform.h"
#include "testing/temp_dir.h"

// Checks who gets the folder lock, who is refused and how long each taker waits. Contention comes
// from a child process run by Holder or from a second thread, while the test itself calls Lock or
// LockBrief and times the call. A Holder is built only once its child has reported, so the lock is
// already taken when the test goes on. The child inherits this environment.
extern char** environ;

namespace cvn::folder {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Another process holding the folder lock, started and waited for by the test.
class Holder {
 public:
  // Starts the helper program with its standard output on a pipe and blocks until it reports.
  // Without that wait a test could take the lock before the child does.
  Holder(const std::string& root, const char* kind, int hold_ms) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::string ms = std::to_string(hold_ms);
    const char* argv[] = {LOCK_HOLDER, root.c_str(), kind, ms.c_str(), nullptr};
    EXPECT_EQ(posix_spawn(&pid_, LOCK_HOLDER, &actions, nullptr, const_cast<char**>(argv), environ),
              0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    char buf[64] = {};
    // The parent has closed its own write end by now, so a child that exits without a word gives
    // end of file and n = 0 instead of a hang.
    ssize_t n = ::read(fds[0], buf, sizeof buf - 1);
    ::close(fds[0]);
    EXPECT_GT(n, 0);
    EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "locked\n");
  }
  ~Holder() { Wait(); }
  void Kill() {
    ::kill(pid_, SIGKILL);
    Wait();
  }
  // Setting pid_ to -1 makes a second call do nothing, as when the destructor runs after Kill. The
  // guard matters because waitpid with -1 would wait for any child. Without Kill, this lasts until
  // the hold time is over.
  void Wait() {
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

// An ASSERT inside fn leaves only fn, so the time is still returned and the test goes on.
double SecondsOf(auto fn) {
  auto start = Clock::now();
  fn();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

class LockTest : public ::testing::Test {
 protected:
  void SetUp() override { folder.Root = dir.path(); }
  testing::TempDir dir;
  Folder folder;
};

TEST_F(LockTest, TakersGiveUpBehindAFullHolderAtTheirOwnPace) {
  // Five seconds outlast both waits below, about 1.2 s together, so neither taker can succeed by
  // chance.
  Holder sync(dir.path(), "full", 5000);
  EXPECT_TRUE(folder.Syncing());
  // A full taker waits about 0.2 s, a brief taker about one second.
  double full = SecondsOf([&] {
    auto r = folder.Lock();
    ASSERT_FALSE(r);
    EXPECT_TRUE(Is(r.error(), ErrBusy));
  });
  double brief = SecondsOf([&] {
    auto r = folder.LockBrief();
    ASSERT_FALSE(r);
    EXPECT_TRUE(Is(r.error(), ErrBusy));
  });
  EXPECT_GE(full, 0.18);
  EXPECT_LT(full, 0.8);
  EXPECT_GE(brief, 0.95);
  EXPECT_LT(brief, 2.5);
  sync.Kill();
  EXPECT_FALSE(folder.Syncing());
}

TEST_F(LockTest, BriefTakerWaitsAsLongAsABriefHolderHolds) {
  // The 1.6 s hold is longer than the one second a brief taker grants a full holder; giving up at
  // that limit would fail here.
  Holder plan(dir.path(), "brief", 1600);
  double waited = SecondsOf([&] {
    auto r = folder.LockBrief();
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_TRUE(dir.Has(".cvn/sync.brief"));  // now marked as ours
  });
  // Longer than a brief taker's one second behind a Sync: it waited for the plan to end.
  EXPECT_GE(waited, 1.3);
}

TEST_F(LockTest, KilledBriefHolderBlocksNobody) {
  {
    Holder plan(dir.path(), "brief", 60000);
    // SIGKILL leaves the child no chance to clean up, which is how the marker file stays behind.
    plan.Kill();
  }
  ASSERT_TRUE(dir.Has(".cvn/sync.brief"));  // left behind by the killed plan
  double waited = SecondsOf([&] {
    auto r = folder.Lock();
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_FALSE(dir.Has(".cvn/sync.brief"));
  });
  // Shorter even than a full taker's 0.2 s of patience: the stale marker caused no waiting.
  EXPECT_LT(waited, 0.1);
}

TEST_F(LockTest, TasksOfOneProcessExcludeEachOther) {
  auto first = folder.Lock();
  ASSERT_TRUE(first);
  std::optional<Result<Release>> second;
  std::thread other([&] { second = folder.Lock(); });
  other.join();
  ASSERT_FALSE(*second);
  EXPECT_TRUE(Is(second->error(), ErrBusy));
  EXPECT_TRUE(folder.Syncing());
  (*first)();
  EXPECT_FALSE(folder.Syncing());
  EXPECT_TRUE(folder.Lock());
}

TEST_F(LockTest, BriefMarkerLivesWhileHeld) {
  auto held = folder.LockBrief();
  ASSERT_TRUE(held);
  EXPECT_TRUE(dir.Has(".cvn/sync.brief"));
  (*held)();
  EXPECT_FALSE(dir.Has(".cvn/sync.brief"));
  EXPECT_TRUE(dir.Has(".cvn/sync.lock"));  // the lock file itself stays
}

TEST_F(LockTest, LockFolderThatCannotBeMadeFails) {
  dir.Write("file", "x");
  Folder bad;
  // A regular file as root cannot contain the .cvn folder. The error must differ from ErrBusy,
  // which tells a caller that someone else holds the lock.
  bad.Root = dir / "file";
  auto r = bad.Lock();
  ASSERT_FALSE(r);
  EXPECT_FALSE(Is(r.error(), ErrBusy));
}

// A Computer folder on an unplugged drive: neither the lock nor the ledger
// makes it again on the mount point.
TEST_F(LockTest, MissingFolderIsNotMadeAgain) {
  Folder gone;
  gone.Root = dir / "drive/Photos";
  auto lock = gone.Lock();
  ASSERT_FALSE(lock);
  EXPECT_TRUE(Is(lock.error(), ErrNotFound)) << lock.error().Text();
  auto ledger = ReadLedger(gone.Root);
  ASSERT_FALSE(ledger);
  EXPECT_TRUE(Is(ledger.error(), ErrNotFound)) << ledger.error().Text();
  // Looks at the parent, so making even the first part of the path would be noticed.
  EXPECT_FALSE(platform::Stat(dir / "drive")) << "the missing folder was made again";
}

}  // namespace
}  // namespace cvn::folder
