// SPDX-License-Identifier: LicenseRef-proprietary
// The window's back end: one App per window, shared by the page's calls and
// the background tasks it starts. The page asks for a View about every
// second; each action runs the typed operation the console runs too, or
// starts a run on a task of its own. What may start beside what is the one
// table of activity.h, asked by every action and by the View's tick.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "folder/collections.h"
#include "folder/config.h"
#include "folder/folder.h"
#include "folder/reading.h"
#include "folder/tree.h"
#include "protocol/device.h"
#include "protocol/transport.h"
#include "window/activity.h"
#include "window/backup_view.h"
#include "window/estimate.h"
#include "window/run.h"
#include "window/runs.h"
#include "window/view.h"

namespace cvn::window {

using Opener = std::function<Result<protocol::TransportPtr>(const std::string& spec)>;
using Listing = Result<std::vector<protocol::Device>>;
using SignInFn = std::function<Result<WiFiSession>(
    const std::string& address, const std::string& code, const std::string& secret, bool recovery)>;

// The phone named by CVN_PHONE when that spec opens.
std::vector<Phone> EnvDevices(const Opener& open);
// The phones on the cable: CVN_PHONE's first, then the iPhones and the
// Android phones; DriverMissing when the iPhone multiplexer is silent with an
// Apple device on the cable and no phone is ready.
Devices CableDevices(const std::vector<Phone>& env, const Listing& iphones, const Listing& androids,
                     bool appleOnCable);
// Gives the Android phones their fast-mode spec and adds the phones seen only
// over USB debugging.
Devices WithFast(Devices devices, const Listing& adb);
namespace detail {
// The same model, ignoring case, spaces and punctuation.
bool sameModel(const std::string& a, const std::string& b);
}  // namespace detail

class App : public std::enable_shared_from_this<App> {
 public:
  std::string Home;                          // the settings folder
  std::function<window::Devices()> Devices;  // the phone listing (cached)
  Opener Open;                               // opens a link by its phone spec
  std::chrono::nanoseconds Wait = std::chrono::minutes(10);
  std::chrono::nanoseconds Poll = std::chrono::milliseconds(200);
  // Signs in to a phone in Browser mode; the Wi-Fi link's own sign-in when empty.
  SignInFn SignIn;
  // How long a Browser-mode session may idle before the View sends a
  // keep-alive (and how often it does).
  std::chrono::nanoseconds KeepAlive = std::chrono::seconds(60);
  // The time; the system clock unless a test scripts its own.
  std::function<detail::Clock::time_point()> Now = [] { return detail::Clock::now(); };

  // The snapshot the page draws, after the tick that the page's poll drives
  // (plans and looks start there). Never fails: errors go into Error.
  window::View View();
  // A new plan at the next View.
  void Replan();
  // A new plan, then a new look at the ready phone.
  void Recheck();

  // Actions. Errors come back as values whose text the page shows.
  Status SetFolder(const std::string& path);
  Status Pick(const std::string& path, bool on);
  Status PickAll(const std::vector<std::string>& paths, bool on);
  // The Collection rows, as the console's "collections" and "collection".
  Result<json::Json> Collections();
  Result<json::Json> NewCollection(const std::string& parent, const std::string& name);
  Result<json::Json> RenameCollection(const std::string& path, const std::string& name);
  Result<json::Json> MoveCollection(const std::string& path, const std::string& to);
  Result<json::Json> StyleCollection(const std::string& path, const std::string& icon,
                                     const std::string& colour);
  Result<json::Json> LockCollection(const std::string& path, bool on);
  // The console's add document.
  Result<json::Json> Add(const std::vector<std::string>& paths, const std::string& to);
  Result<std::vector<folder::FileEntry>> Files(const std::string& folder);
  // The file's new relative path.
  Result<std::string> RenameFile(const std::string& rel, const std::string& name);

  Status StartSync(const std::string& spec);
  // A read-only comparison with the phone on a task of its own (scan.cc).
  Status StartScan(const std::string& spec);
  void StopSync();
  bool SyncingHere();
  bool StopAndWait(std::chrono::nanoseconds limit);
  void DismissError();

  // Backups and Restores; they run beside the View and report through
  // BackupView.
  window::BackupView BackupView();
  Status SetBackupFolder(const std::string& path);
  Status StartBackup(const std::string& spec);
  Status StartRestore(const std::string& spec, const std::string& id);
  void StopBackup();

  // Signs in to a phone in Browser mode: "" when signed in, else "wrong:<tries
  // left>", "ended", "other_kind" or "unreachable".
  std::string ConnectWiFi(const std::string& address, const std::string& code,
                          const std::string& secret, bool recovery);
  // Fetches Google's platform-tools once and starts adb.
  Status EnableFast();
  // Opens a file of the Computer folder with its default program.
  Status OpenFile(const std::string& rel);
  // Sends a problem report: "sent", "invalid", "too_many", "offline" or "failed".
  std::string Report(const std::string& topic, const std::string& message,
                     const std::string& reply);

