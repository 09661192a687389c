// SPDX-License-Identifier: LicenseRef-proprietary
// The Backup folder setting: an existing folder outside the Computer folder.
#include "base/path.h"
#include "base/try.h"
#include "folder/config.h"
#include "folder/errors.h"
#include "platform/platform.h"

namespace cvn::folder {
Status Config::SetBackupFolder(const std::string& given) {
  std::string abs = TRY(platform::Absolute(given));
  auto info = platform::Stat(abs);
  if (!info || !info->dir) return Fail(abs + " is not a folder");
  if (!Folder.empty()) {
    std::string computer = path::Clean(Folder);
    bool inside = path::Within(computer, abs);
    // Links can bring a folder inside by another road: compare the resolved paths too.
    auto realBackup = platform::RealPath(abs);
    auto realComputer = platform::RealPath(computer);
    if (realBackup && realComputer) inside = inside || path::Within(*realComputer, *realBackup);
    if (inside) {
      return Fail(Error(ErrBackupInFolder,
                        "backup_in_folder: the Backup folder cannot be in the Computer folder"));
    }
  }
  if (abs == BackupFolder) return {};
  std::string before = BackupFolder;
  BackupFolder = abs;
  if (auto ok = Save(); !ok) {
    BackupFolder = before;
    return ok;
  }
  return {};
}

}  // namespace cvn::folder
