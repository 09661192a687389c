// SPDX-License-Identifier: LicenseRef-proprietary
// The records of a Backup file's header and of the Restore area ("stream.json",
// "end.json"), and the base64 form that carries a file's head to the phone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace cvn::protocol {

// The Backup that an update follows.
struct BackupFollows {
  std::string ID;        // "id": the predecessor's Backup identifier
  std::string SHA256;    // "sha256"
  int64_t Sequence = 0;  // "sequence"
  bool operator==(const BackupFollows&) const = default;
};
void to_json(json::Json& j, const BackupFollows& f);
void from_json(const json::Json& j, BackupFollows& f);

// The JSON object in a Backup file's head.
struct BackupHeader {
  std::string Format;                    // "format": "Ondrel-Backup"
  int64_t Version = 0;                   // "version": 3 means three blocks, anything else two
  std::string Kind;                      // "kind": "full", or another word for an update
  std::string Backup;                    // "backup": the identifier, never empty
  int64_t Sequence = 0;                  // "sequence": position in the chain
  std::optional<BackupFollows> Follows;  // "follows": null for "full", required otherwise
  std::string Vault;                     // "vault"
  std::string Created;                   // "created": compared as text
  bool operator==(const BackupHeader&) const = default;
};
void to_json(json::Json& j, const BackupHeader& h);
void from_json(const json::Json& j, BackupHeader& h);

inline constexpr const char* kBackupFormat = "Ondrel-Backup";
inline constexpr const char* kBackupFull = "full";

// One Backup file announced in "stream.json".
struct RestoreStreamFile {
  std::string Name;  // "name"
  int64_t Size = 0;  // "size"
  std::string Head;  // "head": the first 8 + N bytes in padded base64
  int64_t Meta = 0;  // "meta": the length of the blocks with their length fields
  bool operator==(const RestoreStreamFile&) const = default;
};
void to_json(json::Json& j, const RestoreStreamFile& f);
void from_json(const json::Json& j, RestoreStreamFile& f);

// "Restore/stream.json", written by the computer.
struct RestoreStream {
  int64_t Version = 1;                   // "version"
  std::vector<RestoreStreamFile> Files;  // "files", in chain order
};
void to_json(json::Json& j, const RestoreStream& s);
void from_json(const json::Json& j, RestoreStream& s);

// "Restore/end.json", written by the phone.
struct RestoreEnd {
  std::string State;   // "state": "restored", or the phone's word for the failure
  std::string Reason;  // "reason", omitted when empty
};
void to_json(json::Json& j, const RestoreEnd& e);
void from_json(const json::Json& j, RestoreEnd& e);

// Standard base64 with padding.
std::string Base64(std::string_view bytes);
// The bytes of standard padded base64; an error for anything else.
Result<std::string> FromBase64(std::string_view text);

}  // namespace cvn::protocol
