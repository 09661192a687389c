// SPDX-License-Identifier: LicenseRef-proprietary
#include "protocol/gcm.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>
#include <memory>

#include "platform/memory.h"

namespace cvn::protocol {
namespace {

using Ctx = std::unique_ptr<EVP_CIPHER_CTX, void (*)(EVP_CIPHER_CTX*)>;

// Gives EVP a place to write; the string must already have its full size, because EVP does not
// grow it.
unsigned char* bytes(std::string& s) {
  return reinterpret_cast<unsigned char*>(s.data());
}
const unsigned char* bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// EVP takes int lengths: a scan list may come near 300 MiB, so long texts go
// through in pieces well below INT_MAX.
constexpr size_t kPiece = size_t{1} << 30;

// Feeds in to one EVP update call per piece: update(offset, length) says whether it worked.
template <typename Update>
bool each(std::string_view in, Update update) {
  // A text of 2.5 GiB goes through as pieces of 1, 1 and 0.5 GiB. Empty input makes no call and
  // counts as success.
  for (size_t at = 0; at < in.size(); at += kPiece) {
    if (!update(at, static_cast<int>(std::min(kPiece, in.size() - at)))) return false;
  }
  return true;
}

// Seals plain under nonce into text (which may be plain itself), then the tag.
bool sealInto(std::string_view key, const unsigned char* nonce, std::string_view plain,
              unsigned char* text, std::string_view ad) {
  Ctx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int n = 0;
  auto aad = [&](size_t at, int len) {
    // A null output pointer tells EVP that these bytes are associated data: covered by the tag,
    // but not encrypted.
    return EVP_EncryptUpdate(ctx.get(), nullptr, &n, bytes(ad) + at, len) == 1;
  };
  auto update = [&](size_t at, int len) {
    // GCM output is as long as its input, so one offset serves both sides and n need not be added
    // up.
    return EVP_EncryptUpdate(ctx.get(), text + at, &n, bytes(plain) + at, len) == 1;
  };
  // The chain fixes the order and stops at the first failure: context, key and nonce, associated
  // data, text, final, tag. Associated data has to precede the text, and the tag exists only after
  // the final call.
  return ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytes(key), nonce) == 1 &&
         each(ad, aad) && each(plain, update) &&
         EVP_EncryptFinal_ex(ctx.get(), text + plain.size(), &n) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kGCMTagSize),
                             text + plain.size()) == 1;
}

bool freshNonce(unsigned char* nonce) {
  // A nonce must not repeat under one key, or GCM loses both secrecy and authenticity; hence
  // random bytes for each seal.
  return RAND_bytes(nonce, static_cast<int>(kGCMNonceSize)) == 1;
}

}  // namespace

Result<GCM> GCM::New(std::string_view key) {
  // EVP reads 32 key bytes from a bare pointer, so a shorter key would be read past its end.
  if (key.size() != kGCMKeySize) return Fail("the key is not 32 bytes");
  return GCM(std::string(key));
}

Result<std::string> GCM::Seal(std::string_view plain, std::string_view ad) const {
  std::string nonce(kGCMNonceSize, '\0');
  if (!freshNonce(bytes(nonce))) return Fail("no random nonce");
  return SealWith(nonce, plain, ad);
}

Result<std::string> GCM::SealWith(std::string_view nonce, std::string_view plain,
                                  std::string_view ad) const {
  // EVP takes the nonce as a bare pointer too and reads 12 bytes from it.
  if (nonce.size() != kGCMNonceSize) return Fail("the nonce is not 12 bytes");
  // A 5-byte plaintext gives 33 bytes: nonce at 0, ciphertext at 12, tag at 17.
  std::string out = platform::UnwrittenString(kGCMNonceSize + plain.size() + kGCMTagSize);
  std::copy(nonce.begin(), nonce.end(), out.begin());
  if (!sealInto(key_, bytes(out), plain, bytes(out) + kGCMNonceSize, ad)) {
    return Fail("AES-GCM failed");
  }
  return out;
}

Status GCM::SealInPlace(std::span<char> buffer, std::string_view ad) const {
  // Also keeps the subtraction below from wrapping. Exactly 28 bytes is allowed and seals an empty
  // plaintext.
  if (buffer.size() < kGCMNonceSize + kGCMTagSize) return Fail("no room for nonce and tag");
  auto* nonce = reinterpret_cast<unsigned char*>(buffer.data());
  unsigned char* text = nonce + kGCMNonceSize;
  // plain and text are the same bytes; EVP allows this because input and output overlap exactly.
  const std::string_view plain(buffer.data() + kGCMNonceSize,
                               buffer.size() - kGCMNonceSize - kGCMTagSize);
  if (!freshNonce(nonce)) return Fail("no random nonce");
  // After a failure here the buffer may be partly encrypted, so the caller cannot count on its
  // plaintext.
  if (!sealInto(key_, nonce, plain, text, ad)) return Fail("AES-GCM failed");
  return {};
}

Result<std::string> GCM::Open(std::string_view sealed, std::string_view ad) const {
  // The lengths below are unsigned and would wrap for anything under 28 bytes.
  if (sealed.size() < kGCMNonceSize + kGCMTagSize) return Fail("sealed message too short");
  const std::string_view nonce = sealed.substr(0, kGCMNonceSize);
  const std::string_view text =
      sealed.substr(kGCMNonceSize, sealed.size() - kGCMNonceSize - kGCMTagSize);
  // Copied because the EVP control call takes a pointer to writable memory.
  std::string tag(sealed.substr(sealed.size() - kGCMTagSize));
  std::string out = platform::UnwrittenString(text.size());
  Ctx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int n = 0;
  auto aad = [&](size_t at, int len) {
    return EVP_DecryptUpdate(ctx.get(), nullptr, &n, bytes(ad) + at, len) == 1;
  };
  auto update = [&](size_t at, int len) {
    return EVP_DecryptUpdate(ctx.get(), bytes(out) + at, &n, bytes(text) + at, len) == 1;
  };
  // The tag must be set before the final call, which does the comparison. Until then the decrypted
  // bytes in out are unverified, and they leave this method only when that call succeeds.
  if (!ctx ||
      EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytes(key_), bytes(nonce)) != 1 ||
      !each(ad, aad) || !each(text, update) ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kGCMTagSize),
                          bytes(tag)) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), bytes(out) + text.size(), &n) != 1) {
    // One message for every cause, so a wrong key and altered bytes look the same to the caller.
    return Fail("message authentication failed");
  }
  return out;
}

}  // namespace cvn::protocol
