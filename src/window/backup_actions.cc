// SPDX-License-Identifier: LicenseRef-proprietary
// Backups of the phone's vault into the Backup folder and Restores back to
// the phone, each on a task of its own with its own stop flag.
#include "base/quote.h"
#include "base/try.h"
#include "links/open/registry.h"
#include "platform/platform.h"
#include "sync/run_state.h"
#include "window/app.h"
#include "window/codes.h"
#include "window/stop.h"

namespace cvn::window {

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
  v.Running = running_.Has(Activity::BackingUp)   ? "backup"
              : running_.Has(Activity::Restoring) ? "restore"
                                                  : "";
  v.Step = bk_.Step;
  v.Total = bk_.Total;
  v.Backup = bk_.Backup;
  v.Restore = bk_.Restore;
  if (!v.Running.empty()) v.Moved = bk_.Wire.load();
  return v;
}

Status App::SetBackupFolder(const std::string& path) {
  {
    std::lock_guard lock(mu_);
    if (running_.Has(Activity::BackingUp) || running_.Has(Activity::Restoring)) {
      return Fail(detail::kBackupRunning);
    }
  }
  auto cfg = TRY(folder::LoadConfig(Home));
  return cfg.SetBackupFolder(path);
}

Status App::StartBackup(const std::string& spec) {
  auto [cfg, f] = TRY(folder());
  if (cfg.BackupFolder.empty()) return Fail(detail::kNoBackupFolder);
  std::unique_lock lock(mu_);
  const Admission a = admit(Activity::BackingUp);
  if (auto answer = Answer(a)) return *answer;
  // Held with no look of this window's: another program's Sync. A look
  // without a Computer folder is on no link of the window's to cut.
  const bool looking = running_.Has(Activity::Looking);
  if ((f && !looking && f->Syncing()) || (!f && looking)) return Fail(detail::kSyncRunning);
  begin(Activity::BackingUp);
  bk_.Step = "connecting";
  bk_.Total = 0;
  bk_.Backup.reset();
  bk_.Stop = false;
  // A look in flight gives way.
  const bool cut = !a.GiveWay.empty();
  if (cut) sync_.LookCut = true;
  lock.unlock();
  if (cut) sync_.Links.Stop();
  spawn([this, spec, cfg, f] { backup(spec, cfg, f); });
  return {};
}

void App::backup(const std::string& spec, const folder::Config& cfg,
                 const std::optional<folder::Folder>& f) {
  if (f) endLook(f->Root);
  backup::BackupResult out;
  out.State = sync::Word(sync::RunState::NoPhone);
  auto link = open(spec);
  if (!link) {
    out.Error = openErr(std::move(link).error()).Text();
  } else {
    bk_.Wire = 0;
    sync::Options opts;
    opts.Transport = detail::stoppable(*link, &bk_.Stop, &bk_.Wire);
    opts.Wait = Wait;
    opts.Poll = Poll;
    opts.ComputerName = platform::HostName();
    opts.Emit = [this](const sync::Event& e) { bkEmit(e); };
    out = backup::BackupPhone(cfg, f ? &*f : nullptr, cfg.BackupFolder, opts);
    // The Browser-mode session stays signed in for what comes next.
    if (!links::AbilitiesOf(spec).HeldBySession) (void)(*link)->Close();
  }
  std::lock_guard lock(mu_);
  if (bk_.Stop && out.State != sync::Word(sync::RunState::Done)) {
    out = backup::BackupResult{};
    out.State = sync::Word(sync::RunState::Stopped);
  }
  finish(Activity::BackingUp);
  bk_.Step.clear();
  bk_.Backup = std::move(out);
}

Status App::StartRestore(const std::string& spec, const std::string& id) {
  if (!links::AbilitiesOf(spec).Restore) return Fail(detail::kCableOnly);
  auto cfg = TRY(folder::LoadConfig(Home));
  if (cfg.BackupFolder.empty()) return Fail(detail::kNoBackupFolder);
  auto rows = TRY(backup::ListBackups(cfg.BackupFolder));
  auto row = std::ranges::find(rows, id, &backup::BackupRow::ID);
  if (row == rows.end()) return Fail("no Backup " + Quote(id) + " in " + cfg.BackupFolder);
  std::lock_guard lock(mu_);
  // A Restore leaves the Computer folder alone: it waits for nothing there.
  if (admit(Activity::Restoring).Verdict == Verdict::Ignore) return {};
  begin(Activity::Restoring);
  bk_.Step.clear();
  bk_.Total = row->Bytes;
  bk_.Restore.reset();
  bk_.Stop = false;
  spawn([this, spec, folder = cfg.BackupFolder, r = *row] { restore(spec, folder, r); });
  return {};
}

void App::restore(const std::string& spec, const std::string& folder,
                  const backup::BackupRow& row) {
  RestoreEnd end{"restored", row.ID, ""};
  auto link = open(spec);
  if (!link) {
    end.State = "no_phone";
    end.Error = openErr(std::move(link).error()).Text();
  } else {
    bk_.Wire = 0;
    auto wrapped = detail::stoppable(*link, &bk_.Stop, &bk_.Wire);
    backup::RestoreOptions opts;
    opts.Poll = Poll;
    opts.Emit = [this](const sync::Event& e) { bkEmit(e); };
    auto sent = backup::RestoreToPhone(*wrapped, folder, opts, row);
    if (!sent) {
      end.State = "error";
      end.Error = sent.error().Text();
      // A stopped Restore leaves nothing of the computer's in the area.
      if (bk_.Stop) (void)backup::ClearRestore(**link);
    }
    if (!links::AbilitiesOf(spec).HeldBySession) (void)(*link)->Close();
  }
  std::lock_guard lock(mu_);
  if (bk_.Stop && end.State != "restored") end = RestoreEnd{"stopped", row.ID, ""};
  finish(Activity::Restoring);
  bk_.Step.clear();
  bk_.Restore = std::move(end);
}

void App::StopBackup() {
  bk_.Stop = true;
}

void App::bkEmit(const json::Map& event) {
  const std::string kind = event.Value("event", "");
  const std::string state = event.Value("state", "");
  if ((kind != "backup" && kind != "restore") || state.empty()) return;
  std::lock_guard lock(mu_);
  // The bytes of a new stage count from nothing.
  if (state == "pulling" || (state == "sending" && bk_.Step != "sending")) bk_.Wire = 0;
  bk_.Step = state;
  if (state == "pulling") {
    const json::Json& bytes = event["bytes"];
    bk_.Total = bytes.is_number_integer() ? bytes.get<int64_t>() : 0;
  }
}

}  // namespace cvn::window
