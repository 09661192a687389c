// SPDX-License-Identifier: LicenseRef-proprietary
// What the Backup tab shows: the Backups in the Backup folder and the Backup
// or Restore in flight, with how the last of each ended.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "backup/backup.h"
#include "base/json.h"

namespace cvn::window {

// How the last Restore ended.
struct RestoreEnd {
  std::string State;  // "state": "restored", "no_phone", "error" or "stopped"
  std::string ID;     // "id": the Backup's
  std::string Error;  // "error", left out when empty
};
void to_json(json::Json& j, const RestoreEnd& e);

struct BackupView {
  std::string Folder;                          // "folder": the Backup folder setting
  std::vector<backup::BackupRow> Rows;         // "rows", never null
  std::string ListErr;                         // "listError", left out when empty
  std::string Running;                         // "running": "backup", "restore" or empty
  std::string Step;                            // "step": the last state the run reported
  int64_t Total = 0;                           // "total": bytes expected
  int64_t Moved = 0;                           // "moved": bytes so far, 0 when nothing runs
  std::optional<backup::BackupResult> Backup;  // "backup": the last Backup's end, or null
  std::optional<window::RestoreEnd> Restore;   // "restore": the last Restore's end, or null
};
void to_json(json::Json& j, const BackupView& v);

}  // namespace cvn::window
