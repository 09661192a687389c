// SPDX-License-Identifier: LicenseRef-proprietary
// SHA-256 of a byte stream, as 64 lower-case hexadecimal characters.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/io.h"

namespace cvn::phonesim {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Update(std::string_view data);
  // The digest of everything given so far; the hasher is spent afterwards.
  std::string Hex();

 private:
  struct Ctx;
  std::unique_ptr<Ctx> ctx_;
};

std::string Sha256Of(std::string_view data);

struct Digest {
  int64_t size = 0;
  std::string sha256;
};
// Reads r to its end, hashing on the way and copying into w when given. The
// error says which side failed, so callers can tell a local fault from a bad source.
std::expected<Digest, CopyError> HashCopy(Reader& r, Writer* w);

}  // namespace cvn::phonesim
