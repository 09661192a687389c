#include "base/path.h"

#include <gtest/gtest.h>

namespace cvn::path {
namespace {

TEST(Path, CleanIsLexical) {
  struct Case {
    const char* in;
    const char* want;
  };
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
}

}  // namespace
}  // namespace cvn::path
