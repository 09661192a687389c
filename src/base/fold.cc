// SPDX-License-Identifier: LicenseRef-proprietary
#include "base/fold.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "base/utf8.h"

namespace cvn {

// Folds, filters and normalises UTF-8 text through ICU, each function building a new string and
// sharing no state. FoldCase walks the text one code point at a time and copies a byte it can't
// decode through unchanged, so names differing only in such bytes stay different. The other two
// drop or replace those bytes instead.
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
    // This macro checks no bounds; four bytes are enough because no code point takes more in
    // UTF-8.
    U8_APPEND_UNSAFE(buf, len, folded);
    out.append(buf, static_cast<size_t>(len));
    i += width;
  }
  return out;
}

std::string LettersAndDigitsLowered(std::string_view text) {
  std::string out;
  int32_t i = 0, n = static_cast<int32_t>(text.size());
  while (i < n) {
    UChar32 c;
    U8_NEXT(text.data(), i, n, c);  // NOLINT(bugprone-inc-dec-in-conditions): inside ICU's macro
    // U8_NEXT has already moved i on, so skipping here can't stall the loop; c is negative for an
    // ill-formed sequence.
    if (c < 0 || !u_isalnum(c)) continue;
    c = u_tolower(c);
    char buf[4];
    int32_t len = 0;
    UBool bad = false;
    U8_APPEND(buf, len, 4, c, bad);
    if (!bad) out.append(buf, static_cast<size_t>(len));
  }
  return out;
}

Result<std::string> NormalizeNFC(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return Fail(std::string("normalise: ") + u_errorName(status));
  icu::UnicodeString in = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  icu::UnicodeString out = n->normalize(in, status);
  if (U_FAILURE(status)) return Fail(std::string("normalise: ") + u_errorName(status));
  std::string utf8;
  out.toUTF8String(utf8);
  return utf8;
}

}  // namespace cvn
