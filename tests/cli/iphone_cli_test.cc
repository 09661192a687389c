// SPDX-License-Identifier: LicenseRef-proprietary
// The console over the iPhone link, through its multiplexer client
// (libimobiledevice on Linux, our own under wine), our AFC client and fake
// iPhones: devices, and a whole Sync both ways with a fake iPhone whose
// Documents container is the folder the phone simulator plays the app on.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include <cstring>
#include <sstream>
#include <thread>

#include "base/json.h"
#include "cli_fixture.h"
#include "links/iphone/cable.h"
#include "links/iphone/fake_cable.h"
#include "links/iphone/iphone.h"
#ifndef _WIN32
#include "links/mtp/conn.h"
#endif
#include "served_phone.h"

namespace cvn::cli {
namespace {

// cvn devices with the iPhone listing of the link and apple answering
// whether an Apple device is on the cable; no adb server or MTP device is asked.
struct Devices {
  int code;
  std::string text;
  json::Json doc;
};
Devices devices(const std::function<bool()>& apple) {
  auto once = [&](bool asJson) {
    std::ostringstream out, err;
    Env env;
    env.Stdout = &out;
    env.Stderr = &err;
    env.Apple = apple;
    env.ADBs = [](const std::string&) -> Env::Devices { return std::vector<protocol::Device>{}; };
    // No Android phone either, on a build with the MTP link or without.
    env.Androids = []() -> Env::Devices { return std::vector<protocol::Device>{}; };
    std::vector<std::string> words = {"devices"};
    if (asJson) words.push_back("--json");
    int code = Run(words, env);
    return std::pair{code, out.str()};
  };
  auto [code, text] = once(false);
  auto [jsonCode, line] = once(true);
  EXPECT_EQ(code, jsonCode);
  return {code, text, json::Parse(line).value_or(json::Json())};
}
Devices devices(bool appleOnCable = false) {
  return devices([appleOnCable] { return appleOnCable; });
}

// Without a pair record (a pairing dialog still open, say), the libraries
// ask the phone to pair, and the phone's refusal is the text; our own
// client leaves pairing to Apple's software.
#ifdef _WIN32
constexpr const char* kUnpairedText =
    "lockdown: this computer is not paired with the iPhone: unlock it, open Apple Devices and tap "
    "Trust on the iPhone";
constexpr const char* kDriverHint =
    "iPhone driver missing: install Apple Devices from the Microsoft Store, then run cvn devices "
    "again.\n";
#else
constexpr const char* kUnpairedText = "lockdown: tap Trust on the iPhone";
constexpr const char* kDriverHint =
    "iPhone driver missing: install the usbmuxd package, then run cvn devices again.\n";
#endif

TEST(IPhoneDevices, EachPhoneWithItsStateNameModelSpeedAndCapacity) {
  CVN_NEED_FAKEIOS();
  fakeios::PhoneSetup ready = testing::readyPhone("ready-phone-00000000001");
  ready.Name = "Anna";
  ready.Model = "iPhone16,1";
  ready.Capacity = 512'000'000'000;
  fakeios::PhoneSetup pending = testing::readyPhone("pending-phone-000000001");
  pending.TrustState = fakeios::Trust::DialogPending;
  fakeios::PhoneSetup noApp = testing::readyPhone("noapp-phone-00000000001");
  noApp.Installed = fakeios::Apps::None;
  noApp.Name = "Ben";
  noApp.SpeedBits = 5'000'000'000;
  testing::FakeCable cable({ready, pending, noApp});
  auto d = devices();
  EXPECT_EQ(d.code, 0);
  EXPECT_EQ(d.text,
            "iPhone  Anna (iPhone16,1)  ready  480 Mbps  --phone iphone:ready-phone-00000000001\n"
            "iPhone   ()  not_trusted  480 Mbps  --phone iphone:pending-phone-000000001\n"
            "iPhone  Ben (iPhone15,2)  app_missing  5000 Mbps  --phone "
            "iphone:noapp-phone-00000000001\n");
  EXPECT_EQ(d.doc["iphoneDriver"], "ok");
  ASSERT_EQ(d.doc["devices"].size(), 3u);
  EXPECT_EQ(d.doc["devices"][0].dump(), json::Json({{"id", "ready-phone-00000000001"},
                                                    {"name", "Anna"},
                                                    {"model", "iPhone16,1"},
                                                    {"linkMbps", 480},
                                                    {"capacityBytes", 512'000'000'000},
                                                    {"state", "ready"},
                                                    {"platform", "ios"},
                                                    {"phone", "iphone:ready-phone-00000000001"}})
                                            .dump());
  EXPECT_EQ(d.doc["devices"][1]["state"], "not_trusted");
  EXPECT_EQ(d.doc["devices"][1]["error"], kUnpairedText);
  EXPECT_EQ(d.doc["devices"][2]["state"], "app_missing");
}

// A silent multiplexer is a missing driver only while an Apple device is on
// the cable; any other failure of the listing is an error.
TEST(IPhoneDevices, TheDriverState) {
  CVN_NEED_FAKEIOS();
  links::iphone::detail::muxAnswerLimit = std::chrono::milliseconds(300);
  {
    testing::FakeCable cable({testing::readyPhone("silent-phone-00000000001")}, /*silent=*/true);
    auto empty = devices(false);
    EXPECT_EQ(empty.doc["iphoneDriver"], "ok");
    EXPECT_EQ(empty.text, "No phone on the cable.\n");
    auto missing = devices(true);
    EXPECT_EQ(missing.doc["iphoneDriver"], "driver_missing");
    EXPECT_TRUE(missing.doc["error"].get<std::string>().starts_with("usbmuxd does not answer"));
    EXPECT_EQ(missing.text, kDriverHint);
  }
#ifndef _WIN32
  // The Apple device is told by its USB vendor in /sys.
  testing::TempDir sys;
  sys.Write("1-1/idVendor", "046d\n");
  auto under = [&] { return links::mtp::detail::appleOnCableUnder(sys.path()); };
  {
    testing::FakeCable cable({testing::readyPhone("silent-phone-00000000001")}, /*silent=*/true);
    EXPECT_EQ(devices(under).doc["iphoneDriver"], "ok");
    sys.Write("1-2/idVendor", "05ac\n");
    EXPECT_EQ(devices(under).doc["iphoneDriver"], "driver_missing");
  }
  // Something answers, but not as a multiplexer does.
  testing::TempDir garbage;
  std::string sock = garbage / "mux";
  int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, sock.c_str(), sizeof(addr.sun_path) - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  std::thread answer([listener] {
    for (int i = 0; i < 2; i++) {  // the text and the JSON run
      int c = ::accept(listener, nullptr, nullptr);
      char buf[512];
      (void)::recv(c, buf, sizeof(buf), 0);
      const char junk[16] = {8, 0, 0, 0};  // a length below the header's own
      (void)::send(c, junk, sizeof(junk), MSG_NOSIGNAL);
      ::close(c);
    }
  });
  ::setenv("USBMUXD_SOCKET_ADDRESS", ("UNIX:" + sock).c_str(), 1);
  auto broken = devices(under);
  ::unsetenv("USBMUXD_SOCKET_ADDRESS");
  answer.join();
  ::close(listener);
  EXPECT_EQ(broken.doc["iphoneDriver"], "error");
  EXPECT_EQ(broken.doc["error"], "usbmuxd: bad answer length");
  EXPECT_EQ(broken.text, "iPhones: usbmuxd: bad answer length\n");
#endif
}

// A whole Sync both ways; lockdown's session is encrypted as a real
// iPhone's always is, and with serviceTLS the AFC connections are too.
class IPhoneSync : public CliTest {
 protected:
  void syncBothWays(bool serviceTLS);
};

void IPhoneSync::syncBothWays(bool serviceTLS) {
  CVN_NEED_FAKEIOS();
  testing::TempDir phone;
  ServedPhone served(phone);
  fakeios::PhoneSetup setup = testing::readyPhone("00008120-001C2D3E4F506172");
  setup.Documents = served.link;
  setup.ServiceTLS = serviceTLS;
  testing::FakeCable cable({setup});

  // Enough files in the picked folder for the engine to send in parallel.
  for (int i = 0; i < 24; i++)
    work.Write("Trip/img" + std::to_string(i) + ".jpg", std::string(40'000 + i, 'a' + i % 26));
  work.Write("Kept/notes.txt", "stays here");
  // Given to the running simulator through its queue, as its user would.
  std::string item = phone.Write("from-phone.jpg", std::string(90'000, 'p'));
  ASSERT_TRUE(phonesim::Sim::Queue(phone / "sim",
                                   {{"cmd", "add"}, {"path", item}, {"name", "from-phone.jpg"}}));
  ASSERT_EQ(run({"folder", "set", work.path()}).code, 0);
  ASSERT_EQ(run({"pick", "Trip"}).code, 0);

  auto first = run({"sync", "--wait", "10s", "--phone", "iphone"});
  EXPECT_EQ(first.code, 0) << first.out << first.err;
  EXPECT_NE(first.out.find("done: 24 sent, 0 already on the phone, 1 received"), std::string::npos)
      << first.out;
  EXPECT_EQ(served.sim->vault().Items.size(), 25u);
  EXPECT_TRUE(work.Has("from-phone.jpg"));
  EXPECT_EQ(work.Read("from-phone.jpg"), std::string(90'000, 'p'));
#ifndef _WIN32
  // The engine opened more links to the same iPhone for its parallel sending.
  EXPECT_GT(cable.server().Vended(), 2);
  // One lockdown session, through TLS, started the service of every link;
  // with serviceTLS every vend's connection was encrypted as well.
  EXPECT_EQ(cable.server().Secured(), serviceTLS ? 1 + cable.server().Vended() : 1);
#endif

  auto second = run({"sync", "--json", "--phone", "iphone:00008120-001C2D3E4F506172"});
  served.stop();
  EXPECT_EQ(second.code, 0) << second.err;
  std::string last = second.out.substr(second.out.rfind('\n', second.out.size() - 2) + 1);
  auto result = json::Parse(last).value()["result"];
  EXPECT_EQ(result["state"], "done");
  EXPECT_EQ(result["sent"], 0);
  EXPECT_EQ(result["received"], 0);
}

TEST_F(IPhoneSync, BothWaysThroughAnEncryptedSession) {
  syncBothWays(false);
}

TEST_F(IPhoneSync, BothWaysWithAServiceThatAsksForTLS) {
  syncBothWays(true);
}

// A pair record whose certificate the phone does not know: the session's TLS
// is refused, the Sync ends "not trusted" and nothing is written on either side.
TEST_F(IPhoneSync, APairRecordThePhoneDoesNotKnowIsRefusedAndWritesNothing) {
  CVN_NEED_FAKEIOS();
  testing::TempDir phone;
  ServedPhone served(phone);
  fakeios::PhoneSetup setup = testing::readyPhone("00008120-001C2D3E4F506173");
  setup.Documents = served.link;
  setup.TrustState = fakeios::Trust::Mismatch;
  testing::FakeCable cable({setup});
  work.Write("Trip/img.jpg", std::string(40'000, 'a'));
  ASSERT_EQ(run({"folder", "set", work.path()}).code, 0);
  ASSERT_EQ(run({"pick", "Trip"}).code, 0);
  auto before = served.sim->vault().Items.size();

  auto sync = run({"sync", "--phone", "iphone:00008120-001C2D3E4F506173"});
  served.stop();
  EXPECT_NE(sync.code, 0);
  EXPECT_NE((sync.out + sync.err).find("refused this computer's pairing certificate"),
            std::string::npos)
      << sync.out << sync.err;
#ifndef _WIN32
  EXPECT_EQ(cable.server().Vended(), 0);
#endif
  EXPECT_EQ(served.sim->vault().Items.size(), before);
  auto listed = devices();
  EXPECT_EQ(listed.doc["devices"][0]["state"], "not_trusted") << listed.text;
}

}  // namespace
}  // namespace cvn::cli
