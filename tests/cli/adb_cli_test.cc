// SPDX-License-Identifier: LicenseRef-proprietary
// The console's fast mode: devices, fast setup and sync --fast, through a
// real private adb server with fakeadbd behind it.
#include <gmock/gmock.h>

#include <atomic>
#include <thread>

#include "base/json.h"
#include "cli/cli.h"
#include "cli_fixture.h"
#include "links/adb/adb.h"
#include "links/adb/adb_fixture.h"
#include "phonesim/sim.h"
#include "platform/platform.h"
#include "testing/os.h"
#include "testing/process.h"

namespace cvn::cli {
namespace {

using ::testing::HasSubstr;

// No adb server and no adb program anywhere, for one test.
class NoAdb {
 public:
  // The port variable names a port that was just free, so no server should answer there, and PATH
  // holds only an empty folder, so no adb program is found either. The old PATH is kept first, as
  // an empty text when it was unset.
  NoAdb() {
    testing::SetEnv("ANDROID_ADB_SERVER_PORT", std::to_string(testing::FreePort()));
    saved_ = platform::Getenv("PATH").value_or("");
    testing::SetEnv("PATH", empty_.path());
  }
  // This body runs before the members are destroyed, so PATH no longer names the temporary folder
  // when that folder goes.
  ~NoAdb() { testing::SetEnv("PATH", saved_); }

