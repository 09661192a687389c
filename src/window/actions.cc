// SPDX-License-Identifier: LicenseRef-proprietary
// The App's actions: folder changes through the typed operations the
// console runs too, and the window's Sync with its Stop.
#include "base/try.h"
#include "folder/errors.h"
#include "links/open/registry.h"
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
    begin(Activity::Arranging);
  }
  struct done {
    App* app;
    ~done() {
      std::lock_guard lock(app->mu_);
      app->finish(Activity::Arranging);
    }
  } guard{this};
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    auto r = change();
    if (r || !Is(r.error(), folder::ErrBusy)) return r;
    // This window's own plan or scan holds the folder briefly: wait it out.
    std::unique_lock lock(mu_);
    if (admit(Activity::Arranging).Verdict != Verdict::Wait ||
        std::chrono::steady_clock::now() >= until) {
      return r;
    }
    awaitClear(lock, Activity::Arranging, until);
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
  sync_.Looked.clear();
  sync_.Cut.reset();
  scan_.Scanned.reset();
  sync_.LookGen++;
  return {};
}

Status App::Pick(const std::string& path, bool on) {
  return PickAll({path}, on);
}

Status App::PickAll(const std::vector<std::string>& paths, bool on) {
  std::unique_lock lock(mu_);
  begin(Activity::Arranging);
  awaitClear(lock, Activity::Arranging);
  lock.unlock();
  auto picked = ops::Pick(Home, paths, on);
  lock.lock();
  finish(Activity::Arranging);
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
    begin(Activity::Arranging);
  }
  auto renamed = ops::RenameFile(Home, rel, name);
  std::lock_guard lock(mu_);
  finish(Activity::Arranging);
  return renamed;
}

Result<std::vector<folder::FileEntry>> App::Files(const std::string& rel) {
  auto [cfg, f] = TRY(folderSet());
  return folder::Files(f, rel);
}

Result<protocol::TransportPtr> App::open(const std::string& spec) {
  if (links::AbilitiesOf(spec).HeldBySession) {
    auto session = wifi_.Live();
    if (!session) return Fail(links::wifi::ErrSessionEnded);
    return protocol::TransportPtr(session);
  }
  if (!Open) return Fail("no link opener");
  return Open(spec);
}

Status App::StartSync(const std::string& spec) {
  auto [cfg, f] = TRY(folderSet());
  std::unique_lock lock(mu_);
  const Admission a = admit(Activity::Syncing);
  if (auto answer = Answer(a)) return *answer;
  begin(Activity::Syncing);
  if (!a.GiveWay.empty()) {
    sync_.LookCut = false;
    lock.unlock();
    // A look or a scan gives way: its links are cut outside the lock.
    sync_.Links.Stop();
    scan_.Links.Stop();
    lock.lock();
  }
  awaitClear(lock, Activity::Syncing);
  if (f.Syncing()) {
    finish(Activity::Syncing);
    return Fail(kSyncRunning);
  }
  sync_.Started = true;
  sync_.Looked = spec;
  sync_.Err.clear();
  sync_.Cut.reset();
  sync_.LostSince.reset();
  sync_.Links.Begin();
  // The run's live progress counts from here: nothing of it is written yet.
  sync_.WrittenBase = written_.load();
  spawn([this, spec] { sync(spec, true, true); });
  return {};
}

void App::sync(const std::string& spec, bool toPhone, bool toComputer) {
  const bool look = !toPhone && !toComputer;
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
    const bool cut = links::AbilitiesOf(spec).StopByClosing;
    ::cvn::sync::Options opts;
    opts.Transport = sync_.Links.Track(*link, cut);
    opts.ToPhone = toPhone;
    opts.ToComputer = toComputer;
    opts.Wait = Wait;
    opts.Poll = Poll;
    opts.ComputerName = platform::HostName();
    if ((*link)->Can().Links > 1) {
      opts.More = [this, spec, cut]() -> Result<protocol::TransportPtr> {
        auto more = TRY(open(spec));
        return sync_.Links.Track(more, cut);
      };
    }
    result = ::cvn::sync::Sync(loaded->first, *loaded->second, opts);
  }
  // A cable pulled mid-Sync breaks the link at once: the same interruption.
  std::optional<Run> cutShort;
  if (result && result->State == "disconnected" && !look) {
    std::lock_guard lock(logMu_);
    cutShort = log_.read(loaded->second->Root);
  }
  std::vector<std::function<void()>> closers;
  {
    std::lock_guard lock(mu_);
    sync_.Err.clear();
    if (failed) {
      sync_.Err = failed->Text();
    } else if (result && result->State == "busy") {
      sync_.Err = kSyncRunning;
      sync_.Looked.clear();
    } else if (result && result->State == "disconnected" && !look && !sync_.Cut) {
      const auto at =
          std::chrono::duration_cast<std::chrono::milliseconds>(Now().time_since_epoch());
      sync_.Cut = detail::interruptedOf(cutShort, at.count());
    }
    // A run shorter than the page's poll is never seen holding the lock.
    if (!look) meter_.Unseen(Now());
    sync_.Started = false;
    finish(look ? Activity::Looking : Activity::Syncing);
    planFor_.clear();
    closers = sync_.Links.Release();
  }
  for (auto& close : closers)
    close();
}

void App::StopSync() {
  {
    std::lock_guard lock(mu_);
    sync_.LookCut = false;
  }
  sync_.Links.Stop();
  scan_.Links.Stop();
}

bool App::SyncingHere() {
  std::lock_guard lock(mu_);
  return sync_.Started;
}

bool App::StopAndWait(std::chrono::nanoseconds limit) {
  StopSync();
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, limit, [this] { return !mine(); });
}

}  // namespace cvn::window
