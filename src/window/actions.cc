// SPDX-License-Identifier: LicenseRef-proprietary
// The App's actions: folder changes through the typed operations the
// console runs too, and the window's Sync with its Stop.
#include <thread>

#include "base/try.h"
#include "folder/errors.h"
#include "links/wifi/wifi.h"
#include "ops/arrange.h"
#include "ops/folder.h"
#include "ops/plan.h"
#include "platform/platform.h"
#include "sync/sync.h"
#include "window/app.h"
#include "window/codes.h"
#include "window/stop.h"

namespace cvn::window {
namespace {

using detail::kSyncRunning;
constexpr auto kStep = std::chrono::milliseconds(50);

// The page's code for a folder held by a Sync.
Error syncRunning(Error err) {
  if (!Is(err, folder::ErrBusy)) return err;
  return {folder::ErrBusy, kSyncRunning};
}

}  // namespace

template <typename T>
Result<T> App::arrange(const std::function<Result<T>()>& change) {
  {
    std::lock_guard lock(mu_);
    changing_++;
  }
  struct done {
    App* app;
    ~done() {
      std::lock_guard lock(app->mu_);
      app->changing_--;
    }
  } guard{this};
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    auto r = change();
    // This window's own plan holds the folder briefly: wait it out.
    if (!r && Is(r.error(), folder::ErrBusy) && planningNow() &&
        std::chrono::steady_clock::now() - start < std::chrono::seconds(30)) {
      std::this_thread::sleep_for(kStep);
      continue;
    }
    return r;
  }
}

Result<json::Json> App::arrangeRow(const std::function<Result<folder::CollectionRow>()>& change) {
  return json::Json(TRY(arrange(change)));
}

Status App::SetFolder(const std::string& path) {
  if (auto set = ops::SetFolder(Home, path); !set) return Fail(syncRunning(set.error()));
  std::lock_guard lock(mu_);
  plan_.reset();
  planFor_.clear();
  looked_.clear();
  interrupted_.reset();
  scanned_.reset();
  lookGen_++;
  return {};
}

Status App::Pick(const std::string& path, bool on) {
  return PickAll({path}, on);
}

Status App::PickAll(const std::vector<std::string>& paths, bool on) {
  {
    std::lock_guard lock(mu_);
    changing_++;
  }
  while (planningNow())
    std::this_thread::sleep_for(kStep);
  auto picked = ops::Pick(Home, paths, on);
  std::lock_guard lock(mu_);
  changing_--;
  if (!picked) return Fail(syncRunning(picked.error()));
  replan();
  return {};
}

Result<json::Json> App::Collections() {
  return json::Array(
      TRY(arrange<std::vector<folder::CollectionRow>>([this] { return ops::Collections(Home); })));
}
Result<json::Json> App::NewCollection(const std::string& parent, const std::string& name) {
  return arrangeRow([&] { return ops::NewCollection(Home, parent, name); });
}
Result<json::Json> App::RenameCollection(const std::string& path, const std::string& name) {
  return arrangeRow([&] { return ops::RenameCollection(Home, path, name); });
}
Result<json::Json> App::MoveCollection(const std::string& path, const std::string& to) {
  return arrangeRow([&] { return ops::MoveCollection(Home, path, to); });
}
Result<json::Json> App::StyleCollection(const std::string& path, const std::string& icon,
                                        const std::string& colour) {
  return arrangeRow([&] { return ops::StyleCollection(Home, path, icon, colour); });
}
Result<json::Json> App::LockCollection(const std::string& path, bool on) {
  return arrangeRow([&] { return ops::LockCollection(Home, path, on); });
}
Result<json::Json> App::Add(const std::vector<std::string>& paths, const std::string& to) {
  return json::Json(TRY(arrange<folder::Added>([&] { return ops::Add(Home, paths, to); })));
}

Result<std::string> App::RenameFile(const std::string& rel, const std::string& name) {
  // Busy here has a text of its own that asks to rename again: no waiting.
  {
    std::lock_guard lock(mu_);
    changing_++;
  }
  auto renamed = ops::RenameFile(Home, rel, name);
  std::lock_guard lock(mu_);
  changing_--;
  return renamed;
}

Result<std::vector<folder::FileEntry>> App::Files(const std::string& rel) {
  auto [cfg, f] = TRY(folder());
  if (!f) return Fail("no Computer folder yet");
  return folder::Files(*f, rel);
}

Result<protocol::TransportPtr> App::open(const std::string& spec) {
  if (spec == "wifi") {
    auto session = liveSession();
    if (!session) return Fail(links::wifi::ErrSessionEnded);
    return protocol::TransportPtr(session);
  }
  if (!Open) return Fail("no link opener");
  return Open(spec);
}

