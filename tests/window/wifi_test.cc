// SPDX-License-Identifier: LicenseRef-proprietary
// Signing in over Wi-Fi from the window, against the simulator's Browser
// mode: the answers the page branches on, the phone in the listing, the
// keep-alive and the session's end.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>

#include "../cli/served_phone.h"
#include "../links/wifi/browser_phone.h"
#include "links/wifi/wifi.h"
#include "phonesim/sim.h"
#include "testing/temp_dir.h"
#include "window/app.h"

namespace cvn::window {
namespace {

using namespace std::chrono_literals;
using cvn::testing::BrowserPhone;

class WiFiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app = New();
    app->Home = home.path();
    // The View looks at a newly listed phone at once; with no app behind the
    // Browser mode here, that look gives up soon.
    app->Wait = 300ms;
    app->Poll = 5ms;
    app->Devices = [] { return Devices{}; };
    app->Open = [](const std::string& spec) -> Result<protocol::TransportPtr> {
      return Fail("no phone " + spec);
    };
  }
  void TearDown() override {
    stopApp();
    app->StopBackup();
    EXPECT_TRUE(app->Settle(20s));
  }
  std::string connect() {
    return app->ConnectWiFi(phone.Address(), BrowserPhone::kCode, BrowserPhone::kSecret, false);
  }
  // The phones of a View.
  std::vector<Phone> phones() { return app->View().Devices.Phones; }
  // Views until the look at the new phone has ended: until then the look
  // keeps the session busy.
  void lookDone() {
    for (int i = 0; i < 500 && app->View().Mine; i++)
      std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(app->Settle(10s));
  }

  // The simulator as the app behind the Browser mode, until stopApp.
  void startApp(phonesim::Options so = {}) {
    served.emplace(phone.folder.path(), home / "sim", so);
  }
  void stopApp() {
    if (served) served->stop();
  }

  testing::TempDir home;
  BrowserPhone phone;
  std::shared_ptr<App> app;
  std::optional<cli::ServedPhone> served;
};

