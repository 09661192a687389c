// SPDX-License-Identifier: LicenseRef-proprietary
// The window's scan: started from the page, shown by the View while it runs
// and after, kept in the home folder for the next window.
#include <gtest/gtest.h>

#include <thread>

#include "../cli/served_phone.h"
#include "folder/folder.h"
#include "sync/scan.h"
#include "testing/temp_dir.h"
#include "window/app.h"

namespace cvn::window {
namespace {

using namespace std::chrono_literals;

class ScanAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 3; i++)
      computer.Write("Trip/" + std::to_string(i) + ".jpg", std::string(100 + i, 'a' + i));
    computer.Write("loose.jpg", "loose");
    app = make();
    ASSERT_TRUE(app->SetFolder(computer.path()));
    ASSERT_TRUE(app->Pick("Trip", true));
  }
  void TearDown() override {
    app->StopAndWait(10s);
    EXPECT_TRUE(app->Settle(10s));
  }
  std::shared_ptr<App> make() {
    auto a = New();
    a->Home = home.path();
    a->Wait = 5s;
    a->Poll = 5ms;
    a->Open = [this](const std::string& spec) -> Result<protocol::TransportPtr> {
      if (spec != spec_) return Fail("no such phone " + spec);
      return protocol::TransportPtr(std::make_shared<links::Dir>(served.link));
    };
    a->Devices = [this] {
      Devices d;
      if (phoneReady) d.Phones.push_back({spec_, "Sim", "", "android", "", 0, 0, "", "ready"});
      return d;
    };
    return a;
  }
  View viewUntil(App& a, const std::function<bool(const View&)>& done) {
    View v;
    for (int i = 0; i < 1000; i++) {
      v = a.View();
      if (done(v)) return v;
      std::this_thread::sleep_for(10ms);
    }
    ADD_FAILURE() << "the view never got there: " << json::Json(v).dump();
    return v;
  }
  static bool finished(const View& v) {
    return v.Scan && !v.Scan->Running && v.Scan->Result.contains("state");
  }

  testing::TempDir home, computer, phone;
  cli::ServedPhone served{phone};
  const std::string spec_ = "dir:" + served.link;
  std::atomic<bool> phoneReady{false};
  std::shared_ptr<App> app;
};

TEST_F(ScanAppTest, AScanCutsTheLookShowsItsReportAndKeepsIt) {
  viewUntil(*app, [](const View& v) { return v.Plan.is_object() && !v.Planning; });
  // The phone answers slowly, so the window's look at it is still running
  // when the scan is pressed: the scan cuts it.
  ASSERT_TRUE(phonesim::Sim::Queue(phone / "sim", {{"cmd", "set"}, {"delayMs", 300}}));
  std::this_thread::sleep_for(100ms);
  phoneReady = true;
  auto looking = app->View();
  ASSERT_TRUE(looking.Looking);
  ASSERT_TRUE(app->StartScan(spec_));
  ASSERT_TRUE(app->StartScan(spec_)) << "a second press does nothing";
  EXPECT_TRUE(app->View().Scan->Running);

  auto done = viewUntil(*app, finished);
  EXPECT_EQ(done.Scan->Result["state"], "done") << done.Scan->Result.dump();
  EXPECT_TRUE(done.Scan->Live);
  EXPECT_GT(done.Scan->At, 0);
  EXPECT_EQ(done.Scan->Result["report"]["total"]["up"], 3);
  EXPECT_EQ(done.Scan->Result["report"]["total"]["only"], 1);
  // The cut look's end neither shows as a stopped run nor as an error.
  EXPECT_FALSE(done.Stopped);
  EXPECT_EQ(done.Error, "");

  // The report is written just after the View shows it, outside the lock.
  auto [at, kept] = ::cvn::sync::LoadScan(home.path(), computer.path());
  for (int i = 0; i < 500 && !kept; i++) {
    std::this_thread::sleep_for(10ms);
    std::tie(at, kept) = ::cvn::sync::LoadScan(home.path(), computer.path());
  }
  ASSERT_TRUE(kept);
  EXPECT_EQ(at, done.Scan->At);
  EXPECT_EQ(kept->Total.Up, 3);

  // A later window shows the kept report, not live; without the phone too.
  phoneReady = false;
  auto later = make();
  auto shown = later->View();
  ASSERT_TRUE(shown.Scan);
  EXPECT_FALSE(shown.Scan->Live);
  EXPECT_EQ(shown.Scan->At, at);
  EXPECT_EQ(shown.Scan->Result["state"], "done");
  EXPECT_EQ(shown.Scan->Result["report"]["total"]["up"], 3);
  // This window's live scan goes with the phone it was made with; the kept one stays.
  auto gone = app->View();
  ASSERT_TRUE(gone.Scan);
  EXPECT_FALSE(gone.Scan->Live);
  EXPECT_TRUE(later->Settle(10s));
}

TEST_F(ScanAppTest, AScanWithoutReportIsShownButNotKept) {
  viewUntil(*app, [](const View& v) { return v.Plan.is_object() && !v.Planning; });
  ASSERT_TRUE(phonesim::Sim::Queue(phone / "sim", {{"cmd", "set"}, {"scan", 0}}));
  std::this_thread::sleep_for(100ms);
  phoneReady = true;
  // After the look that the ready phone brings and the plan that follows it.
  viewUntil(*app, [](const View& v) { return !v.Mine && v.Phone.has_value() && !v.Planning; });
  auto started = app->StartScan(spec_);
  ASSERT_TRUE(started) << started.error().Text();
  auto done = viewUntil(*app, finished);
  EXPECT_EQ(done.Scan->Result["state"], "scan_old");
  EXPECT_FALSE(done.Scan->Result.contains("report"));
  EXPECT_FALSE(done.Scan->Live);
  EXPECT_FALSE(::cvn::sync::LoadScan(home.path(), computer.path()).second);

  // A scan with a phone that is not the ready one is not shown once it ends.
  ASSERT_TRUE(app->StartScan("dir:/nowhere"));
  auto after = viewUntil(*app, [](const View& v) { return !v.Scan; });
  EXPECT_EQ(after.Error, "");
}

TEST_F(ScanAppTest, NoScanWithoutAFolderOrWhileTheFolderIsHeld) {
  auto held = folder::OpenFolder(computer.path()).value().Lock();
  ASSERT_TRUE(held);
  auto refused = app->StartScan(spec_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "sync_running: a Sync is running on this Computer folder");
  (*held)();

  testing::TempDir otherHome;
  auto bare = New();
  bare->Home = otherHome.path();
  auto none = bare->StartScan(spec_);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Text(), "no Computer folder yet");
}

}  // namespace
}  // namespace cvn::window
