// SPDX-License-Identifier: LicenseRef-proprietary
// Backups: the Backup file and its chains, taking a Backup from the phone into
// the Backup folder, and streaming a chain back for the phone's Restore.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "folder/config.h"
#include "folder/folder.h"
#include "protocol/backup.h"
#include "protocol/state.h"
#include "protocol/transport.h"
#include "sync/sync.h"

namespace cvn::backup {

// The Backup file's frame: "CVBK", a 32-bit big-endian header length N
// (1 to 65,536), the header, two or three length-prefixed blocks, the body.
inline constexpr int64_t kMaxBackupHeader = 65536;

// Failures of a file's frame; the text is the cause a caller wraps with the name.
inline constexpr Sentinel ErrNotBackupFile{"not a Backup file"};
inline constexpr Sentinel ErrHeaderBounds{"a Backup header out of bounds"};
inline constexpr Sentinel ErrNotBackupHeader{"not a Backup header"};
inline constexpr Sentinel ErrHeaderLength{"a Backup's header length is out of range"};
inline constexpr Sentinel ErrBlocksPastEnd{"a Backup's blocks run past its end"};

// One chain as listed: a full Backup and the updates that follow it.
struct BackupRow {
  std::string ID;                  // "id": the full Backup's identifier
  std::string Vault;               // "vault"
  std::string Created;             // "created": the full Backup's
  std::string Newest;              // "newest": the last file's
  int64_t Updates = 0;             // "updates"
  int64_t Bytes = 0;               // "bytes": all files together
  std::vector<std::string> Files;  // "files": in chain order, the full Backup first
  bool operator==(const BackupRow&) const = default;
};
void to_json(json::Json& j, const BackupRow& r);

// The outcome of taking a Backup. Every key but "state" is left out when empty.
struct BackupResult {
  std::string State;   // "state": the Word of the run's sync::RunState
  std::string Reason;  // "reason": the phone's, for "backup_failed"
  std::string Error;   // "error"
  std::string File;    // "file": the stored name
  std::string Kind;    // "kind": the stored header's kind
  int64_t Size = 0;    // "size": as the phone announced it
};
void to_json(json::Json& j, const BackupResult& r);

// Whether a name can be a Backup file's: a valid single name, longer than 8
// characters, ending in ".cvbackup" and not beginning with ".".
bool BackupFileName(const std::string& name);

namespace detail {
struct headerRead {
  int64_t size = 0;
  protocol::BackupHeader header;
};
// The file's size and header, with the frame checked (the version is not).
Result<headerRead> readBackupHeader(const std::string& path);

struct backupSpans {
  int64_t size = 0;
  std::string head;  // the first 8 + N bytes
  int64_t meta = 0;  // the blocks with their length fields
};
// Measures the head and the blocks of a file.
Result<backupSpans> backupParts(const std::string& path);

// The regular files of the folder whose names are Backup names, in name order.
Result<std::vector<std::string>> backupNames(const std::string& folder);
}  // namespace detail
// The chains of the folder, newest first; broken or foreign files are skipped.
Result<std::vector<BackupRow>> ListBackups(const std::string& folder);

namespace detail {
// Checks what came against what the phone announced and moves the temporary
// file under the phone's name (or a numbered variant) without replacing
// anything. Returns the stored name.
Result<std::string> keepBackup(const std::string& folder, const std::string& temporary,
                               const protocol::BackupJob& job, int64_t bytes,
                               const std::string& sha256);
}  // namespace detail

// Asks the phone for a Backup and stores it in backupFolder. With a Computer
// folder its lock is held for the run, so a Sync cannot run beside it.
BackupResult BackupPhone(const folder::Config& cfg, const folder::Folder* folder,
                         const std::string& backupFolder, const sync::Options& opts);

struct RestoreOptions {
  std::chrono::nanoseconds Poll = std::chrono::milliseconds(100);
  int64_t Piece = 0;                             // bytes per piece; 0 means 32 MiB
  std::function<void(const sync::Event&)> Emit;  // may be empty
};
inline constexpr int64_t kDefaultPiece = int64_t{1} << 25;
inline constexpr const char* kRestoreArea = "Restore";

// The phone dropped the Restore (its "stream.json" is gone).
inline constexpr Sentinel ErrRestoreStopped{
    "phone_stopped: the phone's Restore ended before the chain was in"};

// Streams one chain to the phone's Restore area and waits for its "end.json";
// success means the phone restored it.
Status RestoreToPhone(protocol::Transport& t, const std::string& backupFolder,
                      const RestoreOptions& opts, const BackupRow& row);
// Removes every name of the Restore area that the computer owns.
Status ClearRestore(protocol::Transport& t);
// "stream.json", "end.json" and "NNNNNN.seg", each also with ".part".
bool RestoreOwned(const std::string& name);

}  // namespace cvn::backup