TEST_F(WiFiTest, TheAnswersOfASignIn) {
  struct Case {
    const char* what;
    std::string address, code, secret;
    bool recovery;
    std::string answer;
  };
  const Case cases[] = {
      {"a wrong code", phone.Address(), "654321", BrowserPhone::kSecret, false, "wrong:4"},
      {"a wrong Passcode", phone.Address(), BrowserPhone::kCode, "nope", false, "wrong:3"},
      {"the other kind of secret", phone.Address(), BrowserPhone::kCode, BrowserPhone::kSecret,
       true, "other_kind"},
      {"nobody there", "127.0.0.1:1", BrowserPhone::kCode, BrowserPhone::kSecret, false,
       "unreachable"},
      {"an address that is none", "phone", BrowserPhone::kCode, BrowserPhone::kSecret, false,
       "unreachable"},
      {"the right ones", phone.Address(), BrowserPhone::kCode, BrowserPhone::kSecret, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(app->ConnectWiFi(c.address, c.code, c.secret, c.recovery), c.answer);
  }
  // A phone that ends the session while signing in.
  app->SignIn = [](const std::string&, const std::string&, const std::string&,
                   bool) -> Result<WiFiSession> { return Fail(links::wifi::ErrSessionEnded); };
  EXPECT_EQ(connect(), "ended");
  // The failed sign-in left the signed-in session as it was.
  auto listed = phones();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(json::Line(json::Json(listed[0])),
            R"({"spec":"wifi","name":"Phone simulator","model":"","platform":"","link":"Wi-Fi",)"
            R"("freeBytes":0,"capacity":0,"fastSpec":"","state":"ready"})");
}

TEST_F(WiFiTest, ANewSignInDisconnectsTheOldSession) {
  ASSERT_EQ(connect(), "");
  ASSERT_EQ(connect(), "");
  ASSERT_TRUE(app->Settle(10s));
  EXPECT_EQ(phone.browser.Count("disconnect"), 1);
  EXPECT_EQ(phones().size(), 1u) << "one phone for the new session";
}

TEST_F(WiFiTest, AnIdleSessionGetsOneKeepAlivePerInterval) {
  ASSERT_EQ(connect(), "");
  lookDone();
  app->KeepAlive = 150ms;
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < 1200ms) {
    EXPECT_EQ(phones().size(), 1u);
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(app->Settle(10s));
  // Polled every 10 ms for 1.2 s: a ping after each 150 ms of idling, never
  // one per View.
  const int64_t pings = phone.browser.Count("ping");
  EXPECT_GE(pings, 3);
  EXPECT_LE(pings, 8);

  // A session in use is not pinged.
  app->KeepAlive = 60s;
  const int64_t before = phone.browser.Count("ping");
  for (int i = 0; i < 20; i++)
    (void)phones();
  ASSERT_TRUE(app->Settle(10s));
  EXPECT_EQ(phone.browser.Count("ping"), before);
}

TEST_F(WiFiTest, AnEndedSessionLeavesTheListAndRunsSayWifiEnded) {
  BrowserPhone shortLived;
  ASSERT_EQ(
      app->ConnectWiFi(shortLived.Address(), BrowserPhone::kCode, BrowserPhone::kSecret, false),
      "");
  shortLived.browser.SetIdleMs(300);
  EXPECT_EQ(phones().size(), 1u);
  lookDone();
  // The phone forgets the idle session; the next keep-alive learns it.
  std::this_thread::sleep_for(1200ms);
  app->KeepAlive = 50ms;
  for (int i = 0; i < 100 && !phones().empty(); i++) {
    ASSERT_TRUE(app->Settle(10s));
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(phones().empty());

  ASSERT_TRUE(app->SetBackupFolder(home.path()));
  ASSERT_TRUE(app->StartBackup("wifi"));
  ASSERT_TRUE(app->Settle(10s));
  auto v = app->BackupView();
  ASSERT_TRUE(v.Backup.has_value());
  EXPECT_EQ(v.Backup->State, "no_phone");
  EXPECT_EQ(v.Backup->Error, "wifi_ended: the Browser mode session ended");
}

// The simulator plays the app behind the Browser mode: a Backup goes over the
// signed-in session, which stays signed in afterwards.
TEST_F(WiFiTest, ABackupOverTheSessionKeepsItSignedIn) {
  phonesim::Options so;
  so.BackupPieceBytes = 4096;
  startApp(so);
  testing::TempDir backups;
  ASSERT_TRUE(app->SetBackupFolder(backups.path()));
  ASSERT_EQ(connect(), "");
  ASSERT_TRUE(app->StartBackup("wifi"));
  ASSERT_TRUE(app->Settle(20s));
  stopApp();
  auto v = app->BackupView();
  ASSERT_TRUE(v.Backup.has_value());
  EXPECT_EQ(v.Backup->State, "done") << v.Backup->Error;
  EXPECT_EQ(v.Rows.size(), 1u);
  EXPECT_EQ(phones().size(), 1u);
  EXPECT_EQ(phone.browser.Count("disconnect"), 0);
}

// A Sync to the phone over the signed-in session: the engine writes from
// several writers at once, each given the same session, which stays signed in.
TEST_F(WiFiTest, ASyncOverTheSessionSendsEveryFileAndKeepsItSignedIn) {
  testing::TempDir computer;
  // One file longer than a 4 MiB piece, so a writer sends it in two.
  computer.Write("Trip/long.mov", std::string(5'000'000, 'm'));
  for (int i = 0; i < 7; i++)
    computer.Write("Trip/" + std::to_string(i) + ".jpg", std::string(3000 + i, 'a' + i));
  ASSERT_TRUE(app->SetFolder(computer.path()));
  ASSERT_TRUE(app->Pick("Trip", true));
  startApp();
  app->Wait = 10s;
  ASSERT_EQ(connect(), "");
  lookDone();
  ASSERT_TRUE(app->StartSync("wifi"));
  ASSERT_TRUE(app->Settle(30s));
  stopApp();
  auto v = app->View();
  ASSERT_TRUE(v.Run.has_value());
  EXPECT_EQ(v.Run->Result["state"], "done") << v.Error;
  EXPECT_EQ(v.Run->Sent, 8);
  EXPECT_EQ(served->sim->vault().Items.size(), 8u);
  EXPECT_EQ(phones().size(), 1u);
  EXPECT_EQ(phone.browser.Count("disconnect"), 0);
}

}  // namespace
}  // namespace cvn::window
