// The key, sealing and opening of Browser-mode bodies.
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <memory>

#include "base/try.h"
#include "links/wifi/wifi.h"

namespace cvn::links::wifi {
namespace {

constexpr int kNonce = 12;
constexpr int kTag = 16;

using Ctx = std::unique_ptr<EVP_CIPHER_CTX, void (*)(EVP_CIPHER_CTX*)>;

unsigned char* bytes(std::string& s) {
  return reinterpret_cast<unsigned char*>(s.data());
}
const unsigned char* bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

Result<std::string> nfc(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return Fail(std::string("normalise the secret: ") + u_errorName(status));
  icu::UnicodeString in = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  icu::UnicodeString out = n->normalize(in, status);
  if (U_FAILURE(status)) return Fail(std::string("normalise the secret: ") + u_errorName(status));
  std::string utf8;
  out.toUTF8String(utf8);
  return utf8;
}

}  // namespace

Result<std::string> Key(std::string_view code, std::string_view secret, std::string_view salt) {
  std::string password(code);
  password.push_back('\0');
  password += TRY(nfc(secret));
  std::string key(32, '\0');
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), bytes(salt),
                        static_cast<int>(salt.size()), kIterations, EVP_sha256(),
                        static_cast<int>(key.size()), bytes(key)) != 1) {
    return Fail("derive the key: PBKDF2 failed");
  }
  return key;
}

Result<std::string> Seal(std::string_view key, std::string_view plain, std::string_view ad) {
  if (key.size() != 32) return Fail("seal: the key is not 32 bytes");
  std::string out(kNonce + plain.size() + kTag, '\0');
  if (RAND_bytes(bytes(out), kNonce) != 1) return Fail("seal: no random nonce");
  Ctx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int n = 0;
  if (!ctx ||
      EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytes(key), bytes(out)) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &n, bytes(ad), static_cast<int>(ad.size())) != 1 ||
      EVP_EncryptUpdate(ctx.get(), bytes(out) + kNonce, &n, bytes(plain),
                        static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), bytes(out) + kNonce + n, &n) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTag,
                          bytes(out) + kNonce + plain.size()) != 1) {
    return Fail("seal: AES-GCM failed");
  }
  return out;
}

Result<std::string> Open(std::string_view key, std::string_view sealed, std::string_view ad) {
  if (sealed.size() < kNonce + kTag) return Fail("sealed message too short");
  if (key.size() != 32) return Fail("open: the key is not 32 bytes");
  size_t textLen = sealed.size() - kNonce - kTag;
  std::string out(textLen, '\0');
  std::string tag(sealed.substr(kNonce + textLen));
  Ctx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int n = 0;
  if (!ctx ||
      EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytes(key), bytes(sealed)) != 1 ||
      EVP_DecryptUpdate(ctx.get(), nullptr, &n, bytes(ad), static_cast<int>(ad.size())) != 1 ||
      EVP_DecryptUpdate(ctx.get(), bytes(out), &n, bytes(sealed) + kNonce,
                        static_cast<int>(textLen)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTag, bytes(tag)) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), bytes(out) + n, &n) != 1) {
    return Fail("message authentication failed");
  }
  return out;
}

std::string AssociatedData(std::string_view fullPath, std::string_view sessionId) {
  std::string ad(kProtocolLabel);
  ad += fullPath;
  ad += '|';
  ad += sessionId;
  return ad;
}

}  // namespace cvn::links::wifi
