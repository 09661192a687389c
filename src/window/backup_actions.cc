// SPDX-License-Identifier: LicenseRef-proprietary
// Backups of the phone's vault into the Backup folder and Restores back to
// the phone, each on a task of its own with its own stop flag.
#include "base/quote.h"
#include "base/try.h"
#include "platform/platform.h"
#include "sync/run_state.h"
#include "window/app.h"
#include "window/codes.h"
#include "window/stop.h"

namespace cvn::window {

// Runs Backups and Restores one at a time over a shared record, bk_, whose run word is "backup",
// "restore" or empty. A start method claims the record under mu_ and spawns a task; the task opens
// the link and moves the data without the lock, then takes mu_ again to clear run and store how it
// ended. Meanwhile bkEmit records the stage, and BackupView copies the record out for the page.
bool App::backupRuns() {
  return bk_.run == "backup";
}

window::BackupView App::BackupView() {
  window::BackupView v;
  auto cfg = folder::LoadConfig(Home);
  if (!cfg) {
    v.ListErr = cfg.error().Text();
  } else if (v.Folder = cfg->BackupFolder; !v.Folder.empty()) {
    auto rows = backup::ListBackups(v.Folder);
    if (rows) {
      v.Rows = std::move(*rows);
    } else {
      v.ListErr = rows.error().Text();
    }
  }
  std::lock_guard lock(mu_);
  v.Running = bk_.run;
  v.Step = bk_.step;
  v.Total = bk_.total;
  v.Backup = bk_.backup;
  v.Restore = bk_.restore;
  // The wire count is not reset when a run ends, so it is read only while one is in flight.
  if (!bk_.run.empty()) v.Moved = bk_.wire.load();
  return v;
}

Status App::SetBackupFolder(const std::string& path) {
  {
    std::lock_guard lock(mu_);
    if (!bk_.run.empty()) return Fail(detail::kBackupRunning);
  }
  auto cfg = TRY(folder::LoadConfig(Home));
  return cfg.SetBackupFolder(path);
}

Status App::StartBackup(const std::string& spec) {
  auto [cfg, f] = TRY(folder());
  if (cfg.BackupFolder.empty()) return Fail(detail::kNoBackupFolder);
  std::lock_guard lock(mu_);
  // A repeated start while a Backup or a Restore is in flight answers success and starts nothing.
  if (!bk_.run.empty()) return {};
  // A Backup holds the Computer folder's lock: nothing else of it may run,
  // except a look, which gives way.
  if (pressed_ || (mine_ && !looking_) || planning_ || scanning_ || changing_ > 0 ||
      (f && !looking_ && f->Syncing()) || (!f && looking_)) {
    // A look gives way only when f is set, because backup() ends it through f's root.
    return Fail(detail::kSyncRunning);
  }
  bk_.run = "backup";
  bk_.step = "connecting";
  bk_.total = 0;
  bk_.backup.reset();
  bk_.stop = false;
  // Raised under the same lock that claims the run; endLook, called first on the task, waits for
  // the look to finish and then lowers both.
  if (f && looking_) {
    lookCut_ = true;
    stop_ = true;
  }
  // The task gets its own copies of the settings and the folder, since these locals are gone once
  // this method returns.
  spawn([this, spec, cfg, f] { backup(spec, cfg, f); });
  return {};
}

void App::backup(const std::string& spec, const folder::Config& cfg,
                 const std::optional<folder::Folder>& f) {
  // endLook takes mu_ itself, so it has to be called before the lock below.
  if (f) endLook(f->Root);
  backup::BackupResult out;
  // Stands as the outcome if the link does not open; otherwise BackupPhone's result replaces it.
  out.State = sync::Word(sync::RunState::NoPhone);
  auto link = open(spec);
  if (!link) {
    out.Error = openErr(std::move(link).error()).Text();
  } else {
    bk_.wire = 0;
    sync::Options opts;
    opts.Transport = detail::stoppable(*link, &bk_.stop, &bk_.wire);
    opts.Wait = Wait;
    opts.Poll = Poll;
    opts.ComputerName = platform::HostName();
    opts.Emit = [this](const sync::Event& e) { bkEmit(e); };
    out = backup::BackupPhone(cfg, f ? &*f : nullptr, cfg.BackupFolder, opts);
    // The Browser-mode session stays signed in for what comes next.
    if (spec != "wifi") (void)(*link)->Close();
  }
  std::lock_guard lock(mu_);
  // A stop that comes after the Backup reached Done keeps the real result; with any other state
  // the stop wins and the error text is dropped.
  if (bk_.stop && out.State != sync::Word(sync::RunState::Done)) {
    out = backup::BackupResult{};
    out.State = sync::Word(sync::RunState::Stopped);
  }
  bk_.run.clear();
  bk_.step.clear();
  bk_.backup = std::move(out);
}

Status App::StartRestore(const std::string& spec, const std::string& id) {
  if (spec == "wifi") return Fail(detail::kCableOnly);
  auto cfg = TRY(folder::LoadConfig(Home));
  if (cfg.BackupFolder.empty()) return Fail(detail::kNoBackupFolder);
  auto rows = TRY(backup::ListBackups(cfg.BackupFolder));
  // The id has to match a row of this fresh listing, which also gives the size used as the total.
  auto row = std::ranges::find(rows, id, &backup::BackupRow::ID);
  if (row == rows.end()) return Fail("no Backup " + Quote(id) + " in " + cfg.BackupFolder);
  std::lock_guard lock(mu_);
  if (!bk_.run.empty()) return {};
  // A Restore leaves the Computer folder alone: it waits for nothing there.
  bk_.run = "restore";
  bk_.step.clear();
  bk_.total = row->Bytes;
  bk_.restore.reset();
  bk_.stop = false;
  spawn([this, spec, folder = cfg.BackupFolder, r = *row] { restore(spec, folder, r); });
  return {};
}

void App::restore(const std::string& spec, const std::string& folder,
                  const backup::BackupRow& row) {
  // Starts as a success, and each failure below overwrites the state.
  RestoreEnd end{"restored", row.ID, ""};
  auto link = open(spec);
  if (!link) {
    end.State = "no_phone";
    end.Error = openErr(std::move(link).error()).Text();
  } else {
    bk_.wire = 0;
    auto wrapped = detail::stoppable(*link, &bk_.stop, &bk_.wire);
    backup::RestoreOptions opts;
    opts.Poll = Poll;
    opts.Emit = [this](const sync::Event& e) { bkEmit(e); };
    auto sent = backup::RestoreToPhone(*wrapped, folder, opts, row);
    // The clean-up after a stop goes over the plain link, not the wrapped one, whose stop flag is
    // already set.
    if (!sent) {
      end.State = "error";
      end.Error = sent.error().Text();
      // A stopped Restore leaves nothing of the computer's in the area.
      if (bk_.stop) (void)backup::ClearRestore(**link);
    }
    if (spec != "wifi") (void)(*link)->Close();
  }
  std::lock_guard lock(mu_);
  if (bk_.stop && end.State != "restored") end = RestoreEnd{"stopped", row.ID, ""};
  bk_.run.clear();
  bk_.step.clear();
  bk_.restore = std::move(end);
}

// Only raises the flag: run stays set until the task ends and clears it. The next start lowers the
// flag again.
void App::StopBackup() {
  bk_.stop = true;
}

void App::bkEmit(const json::Map& event) {
  const std::string kind = event.Value("event", "");
  const std::string state = event.Value("state", "");
  if ((kind != "backup" && kind != "restore") || state.empty()) return;
  std::lock_guard lock(mu_);
  // The bytes of a new stage count from nothing.
  if (state == "pulling" || (state == "sending" && bk_.step != "sending")) bk_.wire = 0;
  // Set after the test above, which needs the previous step: repeated "sending" events leave the
  // wire count alone, while each "pulling" event zeroes it.
  bk_.step = state;
  if (state == "pulling") {
    const json::Json& bytes = event["bytes"];
    bk_.total = bytes.is_number_integer() ? bytes.get<int64_t>() : 0;
  }
}

}  // namespace cvn::window
