// SPDX-License-Identifier: LicenseRef-proprietary
// Files dropped on the window: one folder dropped on a window without a
// Computer folder becomes it; every other drop is left to the page.
#include <gtest/gtest.h>

#include "folder/config.h"
#include "testing/temp_dir.h"
#include "window/shell.h"

namespace cvn::window {
namespace {

TEST(Drop, OnlyOneFolderOnAWindowWithoutAComputerFolderIsTakenHere) {
  struct Case {
    const char* what;
    bool folderSet;                  // a Computer folder is set before the drop
    std::vector<std::string> paths;  // relative to the work folder
    bool handled;
    std::string folderAfter;  // relative; empty: no Computer folder
  };
  const Case cases[] = {
      {"one folder", false, {"Photos"}, true, "Photos"},
      {"two folders", false, {"Photos", "Other"}, false, ""},
      {"a file", false, {"a.jpg"}, false, ""},
      {"a path that is gone", false, {"gone"}, false, ""},
      {"nothing", false, {}, false, ""},
      {"one folder with a Computer folder set", true, {"Other"}, false, "Photos"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir home, work;
    work.Write("Photos/x.jpg", "x");
    work.Write("Other/y.jpg", "y");
    work.Write("a.jpg", "a");
    auto app = New();
    app->Home = home.path();
    app->Devices = [] { return Devices{}; };
    if (c.folderSet) {
      ASSERT_TRUE(app->SetFolder(work / "Photos"));
    }
    Shell shell(app, NoWindow());
    std::vector<std::string> paths;
    for (const auto& p : c.paths)
      paths.push_back(work / p);
    EXPECT_EQ(shell.Dropped(paths), c.handled);
    auto cfg = folder::LoadConfig(home.path()).value();
    EXPECT_EQ(cfg.Folder, c.folderAfter.empty() ? "" : work / c.folderAfter);
  }
}

}  // namespace
}  // namespace cvn::window
