// SPDX-License-Identifier: LicenseRef-proprietary
#include "protocol/backup.h"

#include <openssl/evp.h>

#include "platform/memory.h"

namespace cvn::protocol {

// Converts the backup and restore records to and from JSON, and bytes to and from base64. Both
// halves of a to_json and from_json pair must use the same keys, or a written field is not found
// on reading. A BackupHeader carries an optional BackupFollows and a RestoreStream a list of
// RestoreStreamFile, each converted by its own pair. The base64 functions hand the whole input to
// OpenSSL in one call and then trim the buffer to the real length.
void to_json(json::Json& j, const BackupFollows& f) {
  j = json::Json::object();
  json::Put(j, "id", f.ID);
  json::Put(j, "sha256", f.SHA256);
  json::Put(j, "sequence", f.Sequence);
}

void from_json(const json::Json& j, BackupFollows& f) {
  json::Get(j, "id", f.ID);
  json::Get(j, "sha256", f.SHA256);
  json::Get(j, "sequence", f.Sequence);
}

void to_json(json::Json& j, const BackupHeader& h) {
  j = json::Json::object();
  json::Put(j, "format", h.Format);
  json::Put(j, "version", h.Version);
  json::Put(j, "kind", h.Kind);
  json::Put(j, "backup", h.Backup);
  json::Put(j, "sequence", h.Sequence);
  if (h.Follows) {
    json::Put(j, "follows", *h.Follows);
  } else {
    // The key is written even when there is nothing to follow; the reader takes null and a missing
    // key alike and then leaves Follows as it was.
    j["follows"] = nullptr;
  }
  json::Put(j, "vault", h.Vault);
  json::Put(j, "created", h.Created);
}

void from_json(const json::Json& j, BackupHeader& h) {
  // Anything but an object is reported by an exception, not a Result, so callers must be ready to
  // catch it.
  if (!j.is_object()) throw std::invalid_argument("a Backup header is not an object");
  json::Get(j, "format", h.Format);
  json::Get(j, "version", h.Version);
  json::Get(j, "kind", h.Kind);
  json::Get(j, "backup", h.Backup);
  json::Get(j, "sequence", h.Sequence);
  if (auto it = j.find("follows"); it != j.end() && !it->is_null()) {
    h.Follows = it->get<BackupFollows>();
  }
  json::Get(j, "vault", h.Vault);
  json::Get(j, "created", h.Created);
}

void to_json(json::Json& j, const RestoreStreamFile& f) {
  j = json::Json::object();
  json::Put(j, "name", f.Name);
  json::Put(j, "size", f.Size);
  json::Put(j, "head", f.Head);
  json::Put(j, "meta", f.Meta);
}

void from_json(const json::Json& j, RestoreStreamFile& f) {
  json::Get(j, "name", f.Name);
  json::Get(j, "size", f.Size);
  json::Get(j, "head", f.Head);
  json::Get(j, "meta", f.Meta);
}

void to_json(json::Json& j, const RestoreStream& s) {
  j = json::Json::object();
  json::Put(j, "version", s.Version);
  j["files"] = json::Array(s.Files);
}

void from_json(const json::Json& j, RestoreStream& s) {
  json::Get(j, "version", s.Version);
  json::Get(j, "files", s.Files);
}

void to_json(json::Json& j, const RestoreEnd& e) {
  j = json::Json::object();
  json::Put(j, "state", e.State);
  json::PutSome(j, "reason", e.Reason);
}

void from_json(const json::Json& j, RestoreEnd& e) {
  if (!j.is_object()) throw std::invalid_argument("end.json is not an object");
  json::Get(j, "state", e.State);
  json::Get(j, "reason", e.Reason);
}

std::string Base64(std::string_view bytes) {
  // EVP_EncodeBlock writes a closing zero byte as well.
  std::string out = platform::UnwrittenString(4 * ((bytes.size() + 2) / 3) + 1);
  // The returned count leaves out the closing zero: 5 bytes need a buffer of 4 * ((5 + 2) / 3) + 1
  // = 9, and n is 8.
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

Result<std::string> FromBase64(std::string_view text) {
  // Empty text passes this check and decodes to an empty string.
  if (text.size() % 4 != 0) return Fail("not base64: the length is not a multiple of 4");
  std::string out = platform::UnwrittenString(text.size() / 4 * 3 + 1);
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  if (n < 0) return Fail("not base64");
  // EVP_DecodeBlock keeps the padding's zero bytes; drop one per "=".
  size_t pad = 0;
  // At most two "=" count as padding: "TWE=" decodes to 3 bytes and keeps 2, "TQ==" keeps 1.
  for (size_t i = text.size(); i > 0 && text[i - 1] == '=' && pad < 2; i--)
    pad++;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

}  // namespace cvn::protocol
