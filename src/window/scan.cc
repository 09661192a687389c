// SPDX-License-Identifier: LicenseRef-proprietary
// The window's scan: a read-only comparison of the Computer folder with the
// phone on a task of its own. The last result is shown while the phone it
// was made with stays; a report is also kept in the home folder, so that a
// later window shows it again.
#include "sync/scan.h"
#include "base/try.h"
#include "links/open/registry.h"
#include "platform/platform.h"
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
  auto [cfg, f] = TRY(folderSet());
  std::unique_lock lock(mu_);
  const Admission a = admit(Activity::Scanning);
  if (auto answer = Answer(a)) return *answer;
  // Held with no look of this window's: another program's Sync.
  if (!running_.Has(Activity::Looking) && f.Syncing()) return Fail(kSyncRunning);
  begin(Activity::Scanning);
  scan_.Links.Begin();
  // A look in flight is cut: the scan needs the folder's lock and the phone.
  const bool cut = !a.GiveWay.empty();
  sync_.LookCut = cut;
  lock.unlock();
  if (cut) sync_.Links.Stop();
  spawn([this, spec, cfg = std::move(cfg), dir = std::move(f)] { scan(spec, cfg, dir); });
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
    opts.Transport = scan_.Links.Track(*link, links::AbilitiesOf(spec).StopByClosing);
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
    closers = scan_.Links.Release();
    finish(Activity::Scanning);
    scan_.Scanned = viewOf(result, at, result.Report.has_value());
    scan_.ScannedFor = spec;
    if (scan_.Links.Stopped() || !again || again->Folder != f.Root) {
      scan_.Scanned.reset();
    } else if (result.Report) {
      scan_.Saved = viewOf(result, at, false);
      scan_.SavedFor = f.Root;
      keep = true;
    }
  }
  // Written outside the lock: a View never waits on the disk for it.
  if (keep) (void)::cvn::sync::SaveScan(Home, f.Root, at, *result.Report);
  for (auto& close : closers)
    close();
}

void App::tickScan(bool syncing, const std::string& root, const Phone* ready) {
  if (syncing) scan_.Scanned.reset();
  if (!running_.Has(Activity::Scanning) && scan_.Scanned &&
      (ready == nullptr ||
       (ready->Spec != scan_.ScannedFor && ready->FastSpec != scan_.ScannedFor))) {
    scan_.Scanned.reset();
  }
  if (scan_.SavedFor != root) {
    scan_.SavedFor = root;
    scan_.Saved.reset();
    auto [at, report] = ::cvn::sync::LoadScan(Home, root);
    if (report) {
      ::cvn::sync::ScanResult kept;
      kept.State = ::cvn::sync::Word(::cvn::sync::RunState::Done);
      kept.Report = std::move(report);
      scan_.Saved = viewOf(kept, at, false);
    }
  }
}

void App::composeScan(window::View& view) const {
  view.Scan = scan_.Scanned ? scan_.Scanned : scan_.Saved;
  if (running_.Has(Activity::Scanning)) {
    view.Scan = ScanView();
    view.Scan->Running = true;
  }
}

}  // namespace cvn::window
