// SPDX-License-Identifier: LicenseRef-proprietary
// The console over the MTP link: devices and android specs on this machine
// (no USB), and whole Syncs through the link over a phone of local folders
// whose exchange folder the simulator plays.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/json.h"
#include "cli_fixture.h"
#include "fake_conn.h"
#include "links/mtp/mtp.h"
#include "phonesim/sim.h"
#include "platform/platform.h"
#ifdef _WIN32
#include "testing/linux_peer.h"
#include "testing/process.h"
#endif

namespace cvn::cli {
namespace {

#ifdef _WIN32
// Wine has no Windows Portable Devices: the Android row says the service is
// unavailable, in the program itself as in its tests, and nothing fails.
const char* kUnavailable =
    "the MTP service is unavailable: Windows Portable Devices: HRESULT 0x80040154";

// Runs the built program as a process of its own, once for text and once for JSON. Both runs must
// exit 0, so an unavailable service is reported without making the command fail.
TEST(CvnProgram, DevicesSaysTheMtpServiceIsUnavailable) {
  if (testing::UnixPath("C:/").empty()) GTEST_SKIP() << "this system may have the service";
  testing::TempDir home;
  std::string text, doc;
  using namespace std::chrono_literals;
  ASSERT_EQ(testing::Run(CVN_BINARY, {"devices"}, {"CVN_HOME=" + home.path()}, 120s, &text), 0)
      << text;
  EXPECT_NE(text.find(std::string("Android phones: ") + kUnavailable), std::string::npos) << text;
  ASSERT_EQ(
      testing::Run(CVN_BINARY, {"devices", "--json"}, {"CVN_HOME=" + home.path()}, 120s, &doc), 0)
      << doc;
  auto parsed = json::Parse(doc);
  ASSERT_TRUE(parsed) << doc;
  EXPECT_EQ((*parsed)["androidError"], kUnavailable) << doc;
}
#endif

TEST_F(CliTest, NoMtpPhoneOnThisMachine) {
  auto doc = json::Parse(run({"devices", "--json"}).out).value();
  EXPECT_EQ(doc["devices"], json::Json::array());
  // The reason sync must give: this text by default, replaced below by the service's own message
  // on Windows.
  std::string why = "no Android phone with Ondrel on the cable";
#ifdef _WIN32
  if (testing::UnixPath("C:/").empty()) GTEST_SKIP() << "this system may have the service";
  EXPECT_EQ(doc["androidError"], kUnavailable);
  why = kUnavailable;
#else
  EXPECT_FALSE(doc.contains("androidError")) << doc.dump();
#endif

  ASSERT_EQ(run({"folder", "set", work.path()}).code, 0);
  auto r = run({"sync", "--json", "--phone", "android"});
  EXPECT_EQ(r.code, 2);
  // The quotes on both sides make this match the whole error value, so a longer message that
  // merely contains the reason fails.
  EXPECT_NE(r.out.find("\"error\":\"" + why + "\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"state\":\"no_phone\""), std::string::npos) << r.out;
}

TEST_F(CliTest, SyncBothWaysThroughTheMtpLink) {
  testing::TempDir phone;
  // The simulator opens this same folder directly, while cvn reaches it through the fake MTP
  // connection; files pass between the two here.
  const std::string exportDir = phone / "Internal storage/Download/Ondrel Export";
  ASSERT_TRUE(platform::MkdirAll(exportDir));
  ASSERT_TRUE(platform::MkdirAll(phone / "SD card/DCIM"));
  auto fake = testing::FakeMtp::Make(phone.path());
  // Every call connects anew to the same fake phone, so a Sync after Replug need not reuse a
  // connection made before it.
  open = [&](const std::string&) -> Result<protocol::TransportPtr> {
    return protocol::TransportPtr(std::make_shared<links::mtp::Transport>(fake->Connect()));
  };

  phonesim::Options so;
  so.StateDir = phone / "sim";
  auto sim = phonesim::Sim::Open(exportDir, so).value();
  // Both items are added before the serving thread starts, so the two threads do not use the
  // simulator at once here. They are the "2 received" expected below.
  ASSERT_TRUE(sim->AddItem({{"beach.jpg", std::string(70'000, 'b'), ""}}, ""));
  ASSERT_TRUE(sim->AddItem({{"cake.jpg", std::string(1'000, 'c'), ""}}, ""));
  std::atomic<bool> stop{false};
  std::thread task([&] {
    // Serve runs until the predicate sees stop set. Its errors are dropped, so a failure there
    // shows only through the checks at the end.
    sim->Serve(
        std::chrono::milliseconds(2), [&] { return !stop.load(); }, [](const Error&) {});
  });

  work.Write("Trip/a.jpg", std::string(300'000, 'a'));
  work.Write("Trip/b.jpg", std::string(2'000, 'b'));
  work.Write("c.jpg", "top level");
  ASSERT_EQ(run({"folder", "set", work.path()}).code, 0);
  // "Trip" gives two files and "." adds c.jpg from the top level, hence "3 sent". The received
  // photos land at that level too, so the second Sync also shows that they are not sent back.
  ASSERT_EQ(run({"pick", "Trip", "."}).code, 0);
  auto first = run({"sync", "--wait", "5s", "--phone", "android"});
  // Again after the phone was plugged in anew: nothing moves twice.
  fake->Replug();
  auto second = run({"sync", "--wait", "5s", "--phone", "android"});
  stop = true;
  // Once joined, the simulator's thread no longer touches the vault read below.
  task.join();

  EXPECT_EQ(first.code, 0) << first.out << first.err;
  EXPECT_NE(first.out.find("done: 3 sent, 0 already on the phone, 2 received"), std::string::npos)
      << first.out;
  EXPECT_EQ(second.code, 0) << second.out << second.err;
  EXPECT_NE(second.out.find("done: 0 sent"), std::string::npos) << second.out;
  EXPECT_NE(second.out.find("0 received"), std::string::npos) << second.out;
  // Two items added on the phone plus three sent make 5; a file stored twice by the second Sync
  // would raise the count.
  EXPECT_EQ(sim->vault().Items.size(), 5u);
  EXPECT_EQ(work.Read("beach.jpg"), std::string(70'000, 'b'));
  EXPECT_EQ(work.Read("cake.jpg"), std::string(1'000, 'c'));
}

}  // namespace
}  // namespace cvn::cli
