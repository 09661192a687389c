// SPDX-License-Identifier: LicenseRef-proprietary
#include "base/utf8.h"

namespace cvn {

// DecodeRune reads one code point from the front of text and returns it with its width. Failure is
// rune -1 with width 1, so a caller can step over one bad byte; only empty input gives width 0.
// ValidUTF8 repeats it to the end.
std::pair<int, size_t> DecodeRune(std::string_view text) {
  if (text.empty()) return {-1, 0};
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char b0 = byte(0);
  if (b0 < 0x80) return {b0, 1};
  size_t width;
  int rune;
  int min;
  // 0xc0 and 0xc1 could only begin overlong forms.
  if (b0 >= 0xc2 && b0 <= 0xdf) {
    width = 2, rune = b0 & 0x1f, min = 0x80;
  } else if (b0 >= 0xe0 && b0 <= 0xef) {
    width = 3, rune = b0 & 0x0f, min = 0x800;
  } else if (b0 >= 0xf0 && b0 <= 0xf4) {
    width = 4, rune = b0 & 0x07, min = 0x10000;
  } else {
    return {-1, 1};
  }
  if (text.size() < width) return {-1, 1};
  for (size_t i = 1; i < width; i++) {
    if ((byte(i) & 0xc0) != 0x80) return {-1, 1};
    // c3 a9: 3 shifted by six, plus 0x29, gives 0xe9.
    rune = (rune << 6) | (byte(i) & 0x3f);
  }
  // Rejects overlong forms (e0 80 80 gives 0, below 0x800), surrogates and values past the Unicode
  // range.
  if (rune < min || rune > 0x10ffff || (rune >= 0xd800 && rune <= 0xdfff)) return {-1, 1};
  return {rune, width};
}

bool ValidUTF8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    auto [rune, width] = DecodeRune(text.substr(i));
    if (rune < 0) return false;
    i += width;
  }
  return true;
}

}  // namespace cvn
