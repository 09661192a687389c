// SPDX-License-Identifier: LicenseRef-proprietary
// Per-user settings kept in the home folder as desktop.json.
#pragma once

#include <string>

#include "base/error.h"
#include "base/json.h"

namespace cvn::folder {

// CVN_HOME when set and not empty; else the user's configuration folder
// joined with "Ondrel"; else "Ondrel" relative to the working folder.
std::string DefaultHome();

struct Config {
  std::string ComputerID;    // "computerId": a version-4 UUID
  std::string Secret;        // "secret": 43 characters of unpadded URL-safe base64; never shown
  std::string Folder;        // "folder": absolute path of the Computer folder
  std::string BackupFolder;  // "backupFolder", left out when empty
  std::string ReportURL;     // "reportUrl": the problem-report endpoint, left out when empty
  std::string home;          // not stored: where this record was loaded from

  // Writes home/desktop.json; the home folder is kept 0700 and the file 0600
  // since it holds the secret.
  Status Save() const;
  // Makes path the Backup folder and saves the settings: an existing folder
  // outside the Computer folder (backup_folder.cc).
  Status SetBackupFolder(const std::string& path);
};

void to_json(json::Json& j, const Config& c);
void from_json(const json::Json& j, Config& c);

// Reads home/desktop.json; a missing file or an empty computerId makes a new
// identity and secret, saved at once.
Result<Config> LoadConfig(const std::string& home);

}  // namespace cvn::folder
