// SPDX-License-Identifier: LicenseRef-proprietary
// The window's Backup and Restore against the phone simulator, followed
// through BackupView as the page follows them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/json.h"
#include "links/dir/dir.h"
#include "phonesim/sim.h"
#include "platform/platform.h"
#include "testing/temp_dir.h"
#include "window/app.h"

namespace cvn::window {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Runs the window's App against a simulated phone that shares a folder with it and is served from
// a second thread. A test starts a run on the App, polls BackupView until the state it needs
// appears, then checks the view, the files on disk or the refusal text. Options of the simulator
// are changed only while its thread is joined. The Backup folder must be set before a run can
// start, and TearDown ends the App's runs before it stops the phone they talk to.
class BackupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    computer.Write("Trip/a.jpg", "aaaa");
    // The Backup folder has to exist before a test chooses it, since SetBackupFolder refuses a
    // path that is not a folder.
    ASSERT_TRUE(platform::MkdirAll(work / "backups"));
    ASSERT_TRUE(platform::MkdirAll(work / "phone"));
    app = New();
    app->Home = home.path();
    app->Wait = 5s;
    app->Poll = 5ms;
    app->Devices = [] { return Devices{}; };  // no phone to look at on its own
    // Only specs that begin with "dir:" open, and the four characters are cut off to leave the
    // path. A spec such as "iphone:none" fails here, which is how a test gets a run with no phone.
    app->Open = [](const std::string& spec) -> Result<protocol::TransportPtr> {
      if (!spec.starts_with("dir:")) return Fail("no phone " + spec);
      return protocol::TransportPtr(std::make_shared<links::Dir>(spec.substr(4)));
    };
    ASSERT_TRUE(app->SetFolder(computer.path()));
  }
  // The phone is served until the App has settled, so a run that is still ending can finish its
  // exchange. Tests that never started the simulator pass through here too.
  void TearDown() override {
    app->StopBackup();
    app->StopAndWait(10s);
    EXPECT_TRUE(app->Settle(20s));
    stopSim();
  }
  std::string phone() { return "dir:" + work / "phone"; }
  std::string backups() { return work / "backups"; }
  // Small pieces and a pace above zero keep a Backup in flight long enough for a test to see it
  // and act on it; with the default of zero it runs without that pause.
  void startSim(int64_t paceMs = 0) {
    phonesim::Options so;
    so.StateDir = work / "sim";
    so.BackupPieceBytes = 4096;
    so.BackupPaceMs = paceMs;
    sim = phonesim::Sim::Open(work / "phone", so).value();
    serve();
  }
  void serve() {
    // The flag must be cleared before the thread starts, or after an earlier stop the new loop
    // would be told to end at once.
    stop = false;
    task = std::thread([this] {
      sim->Serve(
          2ms, [this] { return !stop.load(); }, [](const Error&) {});
    });
  }
  void stopSim() {
    stop = true;
    // Joining only a joinable thread lets this be called twice, or with no simulator started. The
    // join also matters before serve() assigns a new thread, because assigning over a running one
    // ends the program.
    if (task.joinable()) task.join();
  }
  // Changes the simulator's options between two of its steps.
  void change(const std::function<void(phonesim::Options&)>& fn) {
    // The serving thread is joined first, so the options are never written while a step reads
    // them.
    stopSim();
    fn(sim->options());
    serve();
  }
  // BackupViews until done says so; the last one.
  BackupView until(const std::function<bool(const BackupView&)>& done) {
    // Waits at least ten seconds in all, 2000 polls with 5 ms between them, before it reports the
    // last view as a failure.
    BackupView v;
    for (int i = 0; i < 2000; i++) {
      v = app->BackupView();
      if (done(v)) return v;
      std::this_thread::sleep_for(5ms);
    }
    ADD_FAILURE() << "the Backup view never got there: " << json::Json(v).dump();
    return v;
  }
  // An App that has not started anything is idle as well. Waiting for idle right after a start
  // works only because the start marks the run in the view before it returns.
  static bool idle(const BackupView& v) { return v.Running.empty(); }

  // Members are destroyed in reverse order, so the App goes first and the folders last, after all
  // that uses them.
  testing::TempDir home, computer, work;
  std::unique_ptr<phonesim::Sim> sim;
  std::thread task;
  std::atomic<bool> stop{false};
  std::shared_ptr<App> app;
};

