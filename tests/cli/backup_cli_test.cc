// SPDX-License-Identifier: LicenseRef-proprietary
// backup, backups and restore from the console, against the simulator.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/json.h"
#include "cli_fixture.h"
#include "folder/config.h"
#include "phonesim/sim.h"
#include "platform/platform.h"

namespace cvn::cli {
namespace {

// Runs console commands in-process through the fixture's run() and compares exit codes, streams
// and parsed JSON with the expected ones. A simulated phone answers from a second thread, which
// startSim() begins and TearDown ends through a shared atomic flag. A Backup folder given with
// --in is saved under the test's home, so later commands in the same test find it without the
// flag. This helper splits output at newlines and adds no empty entry for a final one: "a\nb\n"
// gives "a" and "b", so back() is the last printed line. Empty text gives an empty vector, on
// which back() must not be called.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

class BackupCli : public CliTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform::MkdirAll(backups()));
    ASSERT_TRUE(platform::MkdirAll(work / "computer/inner"));
  }
  // Runs after a failed ASSERT too, so the thread is joined before the members go; destroying a
  // joinable std::thread would end the whole test program.
  void TearDown() override { stopSim(); }
  std::string backups() { return work / "backups"; }
  std::string phone() { return "dir:" + work / "phone"; }
  void startSim() {
    phonesim::Options so;
    so.StateDir = work / "sim";
    so.BackupPieceBytes = 4096;
    ASSERT_TRUE(platform::MkdirAll(work / "phone"));
    sim = phonesim::Sim::Open(work / "phone", so).value();
    // Serve needs its own thread because run() holds the test thread until the command ends. The
    // lambda reads sim and stop through the fixture, so sim is set first and both must outlive the
    // thread.
    task = std::thread([this] {
      sim->Serve(
          std::chrono::milliseconds(2), [this] { return !stop.load(); }, [](const Error&) {});
    });
  }
  // Harmless in tests that never started the simulator, since joinable() is then false. The flag
  // is not reset, so a startSim() after this would get a callback that says stop from its first
  // call.
  void stopSim() {
    stop = true;
    if (task.joinable()) task.join();
  }
  std::string savedBackupFolder() { return folder::LoadConfig(home.path()).value().BackupFolder; }
  std::unique_ptr<phonesim::Sim> sim;
  std::thread task;
  std::atomic<bool> stop{false};
};

TEST_F(BackupCli, TheBackupFolderSetting) {
  ASSERT_EQ(run({"folder", "set", work / "computer"}).code, 0);
  auto none = run({"backups"});
  EXPECT_EQ(none.code, 1);
  EXPECT_EQ(none.err, "cvn: no Backup folder yet: give --in <folder>\n");

  ASSERT_EQ(run({"backups", "--in", backups()}).code, 0);
  // Tries the Computer folder itself and a folder below it, so both equality and nesting are
  // refused. The second exists on disk, which keeps a missing path from being the reason.
  for (const std::string& inside : {work / "computer", work / "computer/inner"}) {
    auto r = run({"backups", "--json", "--in", inside});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(json::Parse(r.out).value()["error"],
              "backup_in_folder: the Backup folder cannot be in the Computer folder");
    EXPECT_EQ(savedBackupFolder(), backups());  // left as it was
  }
  // Remembered for later commands.
  auto later = run({"backups", "--json"});
  EXPECT_EQ(later.code, 0);
  EXPECT_EQ(later.out, R"({"backups":[],"folder":")" + backups() + "\"}\n");
}

TEST_F(BackupCli, BackupWithoutAPhoneEndsWithOneResultLine) {
  auto noFolder = run({"backup", "--json", "--phone", phone()});
  EXPECT_EQ(noFolder.code, 1);
  EXPECT_EQ(json::Parse(noFolder.out).value()["result"]["error"],
            "no Backup folder yet: give --in <folder>");
  // The empty value after "=" overrides CVN_PHONE, so the result does not depend on the
  // environment the tests run in. The missing phone exits with 2, the missing folder above with 1.
  auto r = run({"backup", "--json", "--phone=", "--in", backups()});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, R"({"event":"result","result":{"state":"no_phone",)"
                   R"("error":"no phone: give --phone or CVN_PHONE"}})"
                   "\n");
}

