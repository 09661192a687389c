// SPDX-License-Identifier: LicenseRef-proprietary
#include "protocol/envelope.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <chrono>
#include <thread>

#include "base/hex.h"
#include "base/path.h"

namespace cvn::protocol {
using namespace detail;

std::string Proof(const std::string& secret, const std::vector<std::string>& lines) {
  std::string text;
  // The line feed goes between lines only, never after the last; both sides must join alike, or
  // their proofs differ.
  for (size_t i = 0; i < lines.size(); i++) {
    if (i > 0) text += '\n';
    text += lines[i];
  }
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(text.data()), text.size(), mac, &len);
  // SHA-256 fills 32 bytes of the larger buffer, so len limits what is encoded.
  return Hex(std::span<const unsigned char>(mac, len));
}

bool VerifyProof(const std::string& secret, const std::vector<std::string>& lines,
                 const std::string& proof) {
  // An HMAC can be computed under an empty key too, so without this test a missing secret could
  // still match.
  if (secret.empty()) return false;
  std::string fresh = Proof(secret, lines);
  // Equal lengths keep proof[i] in range in the loop below.
  if (proof.size() != fresh.size()) return false;
  // Constant time: every byte is looked at, the total is tested once.
  unsigned char diff = 0;
  for (size_t i = 0; i < fresh.size(); i++) {
    // XOR gives 0 only for equal characters, and OR keeps any set bit, so one mismatch leaves diff
    // nonzero to the end.
    diff |= static_cast<unsigned char>(proof[i] ^ fresh[i]);
  }
  return diff == 0;
}

namespace {

// The sized path needs both a transport that offers it and a reader that knows how much is left;
// otherwise the file is created without a declared length.
Result<std::unique_ptr<Writer>> create(Transport& t, const std::string& path, Reader& data) {
  if (auto* sized = t.Sized()) {
    if (auto size = data.Remaining()) return sized->CreateSized(path, *size);
  }
  return t.Create(path);
}

}  // namespace

// Nothing here touches path before the final rename, so a failure in an earlier step leaves the
// old file as it was. Errors name path, not the ".part" file.
Status WriteFile(Transport& t, const std::string& path, Reader& data) {
  std::string part = path + ".part";
  auto w = create(t, part, data);
  if (!w) return Wrapf("create " + path, std::move(w).error());
  if (auto copied = Copy(**w, data); !copied) {
    (void)(*w)->Close();
    return Wrapf("write " + path, std::move(copied).error().Err);
  }
  // Close comes before the rename and its result counts: a file that could not be finished must
  // not take the final name.
  if (auto ok = (*w)->Close(); !ok) return Wrapf("close " + path, std::move(ok).error());
  if (auto ok = t.Rename(part, path); !ok) return Wrapf("rename " + path, std::move(ok).error());
  return {};
}

Status WriteJSON(Transport& t, const std::string& path, const json::Json& value) {
  StringReader data(json::Stored(value));
  return WriteFile(t, path, data);
}

// Callers test the error first, then found: a missing file and an empty one both give empty text,
// but only the empty one sets found.
Result<std::string> detail::readMessageText(Transport& t, const std::string& path, bool& found) {
  found = false;
  auto r = t.Open(path);
  if (!r) {
    if (Is(r.error(), ErrNotFound)) return std::string();
    return Wrapf("open " + path, std::move(r).error());
  }
  // Messages are small; a huge file is refused instead of filling memory.
  auto text = ReadAll(**r, 256u << 20);
  (void)(*r)->Close();
  if (!text) return Wrapf("read " + path, std::move(text).error());
  found = true;
  return text;
}

Status detail::checkHeader(const std::string& path, const Header& h) {
  if (h.Format == kFormat && h.Version == kVersion) return {};
  return Wrapf(path, ErrUnsupportedVersion);
}

// Splits at the last slash: "in/a.json" looks for "a.json" in "in", and a bare name is looked up
// in ".". A failed listing also gives false, so false does not prove the file is absent.
bool Exists(Transport& t, const std::string& p) {
  auto slash = p.rfind('/');
  std::string parent = slash == std::string::npos ? "." : p.substr(0, slash);
  std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
  auto entries = t.List(parent);
  if (!entries) return false;
  for (const auto& e : *entries) {
    if (e.Name == name) return true;
  }
  return false;
}

// The operation must bear being repeated. The calling thread sleeps between tries, at least 199 ms
// in all when every try fails, and the last error is returned.
Status Retry(const std::function<Status()>& operation) {
  Status last;
  for (int attempt = 1; attempt <= 200; attempt++) {
    last = operation();
    if (last || Is(last.error(), ErrNotFound)) return last;
    if (attempt < 200) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return last;
}

}  // namespace cvn::protocol
