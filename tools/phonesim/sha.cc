// SPDX-License-Identifier: LicenseRef-proprietary
#include "phonesim/sha.h"

#include <openssl/evp.h>

#include <cstdlib>
#include <vector>

#include "base/hex.h"
#include "base/scratch.h"

namespace cvn::phonesim {

struct Sha256::Ctx {
  EVP_MD_CTX* md = nullptr;
};

Sha256::Sha256() : ctx_(std::make_unique<Ctx>()) {
  ctx_->md = EVP_MD_CTX_new();
  // Without a digest context nothing can be checked; that is not recoverable.
  if (ctx_->md == nullptr || EVP_DigestInit_ex(ctx_->md, EVP_sha256(), nullptr) != 1) std::abort();
}

Sha256::~Sha256() {
  EVP_MD_CTX_free(ctx_->md);
}

void Sha256::Update(std::string_view data) {
  if (EVP_DigestUpdate(ctx_->md, data.data(), data.size()) != 1) std::abort();
}

std::string Sha256::Hex() {
  unsigned char sum[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx_->md, sum, &len) != 1) std::abort();
  return cvn::Hex(std::span<const unsigned char>(sum, len));
}

std::string Sha256Of(std::string_view data) {
  Sha256 h;
  h.Update(data);
  return h.Hex();
}

std::expected<Digest, CopyError> HashCopy(Reader& r, Writer* w) {
  Sha256 h;
  Digest d;
  // Lent from a pool: a fresh mebibyte per file costs more in page faults
  // than hashing a small file.
  Scratch scratch(1 << 20);
  const std::span<char> buf = scratch.Span();
  for (;;) {
    auto n = r.Read(buf);
    if (!n) return std::unexpected(CopyError{true, std::move(n).error()});
    if (*n == 0) break;
    std::string_view piece(buf.data(), *n);
    h.Update(piece);
    if (w != nullptr) {
      if (auto ok = w->Write(piece); !ok) {
        return std::unexpected(CopyError{false, std::move(ok).error()});
      }
    }
    d.size += static_cast<int64_t>(*n);
  }
  d.sha256 = h.Hex();
  return d;
}

}  // namespace cvn::phonesim
