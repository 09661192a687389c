// SPDX-License-Identifier: LicenseRef-proprietary
// The window's back end: one App per window, shared by the page's calls and
// the background tasks it starts. The page asks for a View about every
// second; each action runs the typed operation the console runs too, or
// starts a run on a task of its own.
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
#include "window/backup_view.h"
#include "window/estimate.h"
#include "window/run.h"
#include "window/view.h"

namespace cvn::links::wifi {
class Transport;
}

namespace cvn::window {

using Opener = std::function<Result<protocol::TransportPtr>(const std::string& spec)>;
using Listing = Result<std::vector<protocol::Device>>;
using WiFiSession = std::shared_ptr<links::wifi::Transport>;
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

  // The snapshot the page draws. Never fails: errors go into Error.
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

  // The settings and the Computer folder they name (none when unset).
  Result<std::pair<folder::Config, std::optional<folder::Folder>>> folder() const;
  bool planningNow();
  void makePlan(const std::string& root);
  void replan();  // holding mu_
  void noFolderView(window::View& view);
  void lookOnly(const std::string& spec, int64_t generation);
  void sync(const std::string& spec, bool toPhone, bool toComputer);
  // The scan's run and its part of a View (holding mu_); both in scan.cc.
  void scan(const std::string& spec, const folder::Config& cfg, const folder::Folder& f);
  void scanView(window::View& view, const std::string& root, const Phone* ready);

  // Runs a change of the Computer folder, waiting while this window's own
  // plan holds the folder.
  template <typename T>
  Result<T> arrange(const std::function<Result<T>()>& change);
  // A change of one Collection, with its row as the page reads it.
  Result<json::Json> arrangeRow(const std::function<Result<folder::CollectionRow>()>& change);

  Result<protocol::TransportPtr> open(const std::string& spec);
  // A link that did not open, as the page tells it: "no_phone: ..." or
  // "wifi_ended: ...".
  static Error openErr(Error err);
  // The link wrapped over the stop flag and wire counter, its closer kept.
  protocol::TransportPtr track(protocol::TransportPtr link, bool cut);
  // Starts fn on a task of its own that keeps this App alive.
  void spawn(std::function<void()> fn);
  // Ends a look in flight and waits for it; a look cut for a scan or a
  // Backup leaves neither a new plan nor its result behind.
  void endLook(const std::string& root);
  void backup(const std::string& spec, const folder::Config& cfg,
              const std::optional<folder::Folder>& f);
  void restore(const std::string& spec, const std::string& folder, const backup::BackupRow& row);
  void bkEmit(const json::Map& event);
  bool backupRuns();  // holding mu_
  // The listing with the signed-in Browser-mode session's phone; sends its
  // keep-alive when due.
  window::Devices withWiFi(window::Devices devices);
  // The signed-in session when it is alive.
  WiFiSession liveSession() const;

  std::mutex mu_;
  std::optional<json::Json> plan_;
  std::string planFor_;
  bool planning_ = false;
  std::optional<folder::Reading> reading_;
  detail::movement move_;
  int changing_ = 0;
  std::string planErr_;
  std::string looked_;
  bool looking_ = false;
  bool pressed_ = false;
  bool mine_ = false;
  std::atomic<bool> stop_{false};
  std::vector<std::function<void()>> closers_;
  std::vector<std::function<void()>> cutters_;
  std::optional<detail::Clock::time_point> started_, ended_;
  int64_t base_ = 0, doneBase_ = 0, haveBase_ = 0;
  std::atomic<int64_t> wire_{0};
  // Bytes written to the phone through this window's links; the part of
  // them since the running Sync began is its live progress.
  std::atomic<int64_t> written_{0};
  int64_t writtenBase_ = 0;
  std::string folderStamp_;  // the light watch's last look at the Computer folder
  detail::rate speed_;
  bool wasSync_ = false;
  std::string syncErr_;
  std::string logStamp_;
  std::optional<std::vector<json::Json>> lookEvents_;
  std::optional<folder::PhoneCache> lookPhone_;
  int64_t lookGen_ = 0;
  bool scanning_ = false;
  bool lookCut_ = false;  // this window's look was cut for a scan or a Backup
  std::string cutLog_;
  std::optional<ScanView> saved_;  // the kept report of savedFor_
  std::string savedFor_;
  std::optional<ScanView> scanned_;  // the last scan since the window started
  std::string scannedFor_;           // the phone spec it was made with
  // This window's Sync whose phone is missing from the listing: since when;
  // and the interruption shown until the next Sync or folder.
  std::optional<detail::Clock::time_point> lostSince_;
  std::optional<Interrupted> interrupted_;

  // The Backup or Restore in flight and how the last ones ended.
  struct backupState {
    std::string run;  // "backup", "restore" or empty
    std::string step;
    int64_t total = 0;
    std::atomic<bool> stop{false};
    std::atomic<int64_t> wire{0};
    std::optional<backup::BackupResult> backup;
    std::optional<RestoreEnd> restore;
  } bk_;

  std::atomic<WiFiSession> wifi_;
  std::atomic<int64_t> pinged_{0};  // Unix nanoseconds of the last keep-alive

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
