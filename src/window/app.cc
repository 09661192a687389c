// SPDX-License-Identifier: LicenseRef-proprietary
// The App's state and the View it computes.
#include "window/app.h"

#include <algorithm>

#include "base/try.h"
#include "links/adb/adb.h"
#include "links/open/listings.h"
#include "links/open/open.h"
#include "ops/plan.h"
#include "platform/memory.h"
#include "platform/platform.h"
#include "platform/thread.h"
#include "sync/sync.h"
#include "window/report.h"

namespace cvn::window {
namespace {

int64_t unixMs(detail::Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

bool listed(const Devices& d, const std::string& spec) {
  return std::ranges::any_of(d.Phones,
                             [&](const Phone& p) { return p.Spec == spec || p.FastSpec == spec; });
}

// The result points into d.Phones, so it is valid only while that list lives unchanged.
const Phone* readyPhone(const Devices& d) {
  for (const auto& p : d.Phones)
    if (p.State == "ready") return &p;
  return nullptr;
}

// A listing made at most every 2 seconds; callers wait for the one in flight.
std::function<Devices()> every2s(std::function<Devices()> list) {
  // Held through a shared pointer because copies of a std::function must share one cache.
  struct cache {
    std::mutex mu;
    std::optional<std::chrono::steady_clock::time_point> at;
    Devices last;
  };
  auto c = std::make_shared<cache>();
  return [c, list = std::move(list)] {
    std::lock_guard lock(c->mu);
    auto now = std::chrono::steady_clock::now();
    if (!c->at || now - *c->at >= std::chrono::seconds(2)) {
      c->last = list();
      // The age counts from before the listing began: one begun at 10 s that took half a second is
      // served until 12 s.
      c->at = now;
    }
    return c->last;
  };
}

}  // namespace

namespace detail {

// A phone gone from the listing this long has left a Sync for good: missed
// by two listings (made every 2 seconds), so that one listing's hiccup does
// not end a Sync.
constexpr auto kLostAfter = std::chrono::seconds(2);

bool SyncRun::Gone(bool listed, Clock::time_point now) {
  if (listed) {
    LostSince.reset();
    return false;
  }
  if (!LostSince) {
    LostSince = now;
    return false;
  }
  return now - *LostSince >= kLostAfter && !Cut;
}

Interrupted interruptedOf(const std::optional<Run>& run, int64_t atMs) {
  Interrupted i;
  i.At = atMs;
  if (!run) return i;
  i.ToPhone = run->ToPhone.Files > 0 || run->ToComputer.Files == 0;
  i.Files = i.ToPhone ? run->ToPhone.Files : run->ToComputer.Files;
  i.Done = i.ToPhone ? run->Sent : run->Received + run->Have;
  return i;
}

}  // namespace detail

std::shared_ptr<App> New() {
  std::shared_ptr<App> app(new App());
  app->Home = folder::DefaultHome();
  app->Open = links::OpenPhone;
  std::string home = app->Home;
  app->Devices = every2s([home] {
    auto cable = CableDevices(EnvDevices(links::OpenPhone), links::IPhones(), links::Androids(),
                              links::AppleOnCable());
    auto started = links::adb::Start(home);
    // A failed adb start is passed on as a failed listing, so the cable phones are still returned.
    Listing fast = started ? links::adb::List() : Listing(Fail(std::move(started).error()));
    return WithFast(std::move(cable), fast);
  });
  return app;
}

// Reads the settings afresh on each call. An unset folder is not an error: the config comes back
// with an empty optional, which callers must test.
Result<std::pair<folder::Config, std::optional<folder::Folder>>> App::folder() const {
  auto cfg = TRY(folder::LoadConfig(Home));
  if (cfg.Folder.empty()) return std::pair{cfg, std::optional<folder::Folder>()};
  auto f = TRY(folder::OpenFolder(cfg.Folder));
  return std::pair{cfg, std::optional<folder::Folder>(std::move(f))};
}

Result<std::pair<folder::Config, folder::Folder>> App::folderSet() const {
  auto [cfg, f] = TRY(folder());
  if (!f) return Fail("no Computer folder yet");
  return std::pair{std::move(cfg), std::move(*f)};
}

void App::begin(Activity a) {
  running_.Add(a);
  changed_.notify_all();
}

void App::finish(Activity a) {
  running_.Remove(a);
  changed_.notify_all();
}

bool App::awaitClear(std::unique_lock<std::mutex>& lock, Activity wanted,
                     std::optional<std::chrono::steady_clock::time_point> until) {
  auto clear = [this, wanted] {
    const Verdict v = Admit(running_.Without(wanted), wanted).Verdict;
    return v != Verdict::Wait && v != Verdict::Interrupt;
  };
  if (!until) {
    changed_.wait(lock, clear);
    return true;
  }
  return changed_.wait_until(lock, *until, clear);
}

bool App::mine() const {
  return running_.Has(Activity::Looking) || sync_.Started;
}

void App::spawn(std::function<void()> fn) {
  {
    std::lock_guard lock(tasksMu_);
    tasks_++;
  }
  platform::StartThread([self = shared_from_this(), fn = std::move(fn)] {
    fn();
    std::unique_lock lock(self->tasksMu_);
    if (--self->tasks_ == 0) {
      lock.unlock();
      // All work done: what it freed goes back, so a window open for days
      // holds what it uses rather than what its busiest run needed.
      platform::ReturnFreeMemory();
      lock.lock();
      if (self->tasks_ == 0) self->tasksDone_.notify_all();
    }
  }).detach();
}

bool App::Settle(std::chrono::nanoseconds limit) {
  std::unique_lock lock(tasksMu_);
  return tasksDone_.wait_for(lock, limit, [this] { return tasks_ == 0; });
}

void App::replan() {
  planFor_.clear();
  scan_.Scanned.reset();
}

void App::Replan() {
  std::lock_guard lock(mu_);
  replan();
}

void App::Recheck() {
  std::lock_guard lock(mu_);
  sync_.Looked.clear();
  planFor_.clear();
}

void App::DismissError() {
  std::lock_guard lock(mu_);
  planErr_.clear();
  sync_.Err.clear();
}

void App::makePlan(const std::string& root) {
  auto report = ops::MakePlan(Home, [this](const folder::Reading& reading) {
    std::lock_guard lock(mu_);
    reading_ = reading;
  });
  std::lock_guard lock(mu_);
  finish(Activity::Planning);
  reading_.reset();
  if (planFor_ != root) return;
  planErr_.clear();
  if (auto st = platform::Stat(root); !st) {
    planErr_ = "folder_missing: " + st.error().Text();
  } else if (!report) {
    planErr_ = report.error().Text();
  } else {
    plan_ = json::Json(*report);
  }
}

window::View App::View() {
  window::View view;
  seen s;
  observe(view, s);
  std::lock_guard lock(mu_);
  tick(view, s);
  compose(view, s);
  return view;
}

void App::observe(window::View& view, seen& s) {
  view.Devices = withWiFi(Devices ? Devices() : window::Devices{});
  view.OS = platform::kOS;
  view.Computer = platform::HostName();
  auto cfg = folder::LoadConfig(Home);
  if (!cfg) {
    view.Error = cfg.error().Text();
    return;
  }
  s.configured = true;
  view.Reports = !ReportAddress(*cfg).empty();
  if (cfg->Folder.empty()) return;
  const std::string root = cfg->Folder;
  view.Folder = root;
  folder::Folder f;
  f.Root = root;
  // Whether a run was going before its log is read: one that ends in between
  // is read again by the tick, so no view shows a run ended without its result.
  s.wasRunning = f.Syncing();
  {
    std::lock_guard lock(mu_);
    s.wasRunning = s.wasRunning || mine();
  }
  {
    std::lock_guard lock(logMu_);
    view.Run = log_.read(root);
  }
  view.Phone = detail::readPhone(root);
  s.rootExists = platform::Stat(root).has_value();
  s.logStamp = detail::logStamp(root);
  if (s.rootExists) s.folderStamp = detail::folderStamp(root);
}

void App::tick(window::View& view, seen& s) {
  keepAlive();
  if (!s.configured) return;
  if (view.Folder.empty()) {
    tickNoFolder(view);
    return;
  }
  const std::string& root = view.Folder;
  folder::Folder f;
  f.Root = root;
  const bool held = f.Syncing();
  s.now = Now();
  // A plan, a folder change, a Backup and a scan hold the lock too: none is a Sync.
  s.syncing = held && !(running_.Has(Activity::Planning) || running_.Has(Activity::Arranging) ||
                        running_.Has(Activity::BackingUp) || running_.Has(Activity::Scanning));
  if (s.wasRunning && !mine() && !held) {
    std::lock_guard again(logMu_);
    view.Run = log_.read(root);
  }
  if (!s.syncing && s.logStamp != logStamp_) {
    logStamp_ = s.logStamp;
    replan();
  }
  // The plan follows the folder: a change seen by the light watch plans again.
  if (!s.syncing && s.rootExists && s.folderStamp != folderStamp_) {
    if (!folderStamp_.empty()) replan();
    folderStamp_ = s.folderStamp;
  }
  // This window's Sync whose phone has gone from the listing ends now: its
  // link could only wait, and the user is told at once.
  if (sync_.Started && s.syncing) {
    if (sync_.Gone(listed(view.Devices, sync_.Looked), s.now)) {
      sync_.Cut = detail::interruptedOf(view.Run, unixMs(s.now));
      sync_.Links.Raise();
      spawn([cutters = sync_.Links.Cutters()] {
        for (const auto& cut : cutters)
          cut();
      });
    }
  } else {
    sync_.LostSince.reset();
  }
  // A Sync of another program tells its own story.
  if (s.syncing && !mine()) sync_.Cut.reset();
  const bool planning = running_.Has(Activity::Planning);
  if (planErr_.starts_with("folder_missing:") && planFor_ == root && !planning && s.rootExists) {
    planFor_.clear();
  }
  if (planFor_ != root && !s.syncing && admit(Activity::Planning).Verdict == Verdict::Start) {
    begin(Activity::Planning);
    planFor_ = root;
    spawn([this, root] { makePlan(root); });
  }
  const Phone* ready = readyPhone(view.Devices);
  if (ready && !s.syncing && planFor_ == root && !lookedAt(*ready) &&
      admit(Activity::Looking).Verdict == Verdict::Start) {
    sync_.Looked = ready->Spec;
    begin(Activity::Looking);
    sync_.Links.Begin();
    spawn([this, spec = ready->Spec] { sync(spec, false, false); });
  }
  if (!ready) sync_.Looked.clear();
  tickScan(s.syncing, root, ready);
}

bool App::lookedAt(const Phone& p) const {
  return sync_.Looked == p.Spec || (!p.FastSpec.empty() && sync_.Looked == p.FastSpec);
}

void App::compose(window::View& view, const seen& s) {
  if (!s.configured) return;
  if (view.Folder.empty()) {
    composeNoFolder(view);
    return;
  }
  view.Syncing = s.syncing;
  if (view.Phone && view.Phone->State) {
    for (const auto& c : view.Phone->State->Collections)
      view.Labels[c.ID] = c.Name;
  }
  view.Looking = running_.Has(Activity::Looking);
  view.Mine = mine();
  composeScan(view);
  if (plan_) view.Plan = *plan_;
  view.Planning = running_.Has(Activity::Planning);
  if (view.Planning) {
    view.Reading = reading_;
  } else if (view.Syncing && view.Run && !view.Run->Planned) {
    view.Reading = view.Run->Reading;
  }
  meter_.Measure(view, s.now, view.Mine ? written_.load() - sync_.WrittenBase : 0);
  if (view.Run && std::chrono::seconds(view.StillSecs) >= Wait) view.Run->PhoneImporting = false;
  if (view.Run && (running_.Has(Activity::Syncing) ||
                   (!view.Syncing && sync_.CutLog == logStamp_ && !sync_.CutLog.empty()))) {
    view.Run->Result = nullptr;
  }
  // The end of an interrupted Sync (and of the looks since) is the
  // interruption, said once; it is no Stop pressed here.
  view.Interrupted = sync_.Cut;
  if (view.Run && sync_.Cut && !view.Syncing) view.Run->Result = nullptr;
  if (view.Run && view.Run->Result.is_object()) {
    auto err = view.Run->Result.find("error");
    view.Stopped = err != view.Run->Result.end() && err->is_string() &&
                   err->get<std::string>().find(::cvn::sync::ErrStopped.Text) != std::string::npos;
  }
  view.Error = !sync_.Err.empty() ? sync_.Err : planErr_;
}

void App::tickNoFolder(const window::View& view) {
  const Phone* ready = readyPhone(view.Devices);
  if (!ready) {
    sync_.Looked.clear();
    sync_.LookEvents.reset();
    sync_.LookPhone.reset();
    sync_.LookGen++;
    return;
  }
  if (lookedAt(*ready) || admit(Activity::Looking).Verdict != Verdict::Start) return;
  sync_.Looked = ready->Spec;
  begin(Activity::Looking);
  sync_.LookEvents.reset();
  sync_.LookPhone.reset();
  sync_.Err.clear();
  const int64_t gen = ++sync_.LookGen;
  spawn([this, spec = ready->Spec, gen] { lookOnly(spec, gen); });
}

void App::composeNoFolder(window::View& view) const {
  view.Looking = running_.Has(Activity::Looking);
  view.Mine = mine();
  view.Phone = sync_.LookPhone;
  view.Error = sync_.Err;
  if (sync_.LookEvents) {
    Run run;
    for (const auto& e : *sync_.LookEvents)
      detail::add(run, e);
    view.Run = std::move(run);
  }
}

void App::lookOnly(const std::string& spec, int64_t generation) {
  std::optional<folder::PhoneCache> phone;
  std::string failure;
  auto cfg = folder::LoadConfig(Home);
  if (!cfg) {
    failure = cfg.error().Text();
  } else if (auto link = open(spec); !link) {
    failure = link.error().Text();
  } else {
    ::cvn::sync::Options opts;
    opts.Transport = *link;
    opts.Wait = Wait;
    opts.Poll = Poll;
    opts.ComputerName = platform::HostName();
    opts.Emit = [this, generation](const ::cvn::sync::Event& e) {
      json::Json j = e;
      std::lock_guard lock(mu_);
      if (generation != sync_.LookGen) return;
      if (!sync_.LookEvents) sync_.LookEvents.emplace();
      sync_.LookEvents->push_back(std::move(j));
    };
    auto [cache, result] = ::cvn::sync::Look(*cfg, opts);
    phone = std::move(cache);
    failure = result.Error;
    (void)(*link)->Close();
  }
  std::lock_guard lock(mu_);
  finish(Activity::Looking);
  if (generation != sync_.LookGen) return;
  sync_.LookPhone = std::move(phone);
  if (!failure.empty()) sync_.Err = failure;
}

}  // namespace cvn::window
