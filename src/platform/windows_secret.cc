// SPDX-License-Identifier: LicenseRef-proprietary
// The stored secret under DPAPI: only this user, on this computer, reads it.
#include "platform/windows_text.h"  // first: windows.h
// After windows.h:
#include <dpapi.h>
#include <wincrypt.h>

#include <cerrno>

#include "platform/platform.h"

namespace cvn::platform {
namespace {

// Turns a secret into printable text for storage and back. SealSecret has DPAPI encrypt the bytes
// and writes this prefix followed by the blob in base64; UnsealSecret knows a sealed value by the
// prefix and undoes the steps in reverse. Both forbid DPAPI to show a prompt, so a call that would
// need one fails instead.
constexpr std::string_view kSealed = "dpapi:";

std::string base64(const BYTE* data, DWORD n) {
  DWORD len = 0;
  DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
  // The sizing call counts the closing zero, the second call does not, hence the resize below.
  CryptBinaryToStringA(data, n, flags, nullptr, &len);
  std::string out(len, '\0');
  if (!CryptBinaryToStringA(data, n, flags, out.data(), &len)) return "";
  out.resize(len);
  while (!out.empty() && out.back() == '\0')
    out.pop_back();
  return out;
}

}  // namespace

Result<std::string> SealSecret(const std::string& secret) {
  DATA_BLOB in{static_cast<DWORD>(secret.size()),
               reinterpret_cast<BYTE*>(const_cast<char*>(secret.data()))};
  DATA_BLOB out{};
  if (!CryptProtectData(&in, L"Ondrel", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                        &out)) {
    return Fail(win::SysErr("protect", "secret"));
  }
  std::string sealed = std::string(kSealed) + base64(out.pbData, out.cbData);
  // DPAPI allocates the output blob itself and leaves it to the caller to free with LocalFree.
  LocalFree(out.pbData);
  return sealed;
}

Result<std::string> UnsealSecret(const std::string& stored) {
  // A value without the prefix counts as never sealed and comes back unchanged.
  if (!stored.starts_with(kSealed)) return stored;
  std::string text = stored.substr(kSealed.size());
  DWORD n = 0;
  if (!CryptStringToBinaryA(text.c_str(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64,
                            nullptr, &n, nullptr, nullptr)) {
    return Fail(win::ErrnoErr("unprotect", "secret", EINVAL));
  }
  std::string blob(n, '\0');
  CryptStringToBinaryA(text.c_str(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64,
                       reinterpret_cast<BYTE*>(blob.data()), &n, nullptr, nullptr);
  DATA_BLOB in{n, reinterpret_cast<BYTE*>(blob.data())};
  DATA_BLOB out{};
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                          &out)) {
    return Fail(win::SysErr("unprotect", "secret"));
  }
  std::string secret(reinterpret_cast<char*>(out.pbData), out.cbData);
  // Wiped before it is freed, so the plain secret does not linger in released heap memory.
  SecureZeroMemory(out.pbData, out.cbData);
  LocalFree(out.pbData);
  return secret;
}

}  // namespace cvn::platform
