// SPDX-License-Identifier: LicenseRef-proprietary
#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <thread>

#include "../cli/served_phone.h"
#include "cli/cli.h"
#include "links/dir/dir.h"
#include "testing/temp_dir.h"
#include "window/app.h"

namespace cvn::window {
namespace {

using namespace std::chrono_literals;

// A folder phone whose creates take a while, so a run can be seen and
// stopped mid-transfer; it counts its closes.
class SlowLink : public links::Dir {
 public:
  SlowLink(std::string root, std::atomic<int>& closed, std::atomic<bool>& hold)
      : Dir(std::move(root)), closed_(closed), hold_(hold) {}
  Result<std::unique_ptr<Writer>> Create(const std::string& path) override {
    if (path.find("/in/") != std::string::npos) {
      std::this_thread::sleep_for(30ms);
      while (hold_)
        std::this_thread::sleep_for(5ms);
    }
    return Dir::Create(path);
  }
  Status Close() override {
    closed_++;
    return {};
  }

 private:
  std::atomic<int>& closed_;
  std::atomic<bool>& hold_;  // creates wait while it is set
};

class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 12; i++)
      computer.Write("Trip/" + std::to_string(i) + ".jpg", std::string(4000 + i, 'a' + i));
    app = New();
    app->Home = home.path();
    app->Wait = 5s;
    app->Poll = 5ms;
    app->Open = [this](const std::string& spec) -> Result<protocol::TransportPtr> {
      if (spec != "dir:" + served.link) return Fail("no such phone " + spec);
      return protocol::TransportPtr(std::make_shared<SlowLink>(served.link, closed, hold));
    };
    app->Devices = [this] {
      Devices d;
      if (phoneReady)
        d.Phones.push_back({"dir:" + served.link, "Sim", "", "android", "", 0, 0, "", "ready"});
      return d;
    };
    ASSERT_TRUE(app->SetFolder(computer.path()));
    ASSERT_TRUE(app->Pick("Trip", true));
  }
  void TearDown() override {
    app->StopAndWait(10s);
    EXPECT_TRUE(app->Settle(10s));
  }

  // Views until done says so; the last one.
  View viewUntil(const std::function<bool(const View&)>& done) {
    View v;
    // 1000 tries with 10 ms between them give a run about ten seconds before the test fails.
    for (int i = 0; i < 1000; i++) {
      v = app->View();
      if (done(v)) return v;
      std::this_thread::sleep_for(10ms);
    }
    ADD_FAILURE() << "the view never got there: " << json::Json(v).dump();
    return v;
  }

  testing::TempDir home, computer, phone;
  cli::ServedPhone served{phone};
  std::atomic<int> closed{0};
  std::atomic<bool> phoneReady{true};
  std::atomic<bool> hold{false};
  std::shared_ptr<App> app;
};

TEST_F(AppTest, ViewPlansLooksThenShowsTheWindowsOwnSync) {
  auto planned = viewUntil([](const View& v) { return v.Plan.is_object() && !v.Planning; });
  EXPECT_EQ(planned.Plan["toPhone"]["files"], 12);
  EXPECT_EQ(planned.Folder, computer.path());
  EXPECT_EQ(planned.OS, "linux");
  // The plan made, the ready phone is looked at once.
  auto looked = viewUntil([](const View& v) { return !v.Mine && v.Phone.has_value(); });
  EXPECT_EQ(looked.Phone->Phone.Name, "Phone simulator");
  // The look used one link and closed it. The Sync below adds one more, which makes 2 at the end;
  // a second press that opened its own link would make it 3.
  EXPECT_EQ(closed.load(), 1);

  ASSERT_TRUE(app->StartSync("dir:" + served.link));
  ASSERT_TRUE(app->StartSync("dir:" + served.link));  // a second press does nothing
  bool sawMine = false;
  // The checks inside run on each view polled, so they hold during the run and not just at its
  // end.
  auto done = viewUntil([&](const View& v) {
    if (v.Syncing && v.Mine) {
      sawMine = true;
      EXPECT_TRUE(v.Run.has_value());
      EXPECT_TRUE(v.Run->Result.is_null());  // the last run's result is stale
    }
    return !v.Mine && v.Run && v.Run->Result.is_object();
  });
  EXPECT_TRUE(sawMine);
  EXPECT_EQ(done.Run->Result["state"], "done");
  EXPECT_EQ(done.Run->Sent, 12);
  EXPECT_GT(done.Started, 0);
  EXPECT_GE(done.Ended, done.Started);
  EXPECT_FALSE(done.Stopped);
  EXPECT_EQ(done.Error, "");
  // The contents alone come to 48,066 bytes, 12 times 4000 plus 0 to 11, so the count on the wire
  // must exceed 48,000.
  EXPECT_GT(app->Wire(), 12 * 4000);
  EXPECT_EQ(served.sim->vault().Items.size(), 12u);
  EXPECT_EQ(closed.load(), 2);
}