protocol::TransportPtr App::track(protocol::TransportPtr link, bool cut) {
  auto once = std::make_shared<std::once_flag>();
  std::function<void()> close = [link, once] {
    std::call_once(*once, [&] { (void)link->Close(); });
  };
  {
    std::lock_guard lock(mu_);
    closers_.push_back(close);
    if (cut) cutters_.push_back(close);
  }
  if (cut && stop_.load()) close();
  return detail::stoppable(std::move(link), &stop_, &wire_, &written_);
}

Status App::StartSync(const std::string& spec) {
  auto [cfg, f] = TRY(folder());
  if (!f) return Fail("no Computer folder yet");
  bool busy = false;
  {
    std::lock_guard lock(mu_);
    if (pressed_ || (mine_ && !looking_)) return {};
    if (backupRuns()) return Fail(detail::kBackupRunning);
    pressed_ = true;
    busy = looking_ || scanning_;
  }
  if (busy) StopSync();
  std::unique_lock lock(mu_);
  while (looking_ || planning_ || scanning_) {
    lock.unlock();
    std::this_thread::sleep_for(kStep);
    lock.lock();
  }
  pressed_ = false;
  if (f->Syncing()) return Fail(kSyncRunning);
  mine_ = true;
  looked_ = spec;
  syncErr_.clear();
  interrupted_.reset();
  lostSince_.reset();
  stop_ = false;
  // The run's live progress counts from here: nothing of it is written yet.
  writtenBase_ = written_.load();
  spawn([this, spec] { sync(spec, true, true); });
  return {};
}

void App::sync(const std::string& spec, bool toPhone, bool toComputer) {
  std::optional<Error> failed;
  std::optional<::cvn::sync::RunResult> result;
  auto loaded = folder();
  if (!loaded) {
    failed = loaded.error();
  } else if (!loaded->second) {
    failed = Error("no Computer folder yet");
  } else if (auto link = open(spec); !link) {
    failed = openErr(std::move(link).error());
  } else {
    const bool iphone = spec.starts_with("iphone");
    ::cvn::sync::Options opts;
    opts.Transport = track(*link, iphone);
    opts.ToPhone = toPhone;
    opts.ToComputer = toComputer;
    opts.Wait = Wait;
    opts.Poll = Poll;
    opts.ComputerName = platform::HostName();
    if ((*link)->Can().Links > 1) {
      opts.More = [this, spec, iphone]() -> Result<protocol::TransportPtr> {
        auto more = TRY(open(spec));
        return track(more, iphone);
      };
    }
    result = ::cvn::sync::Sync(loaded->first, *loaded->second, opts);
  }
  // A cable pulled mid-Sync breaks the link at once: the same interruption.
  std::optional<Run> cutShort;
  if (result && result->State == "disconnected" && (toPhone || toComputer)) {
    std::lock_guard lock(logMu_);
    cutShort = log_.read(loaded->second->Root);
  }
  std::vector<std::function<void()>> closers;
  {
    std::lock_guard lock(mu_);
    syncErr_.clear();
    if (failed) {
      syncErr_ = failed->Text();
    } else if (result && result->State == "busy") {
      syncErr_ = kSyncRunning;
      looked_.clear();
    } else if (result && result->State == "disconnected" && (toPhone || toComputer) &&
               !interrupted_) {
      const auto at =
          std::chrono::duration_cast<std::chrono::milliseconds>(Now().time_since_epoch());
      interrupted_ = detail::interruptedOf(cutShort, at.count());
    }
    // A run shorter than the page's poll is never seen holding the lock:
    // its start and end are told here, or the page would wait for an end.
    if (!wasSync_ && !looking_) started_ = ended_ = Now();
    looking_ = mine_ = false;
    planFor_.clear();
    closers.swap(closers_);
    cutters_.clear();
  }
  for (auto& close : closers)
    close();
}

void App::StopSync() {
  std::vector<std::function<void()>> cutters;
  {
    std::lock_guard lock(mu_);
    stop_ = true;
    lookCut_ = false;
    cutters = cutters_;
  }
  for (auto& c : cutters)
    c();
}

bool App::SyncingHere() {
  std::lock_guard lock(mu_);
  return mine_ && !looking_;
}

bool App::StopAndWait(std::chrono::nanoseconds limit) {
  StopSync();
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    {
      std::lock_guard lock(mu_);
      if (!mine_) return true;
    }
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(kStep);
  }
}

}  // namespace cvn::window
