// SPDX-License-Identifier: LicenseRef-proprietary
#include "base/fold.h"

#include <gtest/gtest.h>

#include "base/utf8.h"

namespace cvn {
namespace {

// Checks two text helpers: case folding, which gives names that differ only by case the same form,
// and the UTF-8 validity test.
TEST(FoldCase, NamesThatDifferByCaseOnlyFoldAlike) {
  EXPECT_EQ(FoldCase("Photo.JPG"), FoldCase("photo.jpg"));
  EXPECT_EQ(FoldCase("\xc3\x89t\xc3\xa9"), FoldCase("\xc3\xa9T\xc3\x89"));  // Été / éTÉ
  EXPECT_EQ(FoldCase("\xce\xa3"), FoldCase("\xcf\x83"));                    // Σ / σ
  EXPECT_NE(FoldCase("a"), FoldCase("b"));
  EXPECT_EQ(FoldCase("x\xff"), "x\xff");  // invalid bytes stay
}

TEST(Utf8, RejectsMalformedSequences) {
  struct Case {
    std::string text;
    bool valid;
  };
  // The refused rows each break a different rule: a lead byte without its continuation, an
  // overlong form, a surrogate, a value above U+10FFFF and a byte that UTF-8 never uses.
  const Case cases[] = {
      {"plain", true},     {"\xc3\xa9", true},      {"\xf0\x9f\x98\x80", true},  {"\xc3", false},
      {"\xc0\xaf", false}, {"\xed\xa0\x80", false}, {"\xf4\x90\x80\x80", false}, {"\xff", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ValidUTF8(c.text), c.valid) << c.text;
}

}  // namespace
}  // namespace cvn
