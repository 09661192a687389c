// SPDX-License-Identifier: LicenseRef-proprietary
// AES-256 in Galois/Counter Mode with the standard 12-byte nonce and 16-byte
// tag: what seals the Browser mode's bodies and the phone's scan list. Sealed
// bytes are the nonce, then the ciphertext, then the tag.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace cvn::protocol {

inline constexpr size_t kGCMKeySize = 32;
inline constexpr size_t kGCMNonceSize = 12;
inline constexpr size_t kGCMTagSize = 16;

class GCM {
 public:
  // A cipher under key; a key of any size but 32 bytes fails.
  static Result<GCM> New(std::string_view key);

  // Seals under a fresh nonce from the system's secure random source.
  Result<std::string> Seal(std::string_view plain, std::string_view ad) const;
  // Seals under the given 12-byte nonce; only for a sealer that must repeat
  // itself exactly (tests, the phone simulator's faults).
  Result<std::string> SealWith(std::string_view nonce, std::string_view plain,
                               std::string_view ad) const;
  // Seals in place under a fresh nonce: buffer holds room for the nonce, the
  // plaintext, then room for the tag, and ends as the sealed bytes. A large
  // body is sealed where it was read, without a copy.
  Status SealInPlace(std::span<char> buffer, std::string_view ad) const;
  // The plaintext; a changed byte anywhere, other associated data or another
  // key fails. Shorter than nonce and tag: "sealed message too short".
  Result<std::string> Open(std::string_view sealed, std::string_view ad) const;

 private:
  explicit GCM(std::string key) : key_(std::move(key)) {}
  std::string key_;
};

}  // namespace cvn::protocol
