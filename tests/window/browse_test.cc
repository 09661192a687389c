// SPDX-License-Identifier: LicenseRef-proprietary
// The listing behind the page's own folder browser: folders only for a folder
// choice, files on request, hidden entries on request, links as what they
// lead to, the home folder where nothing is named.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "base/error.h"
#include "testing/temp_dir.h"
#include "window/browse.h"

namespace cvn::window {
namespace {

// The trailing "/" folds the Dir flag into the name, so one comparison of string lists checks
// names, kinds and order together.
std::vector<std::string> Names(const Browse& b) {
  std::vector<std::string> out;
  for (const auto& e : b.Entries)
    out.push_back(e.Name + (e.Dir ? "/" : ""));
  return out;
}

TEST(ListFolder, ListsWhatTheChoiceAsksFor) {
  testing::TempDir dir;
  dir.Write("b.jpg", "12345");
  dir.Write("Trips/x.jpg", "x");
  dir.Write("a Family/y.jpg", "y");
  dir.Write(".cache/z", "z");
  dir.Write(".hidden.txt", "h");
  // Linked leads to a folder and is expected as one, "Linked/". Dangling leads to a name that is
  // never created and is in no expected list, not even the one for everything.
  std::filesystem::create_directory_symlink(dir / "Trips", dir / "Linked");
  std::filesystem::create_symlink(dir / "gone", dir / "Dangling");
  struct Case {
    const char* what;
    bool files, hidden;
    std::vector<std::string> names;
  };
  // Folders come before files, and each group is in byte order: "." sorts before capitals and
  // capitals before small letters, so "Trips/" precedes "a Family/" and ".hidden.txt" precedes
  // "b.jpg".
  const Case cases[] = {
      {"folders only", false, false, {"Linked/", "Trips/", "a Family/"}},
      {"folders and files", true, false, {"Linked/", "Trips/", "a Family/", "b.jpg"}},
      {"hidden folders too", false, true, {".cache/", "Linked/", "Trips/", "a Family/"}},
      {"everything",
       true,
       true,
       {".cache/", "Linked/", "Trips/", "a Family/", ".hidden.txt", "b.jpg"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The added "/./" must not show up in the result: Path has to equal the plain folder path.
    auto b = ListFolder(dir.path() + "/./", c.files, c.hidden);
    ASSERT_TRUE(b) << b.error().Text();
    EXPECT_EQ(b->Path, dir.path());
    EXPECT_EQ(b->Parent, std::filesystem::path(dir.path()).parent_path().string());
    EXPECT_EQ(Names(*b), c.names);
  }
  auto b = ListFolder(dir.path(), true, false);
  ASSERT_TRUE(b);
  // Files follow folders, so the last entry is b.jpg, whose content "12345" is five bytes.
  EXPECT_EQ(b->Entries.back().Size, 5);
}

TEST(ListFolder, StartsAtHomeAndStopsAtTheTop) {
  testing::TempDir home;
  home.Write("Pictures/a.jpg", "a");
  const char* old = std::getenv("HOME");
  // Copied before setenv, which may invalidate the pointer that getenv returned.
  std::string saved = old ? old : "";
  ASSERT_EQ(::setenv("HOME", home.path().c_str(), 1), 0);
  auto b = ListFolder("", false, false);
  // Both listings are taken before HOME is put back and before the first ASSERT on them, since a
  // failed ASSERT leaves the test at once and would skip the restore.
  auto top = ListFolder("/", false, false);
  ::setenv("HOME", saved.c_str(), 1);
  ASSERT_TRUE(b) << b.error().Text();
  EXPECT_EQ(b->Path, home.path());
  EXPECT_EQ(b->Home, home.path());
  EXPECT_EQ(b->Roots, (std::vector<std::string>{home.path(), "/"}));
  EXPECT_EQ(Names(*b), std::vector<std::string>{"Pictures/"});
  ASSERT_TRUE(top);
  EXPECT_EQ(top->Path, "/");
  // An empty Parent marks the top; std::filesystem's parent_path of "/" would give "/" again.
  EXPECT_EQ(top->Parent, "");
}

TEST(ListFolder, RefusesWhatIsNotAFolder) {
  testing::TempDir dir;
  dir.Write("a.jpg", "a");
  struct Case {
    const char* what;
    std::string path;
    const Sentinel* kind;
  };
  const Case cases[] = {
      {"a relative path", "Pictures", &ErrInvalid},
      {"a missing folder", dir / "gone", &ErrNotFound},
      {"a file", dir / "a.jpg", &ErrNotDir},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Files and hidden entries are both asked for, so a refusal can't come from a filter.
    auto b = ListFolder(c.path, true, true);
    ASSERT_FALSE(b);
    EXPECT_TRUE(Is(b.error(), *c.kind)) << b.error().Text();
    EXPECT_TRUE(b.error().Text().starts_with("list ")) << b.error().Text();
  }
}

}  // namespace
}  // namespace cvn::window
