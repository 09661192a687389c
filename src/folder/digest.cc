// SPDX-License-Identifier: LicenseRef-proprietary
#include "folder/digest.h"

#include "base/hex.h"

namespace cvn::folder {

// Converts a digest to and from hexadecimal text, keeping an unset digest apart from one whose
// bytes are all zero.
std::string Digest::Hex() const {
  if (!Set) return "";
  return cvn::Hex(Bytes);
}

std::optional<Digest> Digest::FromHex(std::string_view text) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  if (text.size() != 64) return std::nullopt;
  Digest d;
  for (size_t i = 0; i < 32; i++) {
    int hi = nibble(text[2 * i]), lo = nibble(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // The first digit fills the high half: "a3" gives 10 << 4 | 3, which is 163.
    d.Bytes[i] = static_cast<unsigned char>(hi << 4 | lo);
  }
  d.Set = true;
  return d;
}

}  // namespace cvn::folder
