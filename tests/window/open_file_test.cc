// SPDX-License-Identifier: LicenseRef-proprietary
// Opening a file of the Computer folder with its default program: only
// regular files inside the folder reach xdg-open (here a script on PATH that
// notes what it was given).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "folder/errors.h"
#include "platform/platform.h"
#include "testing/temp_dir.h"
#include "window/app.h"

namespace cvn::window {
namespace {

using namespace std::chrono_literals;

// Each test gets its own Computer folder, an outside folder that links lead to, and a fake
// xdg-open that is first on PATH.
class OpenFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // printf repeats its format for every argument, so the file gains one line per argument and
    // its line count shows how many were passed.
    bin.Write("xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" >>" + (bin / "opened") + "\n");
    ASSERT_EQ(::chmod((bin / "xdg-open").c_str(), 0755), 0);
    savedPath = platform::Getenv("PATH").value_or("");
    ::setenv("PATH", (bin.path() + ":/usr/bin:/bin").c_str(), 1);
    outside.Write("secret.jpg", "secret");
    computer.Write("a.jpg", "a");
    computer.Write("Trip/b c.png", "b");
    // Two ways out of the folder by symlink: link.jpg is itself a link to an outside file, while
    // outdir/secret.jpg is a regular file reached through a linked folder.
    ASSERT_EQ(::symlink((outside / "secret.jpg").c_str(), (computer / "link.jpg").c_str()), 0);
    ASSERT_EQ(::symlink(outside.path().c_str(), (computer / "outdir").c_str()), 0);
    // A pipe with an image's name: it lies inside the folder but isn't a regular file.
    ASSERT_EQ(::mkfifo((computer / "pipe.jpg").c_str(), 0644), 0);
    app = New();
    app->Home = home.path();
    app->Devices = [] { return Devices{}; };
  }
  void TearDown() override {
    ::setenv("PATH", savedPath.c_str(), 1);
    EXPECT_TRUE(app->Settle(10s));
  }
  // What xdg-open was given, waiting a little for it to run.
  std::string opened(size_t lines) {
    // Up to 500 rounds of 10 ms, about five seconds. On a timeout the caller gets whatever was
    // noted, so its comparison fails with the real content shown.
    for (int i = 0; i < 500; i++) {
      std::string got = bin.Has("opened") ? bin.Read("opened") : "";
      if (static_cast<size_t>(std::count(got.begin(), got.end(), '\n')) >= lines) return got;
      std::this_thread::sleep_for(10ms);
    }
    return bin.Has("opened") ? bin.Read("opened") : "";
  }

  // Members are destroyed in reverse order, so the fixture lets go of app before the folders are
  // removed.
  testing::TempDir home, computer, outside, bin;
  std::string savedPath;
  std::shared_ptr<App> app;
};

TEST_F(OpenFileTest, OnlyRegularFilesInsideTheFolderAreOpened) {
  auto early = app->OpenFile("a.jpg");
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().Text(), "no Computer folder yet");
  ASSERT_TRUE(app->SetFolder(computer.path()));

  // Some of these lead to a real file and are refused all the same: "Trip/../a.jpg" resolves to
  // a.jpg inside the folder. "a.jpg/x" treats a file as a folder, and the backslash in the last
  // one isn't taken as a separator.
  const char* refused[] = {
      "",
      ".",
      "..",
      "../secret.jpg",
      "/etc/passwd",
      "Trip",
      "Trip/",
      "link.jpg",
      "outdir/secret.jpg",
      "pipe.jpg",
      "none.jpg",
      "Trip/../a.jpg",
      ".cvn/folder.json",
      "a.jpg/x",
      "Trip\\b c.png",
  };
  for (const char* rel : refused) {
    SCOPED_TRACE(rel);
    auto ok = app->OpenFile(rel);
    ASSERT_FALSE(ok);
    EXPECT_EQ(ok.error().Text(),
              std::string("missing: ") + rel + " is not a file in the Computer folder");
    EXPECT_TRUE(Is(ok.error(), folder::ErrMissing));
  }
  ASSERT_TRUE(app->OpenFile("a.jpg"));
  // Exactly one line also proves that none of the refused paths reached the opener.
  EXPECT_EQ(opened(1), computer / "a.jpg\n");
  // One argument, the full path, spaces and all.
  ASSERT_TRUE(app->OpenFile("Trip/b c.png"));
  // A path split at its space would arrive as two arguments and leave three lines here.
  EXPECT_EQ(opened(2), computer / "a.jpg\n" + computer / "Trip/b c.png\n");
}

TEST_F(OpenFileTest, AMissingOpenerIsReported) {
  ASSERT_TRUE(app->SetFolder(computer.path()));
  ::setenv("PATH", home.path().c_str(), 1);  // no xdg-open anywhere
  // a.jpg is acceptable, as the test above shows, so this failure comes from starting the program.
  auto ok = app->OpenFile("a.jpg");
  ASSERT_FALSE(ok);
  EXPECT_EQ(ok.error().Text(), "start xdg-open: no such file or directory");
  EXPECT_TRUE(Is(ok.error(), ErrNotFound));
}

}  // namespace
}  // namespace cvn::window
