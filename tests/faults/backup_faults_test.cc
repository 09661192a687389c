// SPDX-License-Identifier: LicenseRef-proprietary
// Every file-system call of a Backup and of a Restore failing in turn: the run
// says so, no partial Backup lies under a final name, the pieces not taken
// stay on the phone, the Backup folder is never changed by a Restore, and the
// next run ends as a clean one.
#include <gtest/gtest.h>

#include <algorithm>

#include "backup/backup.h"
#include "checks.h"
#include "folder/config.h"
#include "folder/folder.h"
#include "loop.h"
#include "phonesim/sha.h"
#include "platform/platform.h"
#include "protocol/envelope.h"
#include "testing/temp_dir.h"
#include "world.h"

namespace cvn::faultloop {
namespace {

using namespace std::chrono_literals;
namespace faults = platform::faults;

backup::BackupResult takeBackup(Opened& w, const Paths& p, std::vector<sync::Event>& events) {
  std::mutex mu;
  const Computer c = p.First();
  auto cfg = folder::LoadConfig(c.Home).value();
  auto f = folder::OpenFolder(c.Root).value();
  return backup::BackupPhone(cfg, &f, p.Backups(), SyncOptions(w.Link, events, mu));
}

// A computer paired with the phone and backups Backups taken before.
void makeBackupWorld(const Paths& p, int backups) {
  const Computer c = p.First();
  (void)folder::LoadConfig(c.Home).value();
  if (!platform::MkdirAll(c.Root) || !platform::MkdirAll(p.Backups()) ||
      !platform::WriteFile(c.Root + "/a.bin", Bytes(2000, 1)) ||
      !platform::WriteFile(p.Backups() + "/notes.txt", Bytes(300, 2))) {
    throw std::runtime_error("cannot make the world");
  }
  Opened w(p);
  std::vector<sync::Event> events;
  for (int i = 0; i < backups; i++) {
    auto r = takeBackup(w, p, events);
    if (r.State != "done") throw std::runtime_error("a Backup: " + r.State + " " + r.Error);
  }
}

// Every file in the folder, by name, with its content's SHA-256.
std::map<std::string, std::string> filesOf(const std::string& dir) {
  std::map<std::string, std::string> out;
  const auto entries = platform::ReadDir(dir).value();
  for (const auto& e : entries) {
    if (!e.Info.Regular) continue;
    out[e.Name] = phonesim::Sha256Of(platform::ReadFile(dir + "/" + e.Name).value());
  }
  return out;
}

// The SHA-256s of every Backup file the phone made, taken or not.
std::set<std::string> madeByPhone(const Paths& p) {
  std::set<std::string> out;
  for (const char* dir : {"/backups", "/made"}) {
    if (!platform::Lstat(p.SimState() + dir)) continue;
    for (const auto& [name, sha] : filesOf(p.SimState() + dir))
      out.insert(sha);
  }
  return out;
}

// The Backup folder against what it held before: nothing there before is
// changed or gone; anything new under a final name is a whole Backup the
// phone made; a temporary name is allowed. The count of new whole Backups
// goes to added.
std::string backupFolderProblems(const Paths& p, const std::map<std::string, std::string>& before,
                                 std::set<std::string>& made, int& added) {
  std::string out;
  // A job the next ask replaces takes its file along: what was seen made stays made.
  made.merge(madeByPhone(p));
  const auto now = filesOf(p.Backups());
  added = 0;
  for (const auto& [name, sha] : before) {
    auto it = now.find(name);
    if (it == now.end()) {
      out += "lost from the Backup folder: " + name + "\n";
    } else if (it->second != sha) {
      out += "changed in the Backup folder: " + name + "\n";
    }
  }
  for (const auto& [name, sha] : now) {
    if (before.contains(name)) continue;
    if (name.starts_with(".") && name.ends_with(".part")) continue;
    if (!made.contains(sha)) {
      out += "a partial or unknown Backup under a final name: " + name + "\n";
    } else {
      added++;
    }
  }
  return out;
}

// The pieces left on the phone: numbered on from the last one taken, with no
// gap, each whole (all of one size but the file's last).
std::string piecesProblems(const Paths& p, const std::string& computerID) {
  const std::string dir = p.Phone() + "/Sync/" + computerID + "/backup";
  auto entries = platform::ReadDir(dir);
  if (!entries) return "";
  std::vector<std::pair<int, int64_t>> pieces;
  for (const auto& e : *entries) {
    if (e.Name.size() == 10 && e.Name.ends_with(".seg")) {
      pieces.emplace_back(std::stoi(e.Name.substr(0, 6)), e.Info.Size);
    }
  }
  std::string out;
  const int64_t whole = SimOptions(p.Root).BackupPieceBytes;
  for (size_t i = 0; i < pieces.size(); i++) {
    if (i > 0 && pieces[i].first != pieces[i - 1].first + 1) {
      out += "a piece not taken is gone from the phone: before " + std::to_string(pieces[i].first) +
             "\n";
    }
    if (i + 1 < pieces.size() && pieces[i].second != whole) out += "a piece cut on the phone\n";
  }
  return out;
}

std::string oneBackup(const Paths& base, const Case& fault, const std::string& root) {
  Paths p{root};
  CopyTree(base.Root, root);
  Opened w(p);
  const auto before = filesOf(p.Backups());
  const std::string computerID = folder::LoadConfig(p.First().Home).value().ComputerID;
  std::vector<sync::Event> events;
  fault.Arm();
  auto r = takeBackup(w, p, events);
  faults::Stop();
  const auto fired = faults::Fired();
  faults::Exempt checking;
  int added = 0;
  std::set<std::string> made;
  std::string out = backupFolderProblems(p, before, made, added);
  out += OutcomeProblems(r.State, r.Error, 0, events, fired, p.Phone(),
                         r.State == "done" && added == 1 && out.empty(), false, 0);
  out += piecesProblems(p, computerID);
  // The next Backup is taken whole.
  auto again = takeBackup(w, p, events);
  if (again.State != "done")
    out += "the next Backup ended " + again.State + ": " + again.Error + "\n";
  out += backupFolderProblems(p, before, made, added);
  // One, or two when the run under test stored its file before it failed.
  if (added < 1 || added > 2) out += std::to_string(added) + " Backups added\n";
  bool listed = false;
  if (auto rows = backup::ListBackups(p.Backups())) {
    for (const auto& row : *rows)
      listed |= std::ranges::find(row.Files, again.File) != row.Files.end();
  }
  if (!listed) out += "the new Backup is in no chain\n";
  if (out.empty()) return out;
  return (fired ? "failed: " + std::string(faults::Name(fired->Kind)) + " " + fired->Path
                : std::string("no call failed")) +
         "\nBackup: " + r.State + " " + r.Error + "\n" + out;
}

TEST(BackupFaults, EachCallFailingInTurn) {
  testing::TempDir dir;
  Paths base{dir / "base"};
  makeBackupWorld(base, 1);
  faults::Counts counts;
  {
    Paths ref{dir / "ref"};
    CopyTree(base.Root, ref.Root);
    Opened w(ref);
    std::vector<sync::Event> events;
    faults::Count();
    auto r = takeBackup(w, ref, events);
    counts = faults::Stop();
    ASSERT_EQ(r.State, "done") << r.Error;
  }
  RunLoop(counts, 8, 120s, dir.path(),
          [&](const Case& c, const std::string& root) { return oneBackup(base, c, root); });
}

// What the phone wrote at the end of a Restore; empty when nothing.
std::string restoreEnd(const Paths& p) {
  auto text = platform::ReadFile(p.Phone() + "/Restore/end.json");
  if (!text) return "";
  protocol::RestoreEnd end;
  if (!json::Decode(*text, end)) return "unreadable";
  return end.State + (end.Reason.empty() ? "" : " (" + end.Reason + ")");
}

// The newest chain of the Backup folder, listed before any call is failed.
backup::BackupRow chainOf(const Paths& p) {
  auto rows = backup::ListBackups(p.Backups()).value();
  if (rows.empty()) throw std::runtime_error("no chain to restore");
  return rows.front();
}

Status restore(Opened& w, const Paths& p, const backup::BackupRow& row) {
  backup::RestoreOptions o;
  o.Poll = 2ms;
  o.Piece = 8192;
  return backup::RestoreToPhone(*w.Link, p.Backups(), o, row);
}

std::string oneRestore(const Paths& base, const Case& fault, const std::string& root) {
  Paths p{root};
  CopyTree(base.Root, root);
  Opened w(p);
  const auto before = filesOf(p.Backups());
  const auto row = chainOf(p);
  fault.Arm();
  auto done = restore(w, p, row);
  faults::Stop();
  const auto fired = faults::Fired();
  faults::Exempt checking;
  std::string out;
  const std::string cause = fired ? Error::FromErrno(fired->Errno).Text() : "";
  if (done && restoreEnd(p) != "restored") out += "ended well without the phone restoring\n";
  if (!done && done.error().Text().find(cause) == std::string::npos) {
    out += "the error does not name the cause: " + done.error().Text() + "\n";
  }
  if (filesOf(p.Backups()) != before) out += "the Restore changed the Backup folder\n";
  // The next Restore goes through.
  if (auto again = restore(w, p, row); !again)
    out += "the next Restore failed: " + again.error().Text() + "\n";
  if (auto end = restoreEnd(p); end != "restored")
    out += "the phone ended the next Restore " + end + "\n";
  if (out.empty()) return out;
  return (fired ? "failed: " + std::string(faults::Name(fired->Kind)) + " " + fired->Path
                : std::string("no call failed")) +
         "\nRestore: " + (done ? std::string("ok") : done.error().Text()) + "\n" + out;
}

TEST(RestoreFaults, EachCallFailingInTurn) {
  testing::TempDir dir;
  Paths base{dir / "base"};
  makeBackupWorld(base, 3);
  faults::Counts counts;
  {
    Paths ref{dir / "ref"};
    CopyTree(base.Root, ref.Root);
    Opened w(ref);
    const auto row = chainOf(ref);
    faults::Count();
    auto done = restore(w, ref, row);
    counts = faults::Stop();
    ASSERT_TRUE(done) << done.error().Text();
    ASSERT_EQ(restoreEnd(ref), "restored");
  }
  RunLoop(counts, 8, 60s, dir.path(),
          [&](const Case& c, const std::string& root) { return oneRestore(base, c, root); });
}

}  // namespace
}  // namespace cvn::faultloop
