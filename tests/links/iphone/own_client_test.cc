// SPDX-License-Identifier: LicenseRef-proprietary
// The iPhone link over our own multiplexer and lockdown client (the Windows
// build's), against the fake multiplexer and phones: on Linux in the test's
// process, under wine the Linux fake on loopback TCP.
#include <gmock/gmock.h>

#include "fake_cable.h"
#include "links/iphone/cable.h"
#include "links/iphone/iphone.h"
#include "protocol/transport.h"

namespace cvn::links::iphone {
namespace {

using cvn::testing::FakeCable;
using cvn::testing::readyPhone;
using fakeios::Apps;
using fakeios::PhoneSetup;
using fakeios::Trust;
using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(OwnClientList, EachPhoneWithItsValuesAndState) {
  CVN_NEED_FAKEIOS();
  struct Case {
    const char* serial;
    Trust trust;
    Apps apps;
    const char* tls;
    const char* id;  // as listed
    const char* state;
    const char* error;  // a part of the error text; "" when none
  };
  const Case cases[] = {
      // A 24-character UDID is listed with the dash the client libraries put in.
      {"00008030001A2B3C4D5E6F70", Trust::Trusted, Apps::Both, "session",
       "00008030-001A2B3C4D5E6F70", "ready", ""},
      {"dev-only-00000000000001", Trust::Trusted, Apps::DevOnly, "service",
       "dev-only-00000000000001", "ready", ""},
      {"plain-session-000000001", Trust::Trusted, Apps::Both, "none", "plain-session-000000001",
       "ready", ""},
      {"no-app-phone-0000000001", Trust::Trusted, Apps::None, "session", "no-app-phone-0000000001",
       "app_missing",
       "Ondrel is not on this iPhone (com.ondrel.app: house_arrest: ApplicationLookupFailed; "
       "com.ondrel.app.dev: house_arrest: ApplicationLookupFailed)"},
      {"locked-phone-0000000001", Trust::Locked, Apps::Both, "session", "locked-phone-0000000001",
       "not_trusted", "not paired with the iPhone"},
      {"revoked-phone-000000001", Trust::Revoked, Apps::Both, "session", "revoked-phone-000000001",
       "not_trusted", "invalid host id"},
      {"mismatch-phone-00000001", Trust::Mismatch, Apps::Both, "session", "mismatch-phone-00000001",
       "not_trusted", "refused this computer's pairing certificate"},
  };
  std::vector<PhoneSetup> phones;
  for (const auto& c : cases) {
    PhoneSetup p = readyPhone(c.serial);
    p.Name = std::string("Phone ") + c.serial;
    p.Model = "iPhone16,1";
    p.SpeedBits = 480'999'999;
    p.Capacity = 256'000'000'000;
    p.TrustState = c.trust;
    p.Installed = c.apps;
    p.SessionTLS = std::string(c.tls) != "none";
    p.ServiceTLS = std::string(c.tls) == "service";
    phones.push_back(p);
  }
  PhoneSetup wifi = readyPhone("wifi-phone-000000000001");
  wifi.ConnectionType = "Network";
  phones.push_back(wifi);
  FakeCable cable(phones);
  auto list = List();
  ASSERT_TRUE(list) << list.error().Text();
  ASSERT_EQ(list->size(), std::size(cases));  // not the phone on the network
  for (size_t i = 0; i < std::size(cases); i++) {
    const auto& c = cases[i];
    const auto& d = (*list)[i];
    SCOPED_TRACE(c.serial);
    EXPECT_EQ(d.ID, c.id);
    EXPECT_EQ(d.State, c.state);
    EXPECT_EQ(d.LinkMbps, 480);
    EXPECT_THAT(d.Error, HasSubstr(c.error));
    if (std::string(c.error).empty()) {
      EXPECT_EQ(d.Error, "");
    }
    if (c.trust == Trust::Trusted) {
      EXPECT_EQ(d.Name, std::string("Phone ") + c.serial);
      EXPECT_EQ(d.Model, "iPhone16,1");
      EXPECT_EQ(d.Capacity, 256'000'000'000);
    }
  }
}

// A phone that asks for TLS on the service too: the container is read and
// written through it.
TEST(OwnClientOpen, ThroughAnEncryptedSessionAndService) {
  CVN_NEED_FAKEIOS();
  for (bool serviceTLS : {false, true}) {
    SCOPED_TRACE(serviceTLS ? "service TLS" : "session TLS only");
    PhoneSetup p = readyPhone("tls-phone-00000000000001");
    p.ServiceTLS = serviceTLS;
    FakeCable cable({p});
    cable.dir().Write("docs-tls-phone-00000000000001/hello.txt", "hi");
    auto t = Open("");
    ASSERT_TRUE(t) << t.error().Text();
    auto entries = (*t)->List("");
    ASSERT_TRUE(entries) << entries.error().Text();
    ASSERT_EQ(entries->size(), 1u);
    EXPECT_EQ((*entries)[0].Name, "hello.txt");
    std::string big(3'000'000, 'x');
    for (size_t i = 0; i < big.size(); i += 4099)
      big[i] = static_cast<char>('a' + i % 26);
    {
      auto w = (*t)->Create("sub/big.bin");
      ASSERT_TRUE(w) << w.error().Text();
      ASSERT_TRUE((*w)->Write(big));
      ASSERT_TRUE((*w)->Close());
    }
    EXPECT_EQ(cable.dir().Read("docs-tls-phone-00000000000001/sub/big.bin"), big);
    auto r = (*t)->Open("sub/big.bin");
    ASSERT_TRUE(r) << r.error().Text();
    std::string back, buf(1 << 16, '\0');
    for (;;) {
      auto n = (*r)->Read(buf);
      ASSERT_TRUE(n) << n.error().Text();
      if (*n == 0) break;
      back.append(buf.data(), *n);
    }
    EXPECT_EQ(back, big);
    EXPECT_TRUE((*r)->Close());
    EXPECT_TRUE((*t)->Close());
#ifndef _WIN32
    // The listing's two sessions (values, then the trial opening) and the
    // opening's, each encrypted; with serviceTLS the two vends' connections too.
    EXPECT_EQ(cable.server().Secured(), serviceTLS ? 5 : 3);
#endif
  }
}

TEST(OwnClientList, ASilentOrMissingMultiplexerIsUsbmuxdSilent) {
  CVN_NEED_FAKEIOS();
  detail::muxAnswerLimit = std::chrono::milliseconds(300);
  {
    FakeCable cable({readyPhone("silent-phone-00000000001")}, /*silent=*/true);
    auto start = std::chrono::steady_clock::now();
    auto list = List();
    ASSERT_FALSE(list);
    EXPECT_TRUE(Is(list.error(), ErrUsbmuxdSilent)) << list.error().Text();
    EXPECT_THAT(list.error().Text(), StartsWith("usbmuxd does not answer: "));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  }
  // Nobody listens on the first port.
  cvn::testing::SetEnv("USBMUXD_SOCKET_ADDRESS", "127.0.0.1:1");
  auto list = List();
  cvn::testing::UnsetEnv("USBMUXD_SOCKET_ADDRESS");
  ASSERT_FALSE(list);
  EXPECT_TRUE(Is(list.error(), ErrUsbmuxdSilent)) << list.error().Text();
  EXPECT_THAT(list.error().Text(), HasSubstr("dial tcp 127.0.0.1:1"));
}

TEST(OwnClientOpen, TwoReadyPhonesNeedAnId) {
  CVN_NEED_FAKEIOS();
  FakeCable cable({readyPhone("first-phone-00000000001"), readyPhone("second-phone-0000000001")});
  auto t = Open("");
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().Text(), "2 iPhones on the cable: give iphone:<id> (cvn devices lists them)");
  auto second = Open("second-phone-0000000001");
  ASSERT_TRUE(second) << second.error().Text();
  EXPECT_TRUE((*second)->Close());
}

}  // namespace
}  // namespace cvn::links::iphone
