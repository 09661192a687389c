// SPDX-License-Identifier: LicenseRef-proprietary
#include "links/dir/dir.h"

#include <gtest/gtest.h>

#include <chrono>

#include "protocol/envelope.h"
#include "testing/temp_dir.h"

namespace cvn::links {
namespace {

// Checks the folder link from both ends: a test acts through link and looks at the disk through
// tmp, or plants files through tmp and reads them through link. Both work on one folder, fresh for
// each test, and tmp is declared first because link is built from its path. put goes through the
// link's own writer and returns the first failure, so one assertion covers creating, writing and
// closing.
class DirTest : public ::testing::Test {
 protected:
  Status put(const std::string& path, const std::string& content) {
    auto w = link.Create(path);
    if (!w) return Fail(std::move(w).error());
    if (auto ok = (*w)->Write(content); !ok) return ok;
    // The close counts too: an error reported only there still fails the put.
    return (*w)->Close();
  }

  cvn::testing::TempDir tmp;
  Dir link{tmp.path()};
};

TEST_F(DirTest, CreateMakesEveryMissingFolder) {
  ASSERT_TRUE(put("a/b/c.txt", "hi"));
  EXPECT_EQ(tmp.Read("a/b/c.txt"), "hi");
  ASSERT_TRUE(put("a/b/c.txt", "x"));  // truncates
  EXPECT_EQ(tmp.Read("a/b/c.txt"), "x");
}

TEST_F(DirTest, RemoveAllOfMissingPathSucceedsAndOfFolderTakesEverything) {
  EXPECT_TRUE(link.RemoveAll("nothing/here"));
  tmp.Write("batch/000001", "1");
  tmp.Write("batch/sub/000002", "2");
  ASSERT_TRUE(link.RemoveAll("batch"));
  EXPECT_FALSE(tmp.Has("batch"));
}

TEST_F(DirTest, RenameReplacesTheTarget) {
  tmp.Write("x", "old");
  tmp.Write("x.part", "new");
  ASSERT_TRUE(link.Rename("x.part", "x"));
  EXPECT_EQ(tmp.Read("x"), "new");
  EXPECT_FALSE(tmp.Has("x.part"));
  auto entries = link.List(".");
  ASSERT_TRUE(entries);
  // One entry is left, so the rename moved x.part over x and did not add a file beside it.
  ASSERT_EQ(entries->size(), 1u);
}

TEST_F(DirTest, OpenOfMissingFileFailsAtOnceWithNotFound) {
  auto start = std::chrono::steady_clock::now();
  auto r = link.Open("Sync/c/state.json");
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrNotFound));
  // 200 tries 1 ms apart would take at least 200 ms.
  EXPECT_LT(took, std::chrono::milliseconds(190));
}

TEST_F(DirTest, OpenReadsTheWholeFile) {
  tmp.Write("Sync/c/state.json", "content");
  auto r = link.Open("Sync/c/state.json");
  ASSERT_TRUE(r);
  auto text = ReadAll(**r);
  EXPECT_EQ(text.value_or(""), "content");
}

TEST_F(DirTest, ListOfMissingFolderIsNotFound) {
  auto entries = link.List("Sync/none");
  ASSERT_FALSE(entries);
  EXPECT_TRUE(Is(entries.error(), ErrNotFound));
  EXPECT_FALSE(Exists(link, "Sync/none/hello.json"));
}

TEST_F(DirTest, ListGivesSortedEntriesWithKindAndSize) {
  tmp.Write("b.txt", "12345");
  // Writing a/inner makes the folder a, the entry expected first. inner itself must not show: the
  // listing goes one level deep, hence three entries.
  tmp.Write("a/inner", "");
  tmp.Write("c", "");
  auto entries = link.List(".");
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 3u);
  EXPECT_EQ((*entries)[0].Name, "a");
  EXPECT_TRUE((*entries)[0].Dir);
  EXPECT_EQ((*entries)[1].Name, "b.txt");
  EXPECT_FALSE((*entries)[1].Dir);
  EXPECT_EQ((*entries)[1].Size, 5);
  EXPECT_EQ((*entries)[2].Name, "c");
}

TEST_F(DirTest, PathsAreCleanedAndStayInsideTheRoot) {
  ASSERT_TRUE(put("Sync//c/./x", "1"));
  EXPECT_EQ(tmp.Read("Sync/c/x"), "1");
  cvn::testing::TempDir inner;
  Dir nested(inner / "root");
  // The steps above the root are dropped, so the file lands at root/escape. The root lies one
  // level inside inner, which lets the last check see a file that got out by one level.
  auto w = nested.Create("../../escape");
  ASSERT_TRUE(w);
  (void)(*w)->Close();
  EXPECT_TRUE(inner.Has("root/escape"));
  EXPECT_FALSE(inner.Has("escape"));
}

}  // namespace
}  // namespace cvn::links