TEST_F(BackupCli, RestoreOfNothing) {
  struct Case {
    std::vector<std::string> words;
    std::string err;
  };
  // A restore without a name reports the empty name in quotes, in the same message as an unknown
  // one. Neither case passes --phone.
  const Case cases[] = {
      {{"restore", "--in", backups()}, "cvn: no Backup \"\" in " + backups() + "\n"},
      {{"restore", "nope", "--in", backups()}, "cvn: no Backup \"nope\" in " + backups() + "\n"},
  };
  for (const auto& c : cases) {
    auto r = run(c.words);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST_F(BackupCli, BackupListAndRestoreAgainstTheSimulator) {
  ASSERT_EQ(run({"folder", "set", work / "computer"}).code, 0);
  startSim();
  auto first = run({"backup", "--phone", phone(), "--in", backups(), "--wait", "5s"});
  ASSERT_EQ(first.code, 0) << first.out << first.err;
  auto firstLines = lines(first.out);
  const std::string& summary = firstLines.back();
  EXPECT_TRUE(summary.starts_with("Backup Ondrel-1-")) << summary;
  EXPECT_NE(summary.find(".cvbackup (full, "), std::string::npos) << summary;
  // Stops before the summary, which is plain text and would not parse as JSON. Writing i + 1 <
  // size() instead of i < size() - 1 avoids unsigned wrap-around on an empty list.
  for (size_t i = 0; i + 1 < firstLines.size(); i++) {
    EXPECT_NE(json::Parse(firstLines[i]).value()["event"], "result");  // events only
  }

  // No --in here: the folder comes from the first run. That run left a full Backup, so this one
  // has to come out as an update.
  auto second = run({"backup", "--json", "--phone", phone(), "--wait", "5s"});
  ASSERT_EQ(second.code, 0) << second.out << second.err;
  auto result = json::Parse(lines(second.out).back()).value();
  EXPECT_EQ(result["event"], "result");
  EXPECT_EQ(result["result"]["state"], "done");
  EXPECT_EQ(result["result"]["kind"], "update");
  // The BackupResult inside the event keeps its declared order.
  EXPECT_EQ(lines(second.out).back(),
            R"({"event":"result","result":{"state":"done","file":")" +
                result["result"]["file"].get<std::string>() + R"(","kind":"update","size":)" +
                std::to_string(result["result"]["size"].get<int64_t>()) + "}}");

  auto listed = run({"backups", "--json"});
  ASSERT_EQ(listed.code, 0);
  auto doc = json::Parse(listed.out).value();
  // Two runs give one row: the update is counted in the row of the full Backup it belongs to.
  ASSERT_EQ(doc["backups"].size(), 1u);
  const auto& row = doc["backups"][0];
  std::vector<std::string> keys;
  for (const auto& [key, value] : row.items())
    keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "vault", "created", "newest", "updates", "bytes",
                                            "files"}));
  EXPECT_EQ(row["updates"], 1);
  EXPECT_EQ(row["vault"], sim->vault().SyncID);
  // The expected text is built from the JSON row, as the id, time and size differ from run to run.
  auto text = run({"backups"});
  EXPECT_EQ(text.out, row["id"].get<std::string>() + "  " + row["created"].get<std::string>() +
                          "  1 update(s)  " + std::to_string(row["bytes"].get<int64_t>()) +
                          " bytes\n");

  auto restored = run({"restore", row["id"], "--phone", phone()});
  ASSERT_EQ(restored.code, 0) << restored.err;
  EXPECT_EQ(restored.out,
            "On the phone: Ondrel, Restore, From a computer, then the codes. Keep the cable "
            "in.\nRestored on the phone.\n");
  for (const auto& name : row["files"]) {
    EXPECT_EQ(work.Read("sim/restored/" + name.get<std::string>()),
              work.Read("backups/" + name.get<std::string>()));
  }
  // Without a name, restore takes the one Backup there is. The local variable json does not hide
  // the namespace in json::Parse, because a name before "::" is looked up only among namespaces
  // and types.
  auto json = run({"restore", "--json", "--phone", phone()});
  ASSERT_EQ(json.code, 0) << json.err;
  auto last = json::Parse(lines(json.out).back()).value();
  EXPECT_EQ(last["state"], "restored");
  EXPECT_EQ(json::Line(last["backup"]), json::Line(row));  // the same row, in the same order
  EXPECT_EQ(json::Parse(lines(json.out).front()).value()["state"], "waiting");
}

}  // namespace
}  // namespace cvn::cli