TEST_F(BackupTest, TheBackupFolderSettingAndRefusalsBeforeAnyRun) {
  auto none = app->BackupView();
  EXPECT_EQ(none.Folder, "");
  EXPECT_TRUE(none.Rows.empty());
  // The whole line is compared, so the names, their order and the nulls for runs that have not
  // happened are part of what the page receives.
  EXPECT_EQ(json::Line(json::Json(none)),
            R"({"folder":"","rows":[],"running":"","step":"","total":0,"moved":0,)"
            R"("backup":null,"restore":null})");

  struct Case {
    const char* what;
    std::function<Status()> call;
    std::string error;
  };
  // No Backup folder is set during these calls, so the Wi-Fi row also shows that Restore checks
  // for the cable before it checks for the folder.
  const Case cases[] = {
      {"a Backup without a Backup folder", [&] { return app->StartBackup(phone()); },
       "no_backup_folder: choose the Backup folder first"},
      {"a Restore without a Backup folder", [&] { return app->StartRestore(phone(), "x"); },
       "no_backup_folder: choose the Backup folder first"},
      {"a Restore over Wi-Fi", [&] { return app->StartRestore("wifi", "x"); },
       "cable_only: Restore goes over the USB cable"},
      {"a Backup folder inside the Computer folder",
       [&] { return app->SetBackupFolder(computer / "Trip"); },
       "backup_in_folder: the Backup folder cannot be in the Computer folder"},
      {"a Backup folder that is not there", [&] { return app->SetBackupFolder(work / "none"); },
       work / "none is not a folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto ok = c.call();
    ASSERT_FALSE(ok);
    EXPECT_EQ(ok.error().Text(), c.error);
  }
  ASSERT_TRUE(app->SetBackupFolder(backups()));
  EXPECT_EQ(app->BackupView().Folder, backups());
  auto unknown = app->StartRestore(phone(), "nope");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().Text(), "no Backup \"nope\" in " + backups());
  EXPECT_TRUE(idle(app->BackupView()));
}

TEST_F(BackupTest, ABackupThenARestoreThroughTheView) {
  startSim();
  ASSERT_TRUE(app->SetBackupFolder(backups()));
  ASSERT_TRUE(app->StartBackup(phone()));
  auto running = app->BackupView();
  EXPECT_EQ(running.Running, "backup");
  auto done = until(idle);
  ASSERT_TRUE(done.Backup.has_value());
  EXPECT_EQ(done.Backup->State, "done") << done.Backup->Error;
  EXPECT_EQ(done.Backup->Kind, "full");
  EXPECT_EQ(done.Moved, 0);  // nothing in flight
  ASSERT_EQ(done.Rows.size(), 1u);
  EXPECT_TRUE(platform::Stat(backups() + "/" + done.Backup->File).has_value());
  EXPECT_EQ(done.Rows[0].Files, std::vector<std::string>{done.Backup->File});

  // While a Restore runs, the Backup tab shows it; the Computer folder is
  // free for a Sync all the same.
  const auto& row = done.Rows[0];
  // The row belongs to the copied view in done, so it stays valid while later views are fetched.
  ASSERT_TRUE(app->StartRestore(phone(), row.ID));
  auto restoring = app->BackupView();
  EXPECT_EQ(restoring.Running, "restore");
  EXPECT_EQ(restoring.Total, row.Bytes);
  auto restored = until(idle);
  ASSERT_TRUE(restored.Restore.has_value());
  // A restored end carries only its state and id; empty fields such as the error are left out of
  // the JSON.
  EXPECT_EQ(json::Line(json::Json(*restored.Restore)),
            R"({"state":"restored","id":")" + row.ID + "\"}");
  EXPECT_EQ(work.Read("sim/restored/" + row.Files[0]),
            platform::ReadFile(backups() + "/" + row.Files[0]).value());
  EXPECT_EQ(restored.Backup->State, "done") << "the last Backup's end stays";
}

