// SPDX-License-Identifier: LicenseRef-proprietary
// Per-user settings kept in the home folder as desktop.json.
#pragma once

#include <string>

#include "base/error.h"
#include "base/fields.h"
#include "base/json.h"

namespace cvn::folder {

// CVN_HOME when set and not empty; else the user's configuration folder
// joined with "Ondrel"; else "Ondrel" relative to the working folder.
std::string DefaultHome();

// The records of this namespace list their fields (base/fields.h).
using json::from_json;
using json::to_json;

struct Config {
  std::string ComputerID;    // a version-4 UUID
  std::string Secret;        // 43 characters of unpadded URL-safe base64; never shown
  std::string Folder;        // absolute path of the Computer folder
  std::string BackupFolder;  // left out when empty
  std::string ReportURL;     // the problem-report endpoint, left out when empty
  std::string home;          // not stored: where this record was loaded from

  template <typename Self, typename Visit>
  static void Fields(Self& self, Visit&& visit) {
    visit("computerId", self.ComputerID, json::kAlways);
    visit("secret", self.Secret, json::kAlways);
    visit("folder", self.Folder, json::kAlways);
    visit("backupFolder", self.BackupFolder, json::kOmitEmpty);
    visit("reportUrl", self.ReportURL, json::kOmitEmpty);
  }

  // Writes home/desktop.json; the home folder is kept 0700 and the file 0600
  // since it holds the secret.
  Status Save() const;
  // Makes path the Backup folder and saves the settings: an existing folder
  // outside the Computer folder (backup_folder.cc).
  Status SetBackupFolder(const std::string& path);
};

// Reads home/desktop.json; a missing file or an empty computerId makes a new
// identity and secret, saved at once.
Result<Config> LoadConfig(const std::string& home);

}  // namespace cvn::folder
