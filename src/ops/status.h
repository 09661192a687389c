// SPDX-License-Identifier: LicenseRef-proprietary
// What the Computer folder says of itself: whether a Sync holds it, the
// phone of its last Sync and its last progress line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/json.h"
#include "protocol/state.h"

namespace cvn::ops {

struct FolderStatus {
  std::string Folder;                        // "folder"
  std::string ComputerID;                    // "computerId"
  std::string SyncID;                        // "syncId"
  bool Syncing = false;                      // "syncing"
  std::optional<protocol::PhoneInfo> Phone;  // "phone": null before a Sync
  int64_t FreeBytes = 0;                     // "freeBytes"
  int64_t ReserveBytes = 0;                  // "reserveBytes"
  json::Json Last;                           // "last": the last progress line; null without one
};
void to_json(json::Json& j, const FolderStatus& s);

// Reads the status of the Computer folder named in home; takes no lock.
Result<FolderStatus> ReadStatus(const std::string& home);

}  // namespace cvn::ops
