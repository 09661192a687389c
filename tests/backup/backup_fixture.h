// SPDX-License-Identifier: LicenseRef-proprietary
// Backup files made by hand for tests: a header, blocks and a body in the
// Backup frame, written into a folder.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backup/backup.h"
#include "base/json.h"
#include "protocol/backup.h"
#include "testing/temp_dir.h"

namespace cvn::backup::testdata {

using namespace cvn::folder;

inline std::string bigEndian(uint32_t n) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; i++)
    out[i] = static_cast<char>(n >> (24 - 8 * i));
  return out;
}

inline std::string frame(const std::string& header, const std::vector<std::string>& blocks,
                         const std::string& body) {
  std::string out = "CVBK" + bigEndian(static_cast<uint32_t>(header.size())) + header;
  for (const auto& b : blocks)
    out += bigEndian(static_cast<uint32_t>(b.size())) + b;
  return out + body;
}

inline protocol::BackupHeader full(const std::string& id, const std::string& created,
                                   const std::string& vault = "vault-1") {
  protocol::BackupHeader h;
  h.Format = protocol::kBackupFormat;
  h.Version = 2;
  h.Kind = protocol::kBackupFull;
  h.Backup = id;
  h.Sequence = 1;
  h.Vault = vault;
  h.Created = created;
  return h;
}

inline protocol::BackupHeader update(const std::string& id, const std::string& follows,
                                     int64_t sequence, const std::string& created,
                                     const std::string& vault = "vault-1") {
  protocol::BackupHeader h = full(id, created, vault);
  h.Kind = "update";
  h.Sequence = sequence;
  h.Follows = protocol::BackupFollows{follows, "", sequence - 1};
  return h;
}

// A whole Backup file with two blocks (three for version 3) and a body.
inline std::string file(const protocol::BackupHeader& h, const std::string& body = "body-bytes") {
  std::vector<std::string> blocks{"block-one:" + h.Backup, "block-two"};
  if (h.Version == 3) blocks.push_back("block-three");
  return frame(json::Line(json::Json(h)), blocks, body);
}

}  // namespace cvn::backup::testdata
