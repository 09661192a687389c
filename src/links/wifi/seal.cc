// SPDX-License-Identifier: LicenseRef-proprietary
// The key, sealing and opening of Browser-mode bodies.
#include <openssl/evp.h>

#include "base/fold.h"
#include "base/try.h"
#include "links/wifi/wifi.h"
#include "protocol/gcm.h"

namespace cvn::links::wifi {
namespace {

// Derives a session's key and seals or opens bodies with it, building a GCM object from the key
// for each call. The associated data binds a body to its request path and session: opening needs
// the same string that sealing used.
unsigned char* bytes(std::string& s) {
  return reinterpret_cast<unsigned char*>(s.data());
}
const unsigned char* bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

}  // namespace

Result<std::string> Key(std::string_view code, std::string_view secret, std::string_view salt) {
  std::string password(code);
  // The zero byte marks where the code ends: without it, "12" with "3" and "1" with "23" would
  // give the same password.
  password.push_back('\0');
  password += TRY(NormalizeNFC(secret));
  std::string key(32, '\0');
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), bytes(salt),
                        static_cast<int>(salt.size()), kIterations, EVP_sha256(),
                        static_cast<int>(key.size()), bytes(key)) != 1) {
    return Fail("derive the key: PBKDF2 failed");
  }
  return key;
}

Result<std::string> Seal(std::string_view key, std::string_view plain, std::string_view ad) {
  auto gcm = TRY_WRAP(protocol::GCM::New(key), "seal");
  return TRY_WRAP(gcm.Seal(plain, ad), "seal");
}

Status SealInPlace(std::string_view key, std::span<char> buffer, std::string_view ad) {
  auto gcm = TRY_WRAP(protocol::GCM::New(key), "seal");
  TRY_WRAP(gcm.SealInPlace(buffer, ad), "seal");
  return {};
}

Result<std::string> Open(std::string_view key, std::string_view sealed, std::string_view ad) {
  // An empty plaintext seals to nonce and tag alone, 12 + 16 = 28 bytes, so 28 passes and 27
  // fails.
  if (sealed.size() < protocol::kGCMNonceSize + protocol::kGCMTagSize) {
    return Fail("sealed message too short");
  }
  auto gcm = TRY_WRAP(protocol::GCM::New(key), "open");
  return gcm.Open(sealed, ad);
}

std::string AssociatedData(std::string_view fullPath, std::string_view sessionId) {
  std::string ad(kProtocolLabel);
  ad += fullPath;
  ad += '|';
  ad += sessionId;
  return ad;
}

}  // namespace cvn::links::wifi
