// SPDX-License-Identifier: LicenseRef-proprietary
// A SHA-256 digest kept as its 32 bytes: a tree of a million files holds two
// of them per file (the file and its ledger record), and the 64-character text
// would cost three times the room. Written and read as lower-case hexadecimal.
#pragma once

#include <array>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace cvn::folder {

struct Digest {
  std::array<unsigned char, 32> Bytes{};
  bool Set = false;  // false: not known (the text form is "")

  bool Empty() const { return !Set; }
  // 64 lower-case hexadecimal characters, or "" when not set.
  std::string Hex() const;
  // A digest from 64 hexadecimal characters (either case); none otherwise.
  static std::optional<Digest> FromHex(std::string_view text);
  bool operator==(const Digest&) const = default;
};

struct DigestHash {
  size_t operator()(const Digest& d) const {
    size_t h;
    std::memcpy(&h, d.Bytes.data(), sizeof h);  // the digest is uniform already
    return h;
  }
};

}  // namespace cvn::folder
