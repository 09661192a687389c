// SPDX-License-Identifier: LicenseRef-proprietary
#include "base/path.h"

#include <gtest/gtest.h>

namespace cvn::path {
namespace {

// Checks the path helpers as plain text functions: the paths in the cases are never created on
// disk.
TEST(Path, CleanIsLexical) {
  struct Case {
    const char* in;
    const char* want;
  };
  // In "a/../.." the first ".." cancels "a" and the second has nothing left to cancel, so it
  // stays. Below "/" there is no parent, so "/../a" becomes "/a".
  const Case cases[] = {
      {"", "."},           {".", "."},
      {"a//b", "a/b"},     {"a/./b/", "a/b"},
      {"a/b/../c", "a/c"}, {"../a", "../a"},
      {"a/../..", ".."},   {"/../a", "/a"},
      {"/", "/"},          {"a/b/../../..", ".."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Clean(c.in), c.want) << c.in;
}

TEST(Path, JoinBaseDir) {
  EXPECT_EQ(Join("/r", "a/b"), "/r/a/b");
  EXPECT_EQ(Join("/r", ""), "/r");
  EXPECT_EQ(Base("a/b.txt"), "b.txt");
  EXPECT_EQ(Base("b"), "b");
  EXPECT_EQ(Dir("a/b.txt"), "a");
  EXPECT_EQ(Dir("b.txt"), ".");
  EXPECT_EQ(Dir("/b"), "/");
  // An empty folder adds no slash, which would turn the relative path into an absolute one.
  EXPECT_EQ(JoinRel("", "a.jpg"), "a.jpg");
  EXPECT_EQ(JoinRel("Trip/Day 1", "a.jpg"), "Trip/Day 1/a.jpg");
}

TEST(Path, WithinComparesWholeElements) {
  struct Case {
    const char *base, *inner;
    bool within;
  };
  // "/a/bc" begins with the text "/a/b" but is a sibling of it, so a bare prefix comparison would
  // wrongly accept it.
  const Case cases[] = {
      {"/a/b", "/a/b", true},    {"/a/b", "/a/b/c", true}, {"/a/b", "/a/bc", false},
      {"/a/b", "/a", false},     {"/", "/a", true},        {"/a", "a", false},
      {"/a/b/", "/a/b/c", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Within(c.base, c.inner), c.within) << c.base << " " << c.inner;
}

}  // namespace
}  // namespace cvn::path
