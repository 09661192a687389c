// SPDX-License-Identifier: LicenseRef-proprietary
// The window's scan: a read-only comparison of the Computer folder with the
// phone on a task of its own. The last result is shown while the phone it
// was made with stays; a report is also kept in the home folder, so that a
// later window shows it again.
#include <thread>

#include "base/try.h"
#include "platform/platform.h"
#include "sync/scan.h"
#include "window/app.h"

namespace cvn::window {
namespace {

constexpr const char* kSyncRunning = "sync_running: a Sync is running on this Computer folder";

int64_t unixMs(detail::Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

ScanView viewOf(const ::cvn::sync::ScanResult& r, int64_t at, bool live) {
  ScanView v;
  v.At = at;
  v.Live = live;
  v.Result = json::Json(r);
  return v;
}

}  // namespace

Status App::StartScan(const std::string& spec) {
  auto [cfg, f] = TRY(folder());
  if (!f) return Fail("no Computer folder yet");
  std::lock_guard lock(mu_);
  if (scanning_) return {};
  if (pressed_ || (mine_ && !looking_) || planning_ || changing_ > 0 ||
      (!looking_ && f->Syncing())) {
    return Fail(kSyncRunning);
  }
  scanning_ = true;
  // A look in flight is cut: the scan needs the folder's lock and the phone.
  lookCut_ = looking_;
  stop_ = looking_;
  spawn([this, spec, cfg = std::move(cfg), dir = std::move(*f)] { scan(spec, cfg, dir); });
  return {};
}

void App::scan(const std::string& spec, const folder::Config& cfg, const folder::Folder& f) {
  endLook(f.Root);
  ::cvn::sync::ScanResult result;
  result.State = ::cvn::sync::Word(::cvn::sync::RunState::Error);
  if (auto link = open(spec); !link) {
    result.Error = Error::Wrap("no_phone", std::move(link).error()).Text();
  } else {
    ::cvn::sync::Options opts;
    opts.Transport = track(*link, spec.starts_with("iphone"));
    opts.Wait = Wait;
    opts.Poll = Poll;
    opts.ComputerName = platform::HostName();
    result = ::cvn::sync::ScanPhone(cfg, f, opts);
  }
  auto again = folder::LoadConfig(Home);
  const int64_t at = unixMs(Now());
  std::vector<std::function<void()>> closers;
  bool keep = false;
  {
    std::lock_guard lock(mu_);
    closers.swap(closers_);
    cutters_.clear();
    scanning_ = false;
    scanned_ = viewOf(result, at, result.Report.has_value());
    scannedFor_ = spec;
    if (stop_ || !again || again->Folder != f.Root) {
      scanned_.reset();
    } else if (result.Report) {
      saved_ = viewOf(result, at, false);
      savedFor_ = f.Root;
      keep = true;
    }
  }
  // Written outside the lock: a View never waits on the disk for it.
  if (keep) (void)::cvn::sync::SaveScan(Home, f.Root, at, *result.Report);
  for (auto& close : closers)
    close();
}

void App::scanView(window::View& view, const std::string& root, const Phone* ready) {
  if (view.Syncing) scanned_.reset();
  if (!scanning_ && scanned_ &&
      (ready == nullptr || (ready->Spec != scannedFor_ && ready->FastSpec != scannedFor_))) {
    scanned_.reset();
  }
  if (savedFor_ != root) {
    savedFor_ = root;
    saved_.reset();
    auto [at, report] = ::cvn::sync::LoadScan(Home, root);
    if (report) {
      ::cvn::sync::ScanResult kept;
      kept.State = ::cvn::sync::Word(::cvn::sync::RunState::Done);
      kept.Report = std::move(report);
      saved_ = viewOf(kept, at, false);
    }
  }
  view.Scan = scanned_ ? scanned_ : saved_;
  if (scanning_) {
    view.Scan = ScanView();
    view.Scan->Running = true;
  }
}

}  // namespace cvn::window