  // Waits until no background task of this App runs, up to limit; whether
  // they all ended. For an orderly end of the program and for tests.
  bool Settle(std::chrono::nanoseconds limit);

  // Bytes that crossed this window's links.
  int64_t Wire() const { return wire_.load(); }

 private:
  friend std::shared_ptr<App> New();
  App() = default;

  // What a View reads of the Computer folder before it decides anything.
  struct seen {
    bool configured = false;  // the settings were read
    bool wasRunning = false;  // a run was going before the log was read
    bool rootExists = false;
    std::string logStamp, folderStamp;
    // Set by the tick: its time, and whether a Sync holds the folder.
    detail::Clock::time_point now;
    bool syncing = false;
  };

  // The settings and the Computer folder they name (none when unset).
  Result<std::pair<folder::Config, std::optional<folder::Folder>>> folder() const;
  // The same, an error when no Computer folder is set.
  Result<std::pair<folder::Config, folder::Folder>> folderSet() const;

  // The View in three steps, the last two holding mu_: what it reads; its
  // tick, the one place where plans and looks start, where a change seen
  // asks for a new plan and where a Sync whose phone left ends; and the
  // snapshot of the state, which starts and changes nothing.
  void observe(window::View& view, seen& s);
  void tick(window::View& view, seen& s);
  void compose(window::View& view, const seen& s);
  void tickNoFolder(const window::View& view);
  void composeNoFolder(window::View& view) const;

  // The activity table's verdict on wanted now (holding mu_).
  Admission admit(Activity wanted) const { return Admit(running_, wanted); }
  // An activity starts or ends (holding mu_); the waiters are told.
  void begin(Activity a);
  void finish(Activity a);
  // Waits on mu_'s lock until nothing in flight makes wanted wait; false
  // when until came first.
  bool awaitClear(std::unique_lock<std::mutex>& lock, Activity wanted,
                  std::optional<std::chrono::steady_clock::time_point> until = std::nullopt);
  // This window's look or Sync is in flight (holding mu_).
  bool mine() const;
  // p is the phone last looked at or synced with (holding mu_).
  bool lookedAt(const Phone& p) const;
  // Sends the Browser-mode session its keep-alive when due.
  void keepAlive();

  void replan();  // holding mu_
  void makePlan(const std::string& root);
  void lookOnly(const std::string& spec, int64_t generation);
  void sync(const std::string& spec, bool toPhone, bool toComputer);
  // The scan's run and its part of a View (holding mu_); both in scan.cc.
  void scan(const std::string& spec, const folder::Config& cfg, const folder::Folder& f);
  void tickScan(bool syncing, const std::string& root, const Phone* ready);
  void composeScan(window::View& view) const;

  // Runs a change of the Computer folder, waiting while this window's own
  // plan or scan holds the folder.
  template <typename T>
  Result<T> arrange(const std::function<Result<T>()>& change);
  // A change of one Collection, with its row as the page reads it.
  Result<json::Json> arrangeRow(const std::function<Result<folder::CollectionRow>()>& change);

  Result<protocol::TransportPtr> open(const std::string& spec);
  // A link that did not open, as the page tells it: "no_phone: ..." or
  // "wifi_ended: ...".
  static Error openErr(Error err);
  // Starts fn on a task of its own that keeps this App alive.
  void spawn(std::function<void()> fn);
  // Waits for a look in flight to end; a look cut for a scan or a Backup
  // leaves neither a new plan nor its result behind.
  void endLook(const std::string& root);
  void backup(const std::string& spec, const folder::Config& cfg,
              const std::optional<folder::Folder>& f);
  void restore(const std::string& spec, const std::string& folder, const backup::BackupRow& row);
  void bkEmit(const json::Map& event);
  // The listing with the signed-in Browser-mode session's phone; sends its
  // keep-alive when due.
  window::Devices withWiFi(window::Devices devices);

  std::mutex mu_;
  // What runs, and the waiters for any change of it.
  Activities running_;
  std::condition_variable changed_;

  // The plan of the Computer folder planFor_, its reading while it is made,
  // and how the last one failed.
  std::optional<json::Json> plan_;
  std::string planFor_;
  std::optional<folder::Reading> reading_;
  std::string planErr_;
  // The light watch's last look at the Computer folder, and the log's stamp
  // when last read.
  std::string folderStamp_;
  std::string logStamp_;

  std::atomic<int64_t> wire_{0};
  // Bytes written to the phone through this window's links; the part of
  // them since the running Sync began is its live progress.
  std::atomic<int64_t> written_{0};

  detail::SyncRun sync_{&wire_, &written_};
  detail::ScanRun scan_{&wire_, &written_};
  detail::BackupRun bk_;
  detail::BrowserSession wifi_;
  detail::Meter meter_;

  // The progress log read so far; only View reads it.
  std::mutex logMu_;
  detail::runLog log_;

  std::mutex tasksMu_;
  std::condition_variable tasksDone_;
  int tasks_ = 0;
};

// A new App: the default home, the cached listing of the links, the links'
// own opener.
std::shared_ptr<App> New();

}  // namespace cvn::window