TEST_F(BackupTest, ASecondStartIsIgnoredAndSyncsAndSettingsWaitForTheBackup) {
  startSim(/*paceMs=*/40);
  ASSERT_TRUE(app->SetBackupFolder(backups()));
  ASSERT_TRUE(app->StartBackup(phone()));
  EXPECT_TRUE(app->StartBackup(phone())) << "a second press does nothing";
  // An unknown id is reported even while a Backup runs, so the id is looked up before the press
  // could be ignored as a second one.
  EXPECT_TRUE(app->StartRestore(phone(), "whatever").error().Text().starts_with("no Backup"));
  // Waiting for moved bytes makes sure the refusals below are asked in the middle of the transfer.
  auto pulling = until([](const BackupView& v) { return v.Step == "pulling" && v.Moved > 0; });
  EXPECT_EQ(pulling.Running, "backup");

  auto sync = app->StartSync(phone());
  ASSERT_FALSE(sync);
  EXPECT_EQ(sync.error().Text(), "backup_running: a Backup or Restore is running");
  auto setting = app->SetBackupFolder(work.path());
  ASSERT_FALSE(setting);
  EXPECT_EQ(setting.error().Text(), "backup_running: a Backup or Restore is running");
  // The Backup holds the folder's lock, yet it is no Sync and no plan is made
  // beside it.
  auto v = app->View();
  EXPECT_FALSE(v.Syncing);
  EXPECT_FALSE(v.Planning);

  auto done = until(idle);
  ASSERT_TRUE(done.Backup.has_value());
  EXPECT_EQ(done.Backup->State, "done") << done.Backup->Error;
  // One row shows that the second press, though it returned success, made no second Backup.
  EXPECT_EQ(done.Rows.size(), 1u);
}

// The Backup holds the Computer folder: a scan pressed meanwhile is refused
// as beside a Sync, and no scan runs into the held folder.
TEST_F(BackupTest, AScanIsRefusedWhileABackupHoldsTheFolder) {
  startSim(/*paceMs=*/40);
  ASSERT_TRUE(app->SetBackupFolder(backups()));
  ASSERT_TRUE(app->StartBackup(phone()));
  until([](const BackupView& v) { return v.Step == "pulling" && v.Moved > 0; });
  auto scan = app->StartScan(phone());
  ASSERT_FALSE(scan);
  // The text speaks of a Sync although a Backup is what holds the folder; scans get this one
  // refusal for both.
  EXPECT_EQ(scan.error().Text(), "sync_running: a Sync is running on this Computer folder");
  auto v = app->View();
  EXPECT_FALSE(v.Scan && v.Scan->Running);
  auto done = until(idle);
  ASSERT_TRUE(done.Backup.has_value());
  EXPECT_EQ(done.Backup->State, "done") << done.Backup->Error;
}

TEST_F(BackupTest, StopEndsABackupAndARestoreAsStoppedAndLeavesNoFile) {
  startSim(/*paceMs=*/40);
  ASSERT_TRUE(app->SetBackupFolder(backups()));
  ASSERT_TRUE(app->StartBackup(phone()));
  until([](const BackupView& v) { return v.Step == "pulling" && v.Moved > 0; });
  app->StopBackup();
  auto stopped = until(idle);
  ASSERT_TRUE(stopped.Backup.has_value());
  EXPECT_EQ(json::Line(json::Json(*stopped.Backup)), R"({"state":"stopped"})");
  EXPECT_TRUE(stopped.Rows.empty());
  EXPECT_TRUE(platform::ReadDir(backups()).value().empty()) << "nothing half-written is left";

  // A whole Backup to restore, then a Restore stopped while it sends.
  change([](phonesim::Options& o) { o.BackupPaceMs = 0; });
  ASSERT_TRUE(app->StartBackup(phone()));
  auto made = until(idle);
  ASSERT_EQ(made.Rows.size(), 1u);
  // The phone takes no piece: the Restore waits for it.
  change([](phonesim::Options& o) { o.RestoreTakes = false; });
  ASSERT_TRUE(app->StartRestore(phone(), made.Rows[0].ID));
  until([](const BackupView& v) { return !v.Step.empty(); });
  app->StopBackup();
  auto end = until(idle);
  ASSERT_TRUE(end.Restore.has_value());
  EXPECT_EQ(end.Restore->State, "stopped");
  EXPECT_EQ(end.Restore->ID, made.Rows[0].ID);
  // Nothing of the computer's is left in the phone's Restore area.
  auto left = platform::ReadDir(work / "phone/Restore");
  if (left) {
    for (const auto& e : *left)
      ADD_FAILURE() << "left in the Restore area: " << e.Name;
  }
}

