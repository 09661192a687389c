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
#include "base/fields.h"
#include "base/json.h"

namespace cvn::protocol {

// The records of this namespace list their fields (base/fields.h).
using json::from_json;
using json::to_json;

// The Backup that an update follows.
struct BackupFollows {
  std::string ID;  // the predecessor's Backup identifier
  std::string SHA256;
  int64_t Sequence = 0;
  bool operator==(const BackupFollows&) const = default;

  template <typename Self, typename Visit>
  static void Fields(Self& self, Visit&& visit) {
    visit("id", self.ID, json::kAlways);
    visit("sha256", self.SHA256, json::kAlways);
    visit("sequence", self.Sequence, json::kAlways);
  }
};

// The JSON object in a Backup file's head.
struct BackupHeader {
  std::string Format;                    // "Ondrel-Backup"
  int64_t Version = 0;                   // 3 means three blocks, anything else two
  std::string Kind;                      // "full", or another word for an update
  std::string Backup;                    // the identifier, never empty
  int64_t Sequence = 0;                  // position in the chain
  std::optional<BackupFollows> Follows;  // null for "full", required otherwise
  std::string Vault;
  std::string Created;  // compared as text
  bool operator==(const BackupHeader&) const = default;

  template <typename Self, typename Visit>
  static void Fields(Self& self, Visit&& visit) {
    visit("format", self.Format, json::kAlways);
    visit("version", self.Version, json::kAlways);
    visit("kind", self.Kind, json::kAlways);
    visit("backup", self.Backup, json::kAlways);
    visit("sequence", self.Sequence, json::kAlways);
    visit("follows", self.Follows, json::kNullWhenAbsent);
    visit("vault", self.Vault, json::kAlways);
    visit("created", self.Created, json::kAlways);
  }
};
// Anything but an object fails to read.
void from_json(const json::Json& j, BackupHeader& h);

inline constexpr const char* kBackupFormat = "Ondrel-Backup";
inline constexpr const char* kBackupFull = "full";

// One Backup file announced in "stream.json".
struct RestoreStreamFile {
  std::string Name;
  int64_t Size = 0;
  std::string Head;  // the first 8 + N bytes in padded base64
  int64_t Meta = 0;  // the length of the blocks with their length fields
  bool operator==(const RestoreStreamFile&) const = default;

  template <typename Self, typename Visit>
  static void Fields(Self& self, Visit&& visit) {
    visit("name", self.Name, json::kAlways);
    visit("size", self.Size, json::kAlways);
    visit("head", self.Head, json::kAlways);
    visit("meta", self.Meta, json::kAlways);
  }
};

// "Restore/stream.json", written by the computer.
struct RestoreStream {
  int64_t Version = 1;
  std::vector<RestoreStreamFile> Files;  // in chain order

  template <typename Self, typename Visit>
  static void Fields(Self& self, Visit&& visit) {
    visit("version", self.Version, json::kAlways);
    visit("files", self.Files, json::kAlways);
  }
};

// "Restore/end.json", written by the phone.
struct RestoreEnd {
  std::string State;  // "restored", or the phone's word for the failure
  std::string Reason;

  template <typename Self, typename Visit>
  static void Fields(Self& self, Visit&& visit) {
    visit("state", self.State, json::kAlways);
    visit("reason", self.Reason, json::kOmitEmpty);
  }
};
// Anything but an object fails to read.
void from_json(const json::Json& j, RestoreEnd& e);

// Standard base64 with padding.
std::string Base64(std::string_view bytes);
// The bytes of standard padded base64; an error for anything else.
Result<std::string> FromBase64(std::string_view text);

}  // namespace cvn::protocol
