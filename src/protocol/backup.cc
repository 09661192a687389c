// SPDX-License-Identifier: LicenseRef-proprietary
#include "protocol/backup.h"

#include <openssl/evp.h>

#include <stdexcept>

#include "platform/memory.h"

namespace cvn::protocol {

// The shape is tested before ReadFields, so a value of another kind throws with h still untouched.
void from_json(const json::Json& j, BackupHeader& h) {
  if (!j.is_object()) throw std::invalid_argument("a Backup header is not an object");
  json::ReadFields(j, h);
}

void from_json(const json::Json& j, RestoreEnd& e) {
  if (!j.is_object()) throw std::invalid_argument("end.json is not an object");
  json::ReadFields(j, e);
}

// The size rounds up to whole groups of three: 4 bytes give 4 * ((4 + 2) / 3) + 1 = 9, of which n
// counts 8.
std::string Base64(std::string_view bytes) {
  // EVP_EncodeBlock writes a closing zero byte as well.
  std::string out = platform::UnwrittenString(4 * ((bytes.size() + 2) / 3) + 1);
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  // Cuts off the closing zero, which n leaves out.
  out.resize(static_cast<size_t>(n));
  return out;
}

// Decoding yields three bytes for every four characters, padding included, and the surplus is cut
// afterwards. "TQ==" decodes to n = 3 with pad = 2, which leaves the single byte "M".
Result<std::string> FromBase64(std::string_view text) {
  if (text.size() % 4 != 0) return Fail("not base64: the length is not a multiple of 4");
  std::string out = platform::UnwrittenString(text.size() / 4 * 3 + 1);
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  if (n < 0) return Fail("not base64");
  // EVP_DecodeBlock keeps the padding's zero bytes; drop one per "=".
  size_t pad = 0;
  // Counts back from the end and stops at two, the most padding a base64 group can carry.
  for (size_t i = text.size(); i > 0 && text[i - 1] == '=' && pad < 2; i--)
    pad++;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

}  // namespace cvn::protocol
