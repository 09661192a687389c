// SPDX-License-Identifier: LicenseRef-proprietary
// backup, backups and restore: Backups of the phone's vault in the Backup folder.
#include <ostream>

#include "backup/backup.h"
#include "base/quote.h"
#include "cli/run.h"
#include "platform/platform.h"

namespace cvn::cli {
using namespace detail;

// Saves a phone's vault to a Backup folder, lists the Backups there and sends one back to a phone.
// All three commands first go through backupFolder, which loads the config, applies --in and
// returns config and folder path together. backup and restore then open a link to the phone, hand
// it to the backup library and close it before they report the outcome. backup reports through
// sync events and takes its exit code from the run state, while backups and restore use print and
// fail.
Result<std::tuple<folder::Config, std::string>> run::backupFolder() const {
  auto config = folder::LoadConfig(env.Home);
  if (!config) return Fail(std::move(config).error());
  // --in (or --to) sets the folder and remembers it for later commands.
  if (!o.to.empty()) {
    if (auto ok = config->SetBackupFolder(o.to); !ok) return Fail(std::move(ok).error());
  }
  if (config->BackupFolder.empty()) return Fail("no Backup folder yet: give --in <folder>");
  // Copied before the config is moved into the tuple, as the path lives inside that config.
  std::string folder = config->BackupFolder;
  return std::tuple{std::move(*config), std::move(folder)};
}

int run::backup() {
  // With --json every event is a line; in text mode the result event is left out, because finish
  // writes a plain sentence for a Done run.
  auto printEvent = [this](const sync::Event& e) {
    if (!o.json && e.Value("event", "") == "result") return;
    out() << json::Line(e) << '\n';
    out().flush();
  };
  auto finish = [&](const backup::BackupResult& res) {
    sync::Event ev{{"event", "result"}};
    ev["result"] = res;
    printEvent(ev);
    if (!o.json && res.State == sync::Word(sync::RunState::Done)) {
      out() << "Backup " << res.File << " (" << res.Kind << ", " << res.Size << " bytes)\n";
      out().flush();
    }
    return exitCode(res.State);
  };
  // A failure before BackupPhone runs still ends in a result event, so a JSON reader meets the
  // same last line as after a full run.
  auto early = [&](sync::RunState state, const std::string& error) {
    backup::BackupResult res;
    res.State = sync::Word(state);
    res.Error = error;
    return finish(res);
  };

  auto chosen = backupFolder();
  if (!chosen) return early(sync::RunState::Error, chosen.error().Text());
  auto& [config, folder] = *chosen;
  if (o.phone.empty()) return early(sync::RunState::NoPhone, "no phone: give --phone or CVN_PHONE");
  auto link = env.Open(o.phone);
  if (!link) return early(sync::RunState::NoPhone, link.error().Text());
  auto close = [&] { (void)(*link)->Close(); };

  // Stays empty when no Computer folder is set, and BackupPhone then gets a null pointer; a folder
  // that is set but does not open ends the command.
  std::optional<folder::Folder> computer;
  if (!config.Folder.empty()) {
    auto opened = folder::OpenFolder(config.Folder);
    if (!opened) {
      close();
      return early(sync::RunState::Error, opened.error().Text());
    }
    computer = std::move(*opened);
  }
  sync::Options opts;
  // The pointer is copied, not moved, since close still needs link after the run.
  opts.Transport = *link;
  opts.Wait = o.wait;
  opts.Poll = env.Poll;
  opts.ComputerName = platform::HostName();
  opts.Emit = printEvent;
  backup::BackupResult res =
      backup::BackupPhone(config, computer ? &*computer : nullptr, folder, opts);
  close();
  return finish(res);
}

int run::backups() {
  auto chosen = backupFolder();
  if (!chosen) return fail(chosen.error());
  const std::string& folder = std::get<1>(*chosen);
  auto rows = backup::ListBackups(folder);
  if (!rows) return fail(rows.error());
  std::string text;
  for (const auto& r : *rows) {
    if (!text.empty()) text += '\n';
    text += r.ID + "  " + r.Created + "  " + std::to_string(r.Updates) + " update(s)  " +
            std::to_string(r.Bytes) + " bytes";
  }
  print(json::Map{{"backups", json::Array(*rows)}, {"folder", folder}}, text);
  return 0;
}

int run::restore(const std::string& id) {
  auto chosen = backupFolder();
  if (!chosen) return fail(chosen.error());
  const std::string& folder = std::get<1>(*chosen);
  auto rows = backup::ListBackups(folder);
  if (!rows) return fail(rows.error());
  // Points into rows, so rows must stay unchanged until the last print.
  const backup::BackupRow* row = nullptr;
  if (id.empty()) {
    // Without an id the first row is taken, so the choice rests on the order ListBackups returns.
    if (!rows->empty()) row = &rows->front();
  } else {
    for (const auto& r : *rows) {
      if (r.ID == id) row = &r;
    }
  }
  if (row == nullptr) return fail("no Backup " + Quote(id) + " in " + folder);
  if (o.phone.empty()) return fail("no phone: give --phone or CVN_PHONE");
  auto link = env.Open(o.phone);
  if (!link) return fail(link.error());
  if (!o.json) {
    out() << "On the phone: Ondrel, Restore, From a computer, then the codes. Keep the cable in.\n";
    out().flush();
  }
  backup::RestoreOptions ropts;
  ropts.Poll = env.Poll;
  ropts.Piece = 0;
  if (o.json) {
    ropts.Emit = [this](const sync::Event& e) {
      out() << json::Line(e) << '\n';
      out().flush();
    };
  }
  // The outcome is checked only after Close, so a failed restore closes the link as well.
  auto sent = backup::RestoreToPhone(**link, folder, ropts, *row);
  (void)(*link)->Close();
  if (!sent) return fail(sent.error());
  print(json::Map{{"backup", *row}, {"state", "restored"}}, "Restored on the phone.");
  return 0;
}

}  // namespace cvn::cli
