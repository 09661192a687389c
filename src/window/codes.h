// SPDX-License-Identifier: LicenseRef-proprietary
// The coded error texts of the window's actions: the page tells the user
// what happened by the word before the colon.
#pragma once

namespace cvn::window::detail {

inline constexpr const char* kSyncRunning =
    "sync_running: a Sync is running on this Computer folder";
inline constexpr const char* kBackupRunning = "backup_running: a Backup or Restore is running";
inline constexpr const char* kNoBackupFolder = "no_backup_folder: choose the Backup folder first";
inline constexpr const char* kCableOnly = "cable_only: Restore goes over the USB cable";

}  // namespace cvn::window::detail