TEST_F(AppTest, ConsoleSyncIsSeenLiveAndNotMine) {
  phoneReady = false;  // no look of the window's own
  viewUntil([](const View& v) { return v.Plan.is_object() && !v.Planning; });
  // The console run shares the app's home folder and its Open hook but is not started by the app,
  // so the window has to show it as running and not Mine.
  std::thread console([&] {
    std::ostringstream out, err;
    cli::Env env;
    env.Stdout = &out;
    env.Stderr = &err;
    env.Home = home.path();
    env.Open = app->Open;
    cli::Run({"sync", "--to-phone", "--wait", "5s", "--phone", "dir:" + served.link}, env);
  });
  // A Sync that has just taken the lock has not yet started its log, so the
  // first views of it may show it running with no run to read.
  bool live = false, liveRun = false;
  auto done = viewUntil([&](const View& v) {
    if (v.Syncing) {
      live = true;
      liveRun = liveRun || v.Run.has_value();
      EXPECT_FALSE(v.Mine);
    }
    // Without live, a view from before the console took hold could be mistaken for one after its
    // end.
    return live && !v.Syncing && v.Run && v.Run->Result.is_object();
  });
  // The thread uses the test's objects by reference, and destroying a std::thread that was not
  // joined ends the program.
  console.join();
  EXPECT_TRUE(live);
  EXPECT_TRUE(liveRun);
  EXPECT_EQ(done.Run->Result["state"], "done");
  EXPECT_EQ(done.Run->Sent, 12);
  EXPECT_GT(done.Ended, 0);
  EXPECT_FALSE(app->SyncingHere());
}

TEST_F(AppTest, StopMidTransferEndsStoppedAndClosesTheLinkOnce) {
  phoneReady = false;
  viewUntil([](const View& v) { return v.Plan.is_object() && !v.Planning; });
  ASSERT_TRUE(app->StartSync("dir:" + served.link));
  // Waiting for a file in flight makes the stop land inside the transfer, so that fewer than 12
  // files are sent.
  viewUntil([](const View& v) { return v.Run && v.Run->Sending.size() > 0; });
  EXPECT_TRUE(app->SyncingHere());
  EXPECT_TRUE(app->StopAndWait(10s));
  auto v = app->View();
  ASSERT_TRUE(v.Run && v.Run->Result.is_object());
  EXPECT_EQ(v.Run->Result["state"], "stopped");
  EXPECT_TRUE(v.Stopped);
  EXPECT_LT(v.Run->Sent, 12);
  // No look was made, so the Sync's link is the only one. Closing it both on the stop and at the
  // run's end would give 2.
  EXPECT_EQ(closed.load(), 1);
}

// A page polls; a run may start and end between two of its polls, never
// seen holding the lock. Its end is still shown, or the page waits for ever.
TEST_F(AppTest, ARunNoViewSawRunningStillShowsItsEnd) {
  phoneReady = false;
  const View before = viewUntil([](const View& v) { return v.Plan.is_object() && !v.Planning; });
  ASSERT_TRUE(app->StartSync("dir:" + served.link));
  for (int i = 0; i < 2000 && app->SyncingHere(); i++)
    std::this_thread::sleep_for(5ms);
  ASSERT_FALSE(app->SyncingHere());
  const View v = app->View();
  EXPECT_GT(v.Ended, before.Ended);
  EXPECT_GE(v.Ended, v.Started);
  ASSERT_TRUE(v.Run && v.Run->Result.is_object());
  EXPECT_EQ(v.Run->Result["state"], "done");
}

