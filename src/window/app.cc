// SPDX-License-Identifier: LicenseRef-proprietary
// The App's state and the View it computes.
#include "window/app.h"

#include <algorithm>
#include <thread>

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

// Bytes that crossed the link, and those dealt with (found on the computer too).
int64_t moved(const Run& r) {
  return std::max(r.WrittenBytes, r.SentBytes) + r.ReceivedBytes + r.PulledBytes;
}
int64_t dealtWith(const Run& r) {
  return moved(r) + r.HaveBytes;
}

// A phone gone from the listing this long has left a Sync for good: missed
// by two listings (made every 2 seconds), so that one listing's hiccup does
// not end a Sync.
constexpr auto kLostAfter = std::chrono::seconds(2);

bool listed(const Devices& d, const std::string& spec) {
  return std::ranges::any_of(d.Phones,
                             [&](const Phone& p) { return p.Spec == spec || p.FastSpec == spec; });
}

const Phone* readyPhone(const Devices& d) {
  for (const auto& p : d.Phones)
    if (p.State == "ready") return &p;
  return nullptr;
}

// A listing made at most every 2 seconds; callers wait for the one in flight.
std::function<Devices()> every2s(std::function<Devices()> list) {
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
      c->at = now;
    }
    return c->last;
  };
}

}  // namespace

namespace detail {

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
    Listing fast = started ? links::adb::List() : Listing(Fail(std::move(started).error()));
    return WithFast(std::move(cable), fast);
  });
  return app;
}

Result<std::pair<folder::Config, std::optional<folder::Folder>>> App::folder() const {
  auto cfg = TRY(folder::LoadConfig(Home));
  if (cfg.Folder.empty()) return std::pair{cfg, std::optional<folder::Folder>()};
  auto f = TRY(folder::OpenFolder(cfg.Folder));
  return std::pair{cfg, std::optional<folder::Folder>(std::move(f))};
}

bool App::planningNow() {
  std::lock_guard lock(mu_);
  return planning_ || scanning_;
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
  scanned_.reset();
}

void App::Replan() {
  std::lock_guard lock(mu_);
  replan();
}

void App::Recheck() {
  std::lock_guard lock(mu_);
  looked_.clear();
  planFor_.clear();
}

void App::DismissError() {
  std::lock_guard lock(mu_);
  planErr_.clear();
  syncErr_.clear();
}

