// SPDX-License-Identifier: LicenseRef-proprietary
#include "base/quote.h"

#include <gtest/gtest.h>

namespace cvn {
namespace {

// Checks that Quote puts text in double quotes and escapes what would be unreadable or ambiguous
// inside them, leaving printable text as it is.
TEST(Quote, EscapesLikeGo) {
  struct Case {
    std::string in, want;
  };
  // The row with the zero byte passes its length, 5, because the literal would otherwise end at
  // that byte and lose the x.
  const Case cases[] = {
      {"", R"("")"},
      {"plain name.jpg", R"("plain name.jpg")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"back\\slash", R"("back\\slash")"},
      {"tab\tnew\nline", R"("tab\tnew\nline")"},
      {std::string("nul\0x", 5), R"("nul\x00x")"},
      {"\x7f", R"("\x7f")"},
      {"\xc2\x85", R"("\u0085")"},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"bad\xff", R"("bad\xff")"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Quote(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace cvn