TEST_F(BackupTest, ABackupCutsALookInFlightAndHidesItsEnd) {
  startSim();
  // The options stay as they are; change() is used here because it pauses the serving thread while
  // the delay is set.
  change([this](phonesim::Options&) { sim->faults().DelayMs = 300; });  // a look that lasts
  ASSERT_TRUE(app->SetBackupFolder(backups()));
  app->Devices = [this] {
    Devices d;
    d.Phones.push_back({phone(), "Sim", "", "android", "", 0, 0, "", "ready"});
    return d;
  };
  View v;
  // Calling View is what moves the App on from the plan to the look, so the loop has to keep
  // asking and not just sleep.
  for (int i = 0; i < 1000 && !v.Looking; i++) {
    v = app->View();
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(v.Looking) << "the plan made, the ready phone is looked at";
  ASSERT_TRUE(app->StartBackup(phone())) << "a look gives way to a Backup";
  auto done = until(idle);
  ASSERT_TRUE(done.Backup.has_value());
  EXPECT_EQ(done.Backup->State, "done") << done.Backup->Error;
  v = app->View();
  EXPECT_FALSE(v.Looking);
  EXPECT_EQ(v.Error, "");
  ASSERT_TRUE(v.Run.has_value());
  EXPECT_TRUE(v.Run->Result.is_null()) << "the cut look's end is not shown: " << v.Run->Result;
  EXPECT_FALSE(v.Stopped);
}

TEST_F(BackupTest, NoPhoneEndsTheRunWithItsState) {
  ASSERT_TRUE(app->SetBackupFolder(backups()));
  // The start itself succeeds: the phone is opened within the run, so its absence shows up as the
  // run's end and not as a refusal.
  ASSERT_TRUE(app->StartBackup("iphone:none"));
  auto backupEnd = until(idle);
  ASSERT_TRUE(backupEnd.Backup.has_value());
  EXPECT_EQ(backupEnd.Backup->State, "no_phone");
  EXPECT_THAT(backupEnd.Backup->Error, StartsWith("no_phone: "));

  // A Backup to restore, made with the simulator.
  startSim();
  // Restore refuses an unknown id before any run, so a real Backup is needed to reach the missing
  // phone.
  ASSERT_TRUE(app->StartBackup(phone()));
  auto made = until(idle);
  ASSERT_EQ(made.Rows.size(), 1u);
  ASSERT_TRUE(app->StartRestore("iphone:none", made.Rows[0].ID));
  auto restoreEnd = until(idle);
  ASSERT_TRUE(restoreEnd.Restore.has_value());
  EXPECT_EQ(restoreEnd.Restore->State, "no_phone");
  EXPECT_THAT(restoreEnd.Restore->Error, StartsWith("no_phone: "));
  // The Browser-mode session was never signed in.
  ASSERT_TRUE(app->StartBackup("wifi"));
  auto wifi = until(idle);
  EXPECT_EQ(wifi.Backup->State, "no_phone");
  // The state is the same no_phone as for a missing cable phone, while the error keeps its own
  // code, so the two can still be told apart.
  EXPECT_EQ(wifi.Backup->Error, "wifi_ended: the Browser mode session ended");
}

}  // namespace
}  // namespace cvn::window
