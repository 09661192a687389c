// SPDX-License-Identifier: LicenseRef-proprietary
#include "base/quote.h"

#include <cstdint>
#include <cstdio>

#include "base/utf8.h"

namespace cvn {
namespace {

// Quote walks the text by decoded code point, and AppendHex writes the zero-padded numeric escapes
// for what has no short form. Printable text is copied through with its original bytes.
void AppendHex(std::string& out, const char* prefix, uint32_t value, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%s%0*x", prefix, digits, value);
  out += buf;
}

}  // namespace

std::string Quote(std::string_view text) {
  std::string out = "\"";
  size_t i = 0;
  while (i < text.size()) {
    auto [rune, width] = DecodeRune(text.substr(i));
    if (rune < 0) {  // an invalid byte
      // Going through unsigned char keeps a byte such as 0xff from being sign-extended to
      // ffffffff.
      AppendHex(out, "\\x", static_cast<unsigned char>(text[i]), 2);
      i += 1;
      continue;
    }
    switch (rune) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        // The control characters with short escapes are handled above; the rest get two digits, so
        // 0x01 becomes \x01.
        if (rune < 0x20 || rune == 0x7f) {
          AppendHex(out, "\\x", static_cast<uint32_t>(rune), 2);
        } else if (rune >= 0x80 && rune <= 0x9f) {
          AppendHex(out, "\\u", static_cast<uint32_t>(rune), 4);
        } else {
          out.append(text.substr(i, width));
        }
    }
    i += width;
  }
  out += '"';
  return out;
}

}  // namespace cvn
