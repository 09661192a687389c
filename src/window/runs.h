// SPDX-License-Identifier: LicenseRef-proprietary
// What each kind of the window's run owns, apart from the others: its Sync
// (and the looks that share its engine), its scan, its Backups and Restores,
// and its Browser-mode session. The App's lock guards their plain fields.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backup/backup.h"
#include "base/json.h"
#include "folder/phone_cache.h"
#include "window/backup_view.h"
#include "window/estimate.h"
#include "window/run_links.h"
#include "window/view.h"

namespace cvn::links::wifi {
class Transport;
}

namespace cvn::window {

using WiFiSession = std::shared_ptr<links::wifi::Transport>;

namespace detail {

// This window's Sync and its looks at the ready phone.
struct SyncRun {
  SyncRun(std::atomic<int64_t>* wire, std::atomic<int64_t>* written) : Links(wire, written) {}

  // Whether this window's Sync, phone missing from the listing (listed
  // false) since LostSince, has now been gone long enough to end.
  bool Gone(bool listed, Clock::time_point now);

  RunLinks Links;
  bool Started = false;  // the Sync pressed here has begun: it is this window's own
  std::string Looked;    // the phone spec last looked at or synced with
  std::string Err;       // how the last look or Sync failed
  bool LookCut = false;  // the look in flight was cut for a scan or a Backup
  std::string CutLog;    // the log's stamp once that look had ended
  // The interruption shown until the next Sync or folder, and since when the
  // phone of the running Sync has been missing.
  std::optional<Interrupted> Cut;
  std::optional<Clock::time_point> LostSince;
  // Bytes written to the phone before the running Sync began.
  int64_t WrittenBase = 0;
  // The look without a Computer folder: its events and the phone it read,
  // of the look numbered LookGen (a later number drops an older look's end).
  std::optional<std::vector<json::Json>> LookEvents;
  std::optional<folder::PhoneCache> LookPhone;
  int64_t LookGen = 0;
};

// The scan and the reports it shows.
struct ScanRun {
  ScanRun(std::atomic<int64_t>* wire, std::atomic<int64_t>* written) : Links(wire, written) {}

  RunLinks Links;
  std::optional<ScanView> Saved;  // the kept report of SavedFor
  std::string SavedFor;
  std::optional<ScanView> Scanned;  // the last scan since the window started
  std::string ScannedFor;           // the phone spec it was made with
};

// The Backup or Restore in flight and how the last ones ended.
struct BackupRun {
  std::string Step;
  int64_t Total = 0;
  std::atomic<bool> Stop{false};
  std::atomic<int64_t> Wire{0};
  std::optional<backup::BackupResult> Backup;
  std::optional<RestoreEnd> Restore;
};

// The signed-in Browser-mode session and its keep-alive.
class BrowserSession {
 public:
  // The session when it is alive.
  WiFiSession Live() const;
  // s in place of the one before, which comes back to be signed out.
  WiFiSession Replace(WiFiSession s) { return session_.exchange(std::move(s)); }
  // Whether s, idle longer than keepAlive, is due a keep-alive at nowNs (Unix
  // nanoseconds): one per interval, however many callers ask at once.
  bool PingDue(const WiFiSession& s, int64_t nowNs, std::chrono::nanoseconds keepAlive);

 private:
  std::atomic<WiFiSession> session_;
  std::atomic<int64_t> pinged_{0};  // Unix nanoseconds of the last keep-alive
};

// The View's measures of the Sync that holds the Computer folder: when it
// began and ended, its speeds and its one count of progress, and how long
// nothing has moved. They are the View's own memory from one answer to the
// next; nothing else reads them.
class Meter {
 public:
  // Fills view's Started, Ended, Progress, Speed, RunSpeed, LeftSecs,
  // CheckRate and StillSecs from its Syncing, Run and Reading; liveWritten:
  // the bytes this window's own Sync has written so far, else 0.
  void Measure(View& view, Clock::time_point now, int64_t liveWritten);
  // A run that ended before any View saw it hold the folder: its start and
  // end are now, or the page would wait for an end.
  void Unseen(Clock::time_point now);

 private:
  bool was_ = false;  // the last View saw a Sync
  std::optional<Clock::time_point> started_, ended_;
  int64_t base_ = 0, haveBase_ = 0;
  rate speed_;
  movement move_;
};

}  // namespace detail
}  // namespace cvn::window
