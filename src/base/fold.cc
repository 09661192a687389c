// SPDX-License-Identifier: LicenseRef-proprietary
#include "base/fold.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "base/utf8.h"

namespace cvn {

// Folds text one code point at a time: decode, map to a single folded code point, encode again. A
// byte that does not decode is copied, and the scan resumes at the very next byte.
std::string FoldCase(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    auto [rune, width] = DecodeRune(text.substr(i));
    if (rune < 0) {
      out += text[i];
      i += 1;
      continue;
    }
    UChar32 folded = u_foldCase(rune, U_FOLD_CASE_DEFAULT);
    char buf[4];
    int32_t len = 0;
    // Unchecked append: four bytes hold any code point.
    U8_APPEND_UNSAFE(buf, len, folded);
    out.append(buf, static_cast<size_t>(len));
    i += width;
  }
  return out;
}

}  // namespace cvn