TEST_F(AppTest, FolderChangesGoThroughTheConsole) {
  auto made = app->NewCollection(".", "Holidays");
  ASSERT_TRUE(made) << made.error().Text();
  EXPECT_EQ((*made)["path"], "Holidays");
  auto list = app->Collections();
  ASSERT_TRUE(list) << list.error().Text();
  // The two are "Trip" from SetUp and the new "Holidays".
  EXPECT_EQ(list->size(), 2u);
  auto renamed = app->RenameCollection("Holidays", "Trips 2024");
  ASSERT_TRUE(renamed) << renamed.error().Text();
  EXPECT_EQ((*renamed)["name"], "Trips 2024");
  auto bad = app->NewCollection(".", "a/b");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "\"a/b\" cannot be a Collection name");  // the console's own text
  auto files = app->Files("Trip");
  ASSERT_TRUE(files);
  EXPECT_EQ(files->size(), 12u);
  auto moved = app->RenameFile("Trip/0.jpg", "first.jpg");
  ASSERT_TRUE(moved) << moved.error().Text();
  // The answer is the new path within the Computer folder, not just the new name.
  EXPECT_EQ(*moved, "Trip/first.jpg");
  auto missing = app->SetFolder(computer / "none");
  EXPECT_FALSE(missing);
}

// A name the console would read as one of its flags is only a name to the page.
TEST_F(AppTest, CollectionNamesThatLookLikeFlagsAreNames) {
  auto made = app->NewCollection(".", "--help");
  ASSERT_TRUE(made) << made.error().Text();
  EXPECT_EQ((*made)["name"], "--help");
  auto renamed = app->RenameCollection((*made)["path"].get<std::string>(), "--to");
  ASSERT_TRUE(renamed) << renamed.error().Text();
  EXPECT_EQ((*renamed)["name"], "--to");
}

// The phone leaves the listing in the middle of the window's own Sync: a
// listing that misses it once changes nothing; missed for two seconds, the
// Sync ends at once as interrupted (not as stopped here), with how far it
// got, until the next Sync.
TEST_F(AppTest, APhoneGoneFromTheListingMidSyncEndsItAsInterrupted) {
  std::atomic<int64_t> later{0};
  app->Now = [&] { return detail::Clock::now() + std::chrono::milliseconds(later.load()); };
  viewUntil([](const View& v) { return v.Plan.is_object() && !v.Planning && !v.Mine && v.Phone; });
  ASSERT_TRUE(app->StartSync("dir:" + served.link));
  viewUntil([](const View& v) { return v.Run && !v.Run->Sending.empty(); });
  hold = true;

  phoneReady = false;
  EXPECT_FALSE(app->View().Interrupted);
  later += 1500;
  EXPECT_FALSE(app->View().Interrupted);
  phoneReady = true;  // back before two seconds: a hiccup
  EXPECT_FALSE(app->View().Interrupted);
  later += 5000;
  auto still = app->View();
  EXPECT_TRUE(still.Syncing && still.Mine);
  EXPECT_FALSE(still.Interrupted);

  phoneReady = false;
  app->View();
  later += 2000;
  auto cut = app->View();
  ASSERT_TRUE(cut.Interrupted);
  EXPECT_TRUE(cut.Interrupted->ToPhone);
  EXPECT_EQ(cut.Interrupted->Files, 12);
  EXPECT_LT(cut.Interrupted->Done, 12);
  EXPECT_GT(cut.Interrupted->At, 0);
  hold = false;
  auto after = viewUntil([](const View& v) { return !v.Mine && !v.Syncing; });
  ASSERT_TRUE(after.Interrupted);
  EXPECT_EQ(after.Interrupted->At, cut.Interrupted->At);
  EXPECT_FALSE(after.Stopped);
  ASSERT_TRUE(after.Run);
  EXPECT_TRUE(after.Run->Result.is_null());  // the cut's own end is not shown as a Stop
  EXPECT_EQ(after.Error, "");
  EXPECT_LT(served.sim->vault().Items.size(), 12u);

  // The next Sync starts afresh and ends the job.
  phoneReady = true;
  ASSERT_TRUE(app->StartSync("dir:" + served.link));
  EXPECT_FALSE(app->View().Interrupted);
  auto done =
      viewUntil([](const View& v) { return !v.Mine && v.Run && v.Run->Result.is_object(); });
  EXPECT_EQ(done.Run->Result["state"], "done");
  EXPECT_FALSE(done.Interrupted);
  EXPECT_EQ(served.sim->vault().Items.size(), 12u);
}

}  // namespace
}  // namespace cvn::window