 private:
  testing::TempDir empty_;
  std::string saved_;
};

// Whether this build carries every link (the Windows one has no iPhone and
// MTP links yet, whose lines and errors then come first).
bool everyLink() {
  return std::string_view(platform::kOS) == "linux";
}

TEST_F(CliTest, DevicesListsFastModePhonesThroughTheServer) {
  CVN_NEED_ADB_PEERS();
  testing::AdbPhone phone;
  auto doc = json::Parse(run({"devices", "--json"}).out).value();
  json::Json adbRows = json::Json::array();
  // Other links may add rows of their own, so the fast mode rows are picked out before they are
  // counted.
  for (const auto& row : doc["devices"])
    if (row["mode"] == "adb") adbRows.push_back(row);
  // With every link built, one row in total also shows that no other link lists this phone a
  // second time.
  if (everyLink()) {
    EXPECT_EQ(doc["devices"].size(), 1u) << doc.dump();
  }
  ASSERT_EQ(adbRows.size(), 1u) << doc.dump();
  // Comparing the dumps makes the order of the keys part of the check, as well as their values.
  EXPECT_EQ(adbRows[0].dump(), json::Json({{"id", phone.serial},
                                           {"name", "Pixel 7"},
                                           {"model", "Pixel_7"},
                                           {"state", "ready"},
                                           {"platform", "android"},
                                           {"phone", "adb:" + phone.serial},
                                           {"mode", "adb"}})
                                   .dump());
  EXPECT_FALSE(doc.contains("adbError"));
  auto text = run({"devices"});
  EXPECT_EQ(text.code, 0);
  const std::string line =
      "Android Pixel 7 (Pixel_7)  ready  fast mode  --phone adb:" + phone.serial + "\n";
  if (everyLink()) {
    EXPECT_EQ(doc["iphoneDriver"], "ok");
    EXPECT_EQ(text.out, line);
  } else {
    // The leading line end makes this match a whole last line, whatever the other links printed
    // before it.
    EXPECT_THAT(text.out, ::testing::EndsWith("\n" + line));
  }
}

TEST_F(CliTest, WithoutPlatformToolsFastModeSaysHowToGetThem) {
  // Must live until the end of the test: every run below relies on its environment.
  NoAdb none;
  // The same words are expected in the text listing, in adbError and in the result of a Sync.
  const std::string message =
      "fast mode needs Google's platform-tools: run cvn fast setup to download them from "
      "dl.google.com into " +
      home / "platform-tools" + " and start adb, or Sync without --fast";

  // Missing tools are only reported here: listing devices still ends with 0, while the Syncs below
  // end with 1.
  auto devices = run({"devices"});
  EXPECT_EQ(devices.code, 0);
  auto doc = json::Parse(run({"devices", "--json"}).out).value();
  EXPECT_EQ(doc["adbError"], message);
  if (everyLink()) {
    EXPECT_EQ(devices.out, "Fast mode: " + message + "\nNo phone on the cable.\n");
    EXPECT_EQ(doc.dump(),
              json::Json(
                  {{"devices", json::Json::array()}, {"iphoneDriver", "ok"}, {"adbError", message}})
                  .dump());
  } else {
    EXPECT_THAT(devices.out, HasSubstr("\nFast mode: " + message + "\n"));
  }

  ASSERT_EQ(run({"folder", "set", work.path()}).code, 0);
  for (const char* spec : {"", "android", "android:x", "adb:y"}) {
    SCOPED_TRACE(spec);
    // The spec is joined to the flag, so the empty one is still passed, as the single word
    // "--phone=".
    auto r = run({"sync", "--json", "--fast", std::string("--phone=") + spec});
    EXPECT_EQ(r.code, 1);
    auto result = json::Parse(r.out).value()["result"];
    EXPECT_EQ(result["state"], "adb_missing");
    EXPECT_EQ(result["error"], message);
  }
}

TEST_F(CliTest, FastSetupStartsAdbWithTheDownload) {
  std::vector<bool> calls;
  Status answer;
  auto fastSetup = [&](bool json) {
    std::ostringstream out, err;
    Env env;
    env.Stdout = &out;
    env.Stderr = &err;
    env.Home = home.path();
    env.ADB = [&](const std::string& h, bool setup) -> Status {
      EXPECT_EQ(h, home.path());
      calls.push_back(setup);
      return answer;
    };
    std::vector<std::string> words = {"fast", "setup"};
    if (json) words.push_back("--json");
    int code = cli::Run(words, env);
    return Ran{code, out.str(), err.str()};
  };
  auto text = fastSetup(false);
  EXPECT_EQ(text.code, 0);
  EXPECT_EQ(text.out, "adb is running: Sync with --fast\n");
  auto doc = fastSetup(true);
  // A Map sorts its keys, so "adb" is written before "tools" however they are listed here.
  EXPECT_EQ(doc.out,
            json::Line(json::Map{{"adb", "running"}, {"tools", home / "platform-tools"}}) + "\n");
  answer = Fail("download platform-tools: download too large");
  auto failed = fastSetup(false);
  EXPECT_EQ(failed.code, 1);
  EXPECT_EQ(failed.err, "cvn: download platform-tools: download too large\n");
  // One entry for each of the three runs, the failed one included: each asked once, with setup
  // true.
  EXPECT_EQ(calls, (std::vector<bool>{true, true, true}));
}

// A whole Sync both ways through the real server, the simulator playing the
// app on the folder that the fake device has for its export folder.
TEST_F(CliTest, SyncBothWaysThroughTheAdbServer) {
  CVN_NEED_ADB_PEERS();
  testing::AdbPhone phone;
  phonesim::Options so;
  so.StateDir = phone.sdcard / "sim";
  auto sim = phonesim::Sim::Open(phone.exportDir, so).value();
  ASSERT_TRUE(sim->AddItem({{"from phone.jpg", std::string(300'000, 'p'), ""}}, ""));
  std::atomic<bool> stop{false};
  // The simulator needs its own thread, because run() returns only when the Sync has ended and the
  // app's side must answer meanwhile.
  std::thread task([&] {
    sim->Serve(
        std::chrono::milliseconds(2), [&] { return !stop.load(); }, [](const Error&) {});
  });
  work.Write("Trip/a.jpg", std::string(3'000'000, 'a'));
  // The space and the apostrophe test that such a name reaches the phone whole.
  work.Write("Trip/It's b.jpg", std::string(2000, 'b'));
  ASSERT_EQ(run({"folder", "set", work.path()}).code, 0);
  ASSERT_EQ(run({"pick", "Trip"}).code, 0);

  auto first = run({"sync", "--wait", "10s", "--fast", "--phone", "adb:" + phone.serial});
  // The second run names no serial and leaves out --fast, and must find both files already sent.
  auto again = run({"sync", "--wait", "10s", "--phone", "adb"});
  stop = true;
  // Joined before vault() is read, so the simulator is no longer serving while the test looks at
  // it.
  task.join();
  EXPECT_EQ(first.code, 0) << first.err;
  EXPECT_THAT(first.out, HasSubstr("done: 2 sent, 0 already on the phone, 1 received"));
  EXPECT_EQ(again.code, 0) << again.err;
  EXPECT_THAT(again.out, HasSubstr("done: 0 sent"));
  // Two files sent and the phone's own item make three; a file sent twice would make more.
  EXPECT_EQ(sim->vault().Items.size(), 3u);
  EXPECT_EQ(work.Read("from phone.jpg"), std::string(300'000, 'p'));
}

// cvn as its own program (cvn.exe under wine), as a user runs it: the
// phone listed, then a whole Sync both ways with --phone adb:<serial>.
TEST(CvnProgram, ListsAndSyncsBothWaysOverAdb) {
  CVN_NEED_ADB_PEERS();
  using namespace std::chrono_literals;
  testing::AdbPhone phone;
  testing::TempDir dir;
  const std::string home = dir / "home", pc = dir / "pc";
  // Each call is a new process, so the folder and the pick carry over only through the shared
  // CVN_HOME.
  auto cvn = [&](const std::vector<std::string>& words, std::string* out) {
    return testing::Run(CVN_BINARY, words, {"CVN_HOME=" + home}, 120s, out);
  };
  phonesim::Options so;
  so.StateDir = phone.sdcard / "sim";
  auto sim = phonesim::Sim::Open(phone.exportDir, so).value();
  ASSERT_TRUE(sim->AddItem({{"from phone.jpg", std::string(200'000, 'p'), ""}}, ""));
  std::atomic<bool> stop{false};
  std::thread task([&] {
    sim->Serve(
        std::chrono::milliseconds(2), [&] { return !stop.load(); }, [](const Error&) {});
  });
  dir.Write("pc/Trip/a.jpg", std::string(1'500'000, 'a'));

  std::string said, listed;
  // EXPECT, not ASSERT, until the join: an early return would destroy a running std::thread, which
  // ends the whole test program.
  EXPECT_EQ(cvn({"folder", "set", pc}, &said), 0) << said;
  EXPECT_EQ(cvn({"pick", "Trip"}, &said), 0) << said;
  EXPECT_EQ(cvn({"devices", "--json"}, &listed), 0) << listed;
  int synced = cvn({"sync", "--wait", "10s", "--phone", "adb:" + phone.serial}, &said);
  stop = true;
  task.join();

  auto doc = json::Parse(listed);
  ASSERT_TRUE(doc) << listed;
  int ready = 0;
  // Each row adds 1 when both its phone and its state match, otherwise 0, so rows from other links
  // do no harm.
  for (const auto& row : (*doc)["devices"])
    ready += row["phone"] == "adb:" + phone.serial && row["state"] == "ready";
  EXPECT_EQ(ready, 1) << listed;
  EXPECT_EQ(synced, 0) << said;
  EXPECT_THAT(said, HasSubstr("done: 1 sent, 0 already on the phone, 1 received"));
  EXPECT_EQ(dir.Read("pc/from phone.jpg"), std::string(200'000, 'p'));
  // One file sent and one item the phone already held.
  EXPECT_EQ(sim->vault().Items.size(), 2u);
}

}  // namespace
}  // namespace cvn::cli
