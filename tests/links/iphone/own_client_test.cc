// SPDX-License-Identifier: LicenseRef-proprietary
// The iPhone link over our own multiplexer and lockdown client (the Windows
// build's), against the fake multiplexer and phones: on Linux in the test's
// process, under wine the Linux fake on loopback TCP.
#include <gmock/gmock.h>

#include <cstring>

#include "fake_cable.h"
#include "links/iphone/cable.h"
#include "links/iphone/framed.h"
#include "links/iphone/iphone.h"
#include "links/iphone/plist_text.h"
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
    // The only phone on the cable is opened without a probe: one encrypted
    // session; with serviceTLS the vend's connection too.
    EXPECT_EQ(cable.server().Secured(), serviceTLS ? 2 : 1);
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

// Bytes from a phone, a few at a time, as a receive may give them.
struct scripted : detail::conn {
  std::string in;
  std::string out;
  Result<size_t> Read(std::span<char> buf) override {
    size_t n = std::min({buf.size(), in.size(), size_t{5}});
    std::memcpy(buf.data(), in.data(), n);
    in.erase(0, n);
    return n;
  }
  Status Write(std::string_view data) override {
    out += data;
    return {};
  }
  void Close() override {}
};

std::string frame(const std::string& body, uint32_t length) {
  std::string out = {static_cast<char>(length >> 24), static_cast<char>(length >> 16),
                     static_cast<char>(length >> 8), static_cast<char>(length)};
  return out + body;
}

// Lockdown's and the services' frames: what a phone sends that is no answer
// is refused with its reason, and a good frame is read whole.
TEST(OwnClientFrames, BadFramesAreRefused) {
  const std::string list =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict><key>Type</key>"
      "<string>com.apple.mobile.lockdown</string></dict></plist>";
  struct Case {
    const char* what;
    std::string bytes;
    const char* error;  // "" for a good frame
  };
  const Case cases[] = {
      {"a good frame", frame(list, static_cast<uint32_t>(list.size())), ""},
      {"a length over the limit", frame(list, 2u << 20), "answer too long"},
      {"no property list", frame("not a list", 10), "the answer is no property list"},
      {"the stream ends inside the frame", frame(list.substr(0, 20), 200), "the connection closed"},
      {"the stream ends inside the length", std::string("\0\0", 2), "the connection closed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    scripted phone;
    phone.in = c.bytes;
    auto got = detail::readFramed(phone);
    if (std::string(c.error).empty()) {
      ASSERT_TRUE(got) << got.error().Text();
      EXPECT_EQ(detail::stringAt(got->get(), "Type"), "com.apple.mobile.lockdown");
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Text(), c.error);
    }
  }
  // And the frame we send: the big-endian length, then the list as XML.
  scripted phone;
  detail::plistHandle p = detail::parsePlist(list);
  ASSERT_TRUE(detail::sendFramed(phone, p.get()));
  ASSERT_GE(phone.out.size(), 4u);
  uint32_t n = (uint32_t{static_cast<unsigned char>(phone.out[0])} << 24) |
               (uint32_t{static_cast<unsigned char>(phone.out[1])} << 16) |
               (uint32_t{static_cast<unsigned char>(phone.out[2])} << 8) |
               uint32_t{static_cast<unsigned char>(phone.out[3])};
  EXPECT_EQ(n, phone.out.size() - 4);
  EXPECT_NE(phone.out.find("<string>com.apple.mobile.lockdown</string>"), std::string::npos);
}

}  // namespace
}  // namespace cvn::links::iphone