void App::makePlan(const std::string& root) {
  auto report = ops::MakePlan(Home, [this](const folder::Reading& reading) {
    std::lock_guard lock(mu_);
    reading_ = reading;
  });
  std::lock_guard lock(mu_);
  planning_ = false;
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
  view.Devices = withWiFi(Devices ? Devices() : window::Devices{});
  view.OS = platform::kOS;
  view.Computer = platform::HostName();
  auto cfg = folder::LoadConfig(Home);
  if (!cfg) {
    view.Error = cfg.error().Text();
    return view;
  }
  view.Reports = !ReportAddress(*cfg).empty();
  if (cfg->Folder.empty()) {
    noFolderView(view);
    return view;
  }
  const std::string root = cfg->Folder;
  view.Folder = root;
  folder::Folder f;
  f.Root = root;
  // Whether a run was going before its log is read: one that ends in between
  // is read again below, so no view shows a run ended without its result.
  bool wasRunning = f.Syncing();
  {
    std::lock_guard lock(mu_);
    wasRunning = wasRunning || mine_;
  }
  {
    std::lock_guard lock(logMu_);
    view.Run = log_.read(root);
  }
  view.Phone = detail::readPhone(root);
  const bool rootExists = platform::Stat(root).has_value();
  const std::string stamp = detail::logStamp(root);

  std::lock_guard lock(mu_);
  const auto now = Now();
  // A plan, a folder change and a Backup hold the lock too: none is a Sync.
  view.Syncing = f.Syncing() && !(planning_ || changing_ > 0 || backupRuns() || scanning_);
  if (wasRunning && !mine_ && !f.Syncing()) {
    std::lock_guard again(logMu_);
    view.Run = log_.read(root);
  }
  if (view.Phone && view.Phone->State) {
    for (const auto& c : view.Phone->State->Collections)
      view.Labels[c.ID] = c.Name;
  }
  if (view.Syncing != wasSync_) {
    wasSync_ = view.Syncing;
    if (view.Syncing) {
      started_ = now;
      ended_.reset();
      base_ = view.Run ? moved(*view.Run) : 0;
      doneBase_ = view.Run ? dealtWith(*view.Run) : 0;
      speed_.clear();
      if (view.Run) haveBase_ = view.Run->Have;
    } else {
      ended_ = now;
    }
  }
  if (!view.Syncing && stamp != logStamp_) {
    logStamp_ = stamp;
    replan();
  }
  // The plan follows the folder: a change seen by the light watch plans again.
  if (!view.Syncing && rootExists) {
    if (std::string seen = detail::folderStamp(root); seen != folderStamp_) {
      if (!folderStamp_.empty()) replan();
      folderStamp_ = seen;
    }
  }
  view.Started = started_ ? unixMs(*started_) : 0;
  view.Ended = ended_ ? unixMs(*ended_) : 0;
  if (view.Syncing && view.Run) {
    const Run& r = *view.Run;
    const int64_t m = moved(r), d = dealtWith(r);
    base_ = std::min(base_, m);
    doneBase_ = std::min(doneBase_, d);
    haveBase_ = std::min(haveBase_, r.Have);
    const double elapsed = started_ ? std::chrono::duration<double>(now - *started_).count() : 0;
    if (elapsed > 2) {
      view.RunSpeed = static_cast<double>(m - base_) / elapsed;
      view.CheckRate = static_cast<double>(r.Have - haveBase_) / elapsed * 60;
    }
    // The bar, the bytes, the speed and the time left share one count.
    view.Progress = detail::progressOf(r, mine_ ? written_.load() - writtenBase_ : 0);
    view.Speed = speed_.add(now, view.Progress.Done - r.HaveBytes);
    const int64_t left = view.Progress.Total - view.Progress.Done;
    if (view.Speed > 0 && left > 0) {
      view.LeftSecs = static_cast<int64_t>(static_cast<double>(left) / view.Speed);
    }
  }
  // This window's Sync whose phone has gone from the listing ends now: its
  // link could only wait, and the user is told at once.
  if (mine_ && !looking_ && view.Syncing) {
    if (listed(view.Devices, looked_)) {
      lostSince_.reset();
    } else if (!lostSince_) {
      lostSince_ = now;
    } else if (now - *lostSince_ >= kLostAfter && !interrupted_) {
      interrupted_ = detail::interruptedOf(view.Run, unixMs(now));
      stop_ = true;
      spawn([cutters = cutters_] {
        for (const auto& cut : cutters)
          cut();
      });
    }
  } else {
    lostSince_.reset();
  }
  // A Sync of another program tells its own story.
  if (view.Syncing && !mine_) interrupted_.reset();
  view.Looking = looking_;
  view.Mine = mine_;
  if (planErr_.starts_with("folder_missing:") && planFor_ == root && !planning_ && rootExists) {
    planFor_.clear();
  }
  if (planFor_ != root && !planning_ && !view.Syncing && !mine_ && !pressed_ && !backupRuns() &&
      !scanning_) {
    planning_ = true;
    planFor_ = root;
    spawn([this, root] { makePlan(root); });
  }
  const Phone* ready = readyPhone(view.Devices);
  if (ready && !view.Syncing && !planning_ && !pressed_ && !backupRuns() && !scanning_ &&
      planFor_ == root && !looking_ && looked_ != ready->Spec &&
      !(ready->FastSpec.size() && looked_ == ready->FastSpec)) {
    looked_ = ready->Spec;
    looking_ = mine_ = true;
    view.Looking = view.Mine = true;
    stop_ = false;
    spawn([this, spec = ready->Spec] { sync(spec, false, false); });
  }
  if (!ready) looked_.clear();
  scanView(view, root, ready);
  if (plan_) view.Plan = *plan_;
  view.Planning = planning_;
  if (planning_) {
    view.Reading = reading_;
  } else if (view.Syncing && view.Run && !view.Run->Planned) {
    view.Reading = view.Run->Reading;
  }
  auto mark = detail::moveMark(view);
  view.StillSecs = move_.still(now, mark.has_value(), mark.value_or(""));
  if (view.Run && std::chrono::seconds(view.StillSecs) >= Wait) view.Run->PhoneImporting = false;
  if (view.Run && (pressed_ || (mine_ && !looking_) ||
                   (!view.Syncing && cutLog_ == logStamp_ && !cutLog_.empty()))) {
    view.Run->Result = nullptr;
  }
  // The end of an interrupted Sync (and of the looks since) is the
  // interruption, said once; it is no Stop pressed here.
  view.Interrupted = interrupted_;
  if (view.Run && interrupted_ && !view.Syncing) view.Run->Result = nullptr;
  if (view.Run && view.Run->Result.is_object()) {
    auto err = view.Run->Result.find("error");
    view.Stopped = err != view.Run->Result.end() && err->is_string() &&
                   err->get<std::string>().find(::cvn::sync::ErrStopped.Text) != std::string::npos;
  }
  view.Error = !syncErr_.empty() ? syncErr_ : planErr_;
  return view;
}

void App::noFolderView(window::View& view) {
  std::lock_guard lock(mu_);
  const Phone* ready = readyPhone(view.Devices);
  if (ready) {
    if (!looking_ && !backupRuns() && looked_ != ready->Spec &&
        !(ready->FastSpec.size() && looked_ == ready->FastSpec)) {
      looked_ = ready->Spec;
      looking_ = mine_ = true;
      lookEvents_.reset();
      lookPhone_.reset();
      syncErr_.clear();
      const int64_t gen = ++lookGen_;
      spawn([this, spec = ready->Spec, gen] { lookOnly(spec, gen); });
    }
  } else {
    looked_.clear();
    lookEvents_.reset();
    lookPhone_.reset();
    lookGen_++;
  }
  view.Looking = looking_;
  view.Mine = mine_;
  view.Phone = lookPhone_;
  view.Error = syncErr_;
  if (lookEvents_) {
    Run run;
    for (const auto& e : *lookEvents_)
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
      if (generation != lookGen_) return;
      if (!lookEvents_) lookEvents_.emplace();
      lookEvents_->push_back(std::move(j));
    };
    auto [cache, result] = ::cvn::sync::Look(*cfg, opts);
    phone = std::move(cache);
    failure = result.Error;
    (void)(*link)->Close();
  }
  std::lock_guard lock(mu_);
  looking_ = mine_ = false;
  if (generation != lookGen_) return;
  lookPhone_ = std::move(phone);
  if (!failure.empty()) syncErr_ = failure;
}

}  // namespace cvn::window
