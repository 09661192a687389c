// SPDX-License-Identifier: LicenseRef-proprietary
#include "base/hex.h"

namespace cvn {

// Writes each byte as two digits, high half first: 0x2f gives 2 and 15, so "2f"; no bytes give "".
std::string Hex(std::span<const unsigned char> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(bytes.size() * 2, '0');
  for (size_t i = 0; i < bytes.size(); i++) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 15];
  }
  return out;
}

}  // namespace cvn
