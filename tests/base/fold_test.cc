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

TEST(LettersAndDigitsLowered, KeepsOnlyLettersAndDigitsInLowerCase) {
  struct Case {
    const char* text;
    const char* want;
  };
  const Case cases[] = {
      {"Pixel 7", "pixel7"},
      {"PIXEL-7", "pixel7"},
      {"iPhone 15 Pro (A3102)", "iphone15proa3102"},
      {"Ñandú_1", "ñandú1"},
      {"กา 9", "กา9"},  // Thai letters
      {"--  ..", ""},
      {"", ""},
      {"a\xff"
       "b",
       "ab"},  // invalid bytes are left out
  };
  for (const auto& c : cases)
    EXPECT_EQ(LettersAndDigitsLowered(c.text), c.want) << c.text;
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

// A secret typed as decomposed or precomposed text derives one key on
// every system: the same NFC from ICU on Linux and the system's tables on Windows.
TEST(NormalizeNFC, ComposesAsUnicodeSays) {
  struct Case {
    const char* what;
    std::string in, want;
  } const cases[] = {
      {"plain ASCII", "correct horse", "correct horse"},
      {"empty", "", ""},
      {"e and a combining acute", "cafe\xcc\x81", "caf\xc3\xa9"},
      {"already composed", "caf\xc3\xa9", "caf\xc3\xa9"},
      {"Hangul jamo", "\xe1\x84\x80\xe1\x85\xa1", "\xea\xb0\x80"},  // ᄀ + ᅡ = 가
      {"Thai stays as typed", "\xe0\xb8\x81\xe0\xb9\x88", "\xe0\xb8\x81\xe0\xb9\x88"},
      {"the Angstrom sign", "\xe2\x84\xab", "\xc3\x85"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = NormalizeNFC(c.in);
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(*got, c.want);
  }
}

}  // namespace
}  // namespace cvn
