// SPDX-License-Identifier: LicenseRef-proprietary
// Listing and opening iPhones through the real multiplexer client library,
// against the fake multiplexer and phones.
#include <gmock/gmock.h>

#include "fake_cable.h"
#include "links/iphone/cable.h"
#include "links/iphone/iphone.h"

namespace cvn::links::iphone {
namespace {

using cvn::testing::FakeCable;
using cvn::testing::readyPhone;
using fakeios::Apps;
using fakeios::PhoneSetup;
using fakeios::Trust;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Each case gets a cable of its own with one phone that differs from the others only in trust and
// installed apps, so a wrong state or text points to that one setting.
TEST(IPhoneList, EachPhoneWithItsValuesAndState) {
  PhoneSetup ready = readyPhone("00008030001A2B3C4D5E6F70");
  ready.Name = "Anna's iPhone";
  ready.Model = "iPhone16,1";
  // The speed is in bits per second and the listing gives whole megabits, cut and not rounded:
  // 480,999,999 must come out as 480, where rounding would give 481.
  ready.SpeedBits = 480'999'999;
  ready.Capacity = 256'000'000'000;
  struct Case {
    const char* what;
    Trust trust;
    Apps apps;
    const char* state;
    const char* error;  // a part of the error text; "" when none
  };
  // The error column is matched as a part of the text. For a missing app it holds both bundle ids
  // with the answer to each, so it also proves that the development build was tried after the
  // first lookup failed.
  const Case cases[] = {
      {"trusted, both builds", Trust::Trusted, Apps::Both, "ready", ""},
      {"trusted, development build only", Trust::Trusted, Apps::DevOnly, "ready", ""},
      {"no app", Trust::Trusted, Apps::None, "app_missing",
       "Ondrel is not on this iPhone (com.ondrel.app: house_arrest: ApplicationLookupFailed; "
       "com.ondrel.app.dev: house_arrest: ApplicationLookupFailed)"},
      {"locked with a passcode", Trust::Locked, Apps::Both, "not_trusted", "unlock it"},
      {"the trust dialog is open", Trust::DialogPending, Apps::Both, "not_trusted",
       "tap Trust on the iPhone"},
      {"the user chose Don't Trust", Trust::Denied, Apps::Both, "not_trusted",
       "does not trust this computer"},
      {"a revoked pairing", Trust::Revoked, Apps::Both, "not_trusted", "invalid host id"},
      {"a pair record whose certificate the phone does not know", Trust::Mismatch, Apps::Both,
       "not_trusted", "refused this computer's pairing certificate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PhoneSetup p = ready;
    p.TrustState = c.trust;
    p.Installed = c.apps;
    // Built inside the loop, so its destructor stops the fake and unsets the socket address before
    // the next case sets its own.
    FakeCable cable({p});
    auto list = List();
    ASSERT_TRUE(list) << list.error().Text();
    ASSERT_EQ(list->size(), 1u);
    const auto& d = (*list)[0];
    // The 24-character serial is listed with a dash after its eighth character; the 23-character
    // serials in the tests below come back unchanged.
    EXPECT_EQ(d.ID, "00008030-001A2B3C4D5E6F70");
    EXPECT_EQ(d.State, c.state);
    EXPECT_EQ(d.LinkMbps, 480);
    // An empty substring matches any text, so the cases without an error need the exact comparison
    // that follows.
    EXPECT_THAT(d.Error, HasSubstr(c.error));
    if (std::string(c.error).empty()) {
      EXPECT_EQ(d.Error, "");
    }
    // Trust alone decides whether these values are expected: the phone without the app is listed
    // as app_missing, yet still with its name, model and capacity.
    if (c.trust == Trust::Trusted) {
      EXPECT_EQ(d.Name, "Anna's iPhone");
      EXPECT_EQ(d.Model, "iPhone16,1");
      EXPECT_EQ(d.Capacity, 256'000'000'000);
    }
  }
}

TEST(IPhoneList, OnlyPhonesOnTheCableAndNoneIsAnEmptyList) {
  {
    FakeCable cable({});
    auto list = List();
    ASSERT_TRUE(list) << list.error().Text();
    EXPECT_TRUE(list->empty());
    // The same empty cable is a success with no entries for List but a failure for Open, which has
    // nothing to return.
    auto t = Open("");
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().Text(), "no iPhone with Ondrel on the cable");
  }
  // Both phones are announced by the multiplexer; the connection type is what must keep this one
  // out of the list.
  PhoneSetup wifi = readyPhone("wifi-phone-000000000001");
  wifi.ConnectionType = "Network";
  FakeCable cable({readyPhone("usb-phone-0000000000001"), wifi});
  auto list = List();
  ASSERT_TRUE(list) << list.error().Text();
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].ID, "usb-phone-0000000000001");
}

// The library waits 5 to 10 seconds on a multiplexer that never answers; the
// link must tell at once, and tell it apart from other failures.
TEST(IPhoneList, ASilentOrMissingMultiplexerIsUsbmuxdSilent) {
  // Set before the first call, so the silent fake holds the test up for about 300 ms.
  detail::muxAnswerLimit = std::chrono::milliseconds(300);
  {
    FakeCable cable({readyPhone("silent-phone-00000000001")}, /*silent=*/true);
    auto start = std::chrono::steady_clock::now();
    auto list = List();
    ASSERT_FALSE(list);
    EXPECT_TRUE(Is(list.error(), ErrUsbmuxdSilent)) << list.error().Text();
    EXPECT_THAT(list.error().Text(), StartsWith("usbmuxd does not answer: "));
    // Three seconds leaves room for a slow machine above the 300 ms limit, yet stays under the
    // library's own shortest wait of 5 seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  }
  // A fresh folder with no socket in it: connecting fails outright instead of timing out, and must
  // still give the same error kind.
  cvn::testing::TempDir nobody;
  ::setenv("USBMUXD_SOCKET_ADDRESS", ("UNIX:" + nobody / "usbmuxd").c_str(), 1);
  auto list = List();
  ::unsetenv("USBMUXD_SOCKET_ADDRESS");
  // Checked only after the variable is unset, because a failing ASSERT leaves the test at once and
  // would leave the address behind for later tests.
  ASSERT_FALSE(list);
  EXPECT_TRUE(Is(list.error(), ErrUsbmuxdSilent)) << list.error().Text();
  EXPECT_THAT(list.error().Text(), HasSubstr("dial unix"));
}

TEST(IPhoneOpen, PicksTheOnlyReadyPhoneOrAsksForAnId) {
  PhoneSetup locked = readyPhone("locked-phone-0000000001");
  locked.TrustState = Trust::Locked;
  PhoneSetup devOnly = readyPhone("dev-phone-0000000000001");
  devOnly.Installed = Apps::DevOnly;
  {
    FakeCable cable({locked, devOnly});
    // FakeCable names a phone's folder "docs-" plus its serial when the setup gives none. Only
    // this phone has the file, so finding it below shows which of the two was opened.
    cable.dir().Write("docs-dev-phone-0000000000001/hello.txt", "hi");
    auto t = Open("");
    ASSERT_TRUE(t) << t.error().Text();
    auto entries = (*t)->List("");
    ASSERT_TRUE(entries) << entries.error().Text();
    ASSERT_EQ(entries->size(), 1u);
    EXPECT_EQ((*entries)[0].Name, "hello.txt");
    EXPECT_TRUE((*t)->Close());
  }
  // With two ready phones an empty id is ambiguous, so Open must refuse and not pick the first.
  FakeCable cable({readyPhone("first-phone-00000000001"), readyPhone("second-phone-0000000001")});
  auto t = Open("");
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().Text(), "2 iPhones on the cable: give iphone:<id> (cvn devices lists them)");
  auto second = Open("second-phone-0000000001");
  ASSERT_TRUE(second) << second.error().Text();
  EXPECT_GT((*second)->Can().Links, 1);
  EXPECT_TRUE((*second)->Close());
  // Differs from a connected phone's serial only in case: ids are compared exactly.
  auto absent = Open("SECOND-PHONE-0000000001");
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().Text(), "iPhone SECOND-PHONE-0000000001 is not on the cable");
}

// Each fresh lockdown session costs a TLS handshake: further links to a
// phone start their services on the session of a link that is still open.
TEST(IPhoneOpen, MoreLinksShareTheOpenLinksSession) {
  PhoneSetup p = readyPhone("shared-phone-0000000001");
  FakeCable cable({p});
  cable.dir().Write("docs-shared-phone-0000000001/a.txt", "a");
  auto first = Open("");
  ASSERT_TRUE(first) << first.error().Text();
  // Counts encrypted connections, here the lockdown session alone. It is kept as the baseline for
  // the counts below.
  int sessions = cable.server().Secured();
  EXPECT_EQ(sessions, 1);
  std::vector<protocol::TransportPtr> more;
  for (int i = 0; i < 3; i++) {
    // The first further link gives no id and the other two give the serial, so both ways of
    // choosing a phone must find the open session.
    auto t = Open(i == 0 ? "" : p.Serial);
    ASSERT_TRUE(t) << t.error().Text();
    more.push_back(*t);
  }
  EXPECT_EQ(cable.server().Secured(), sessions);
  // One container vended for the first link and one for each of the three others, 1 + 3 = 4, while
  // the encrypted count stays at 1.
  EXPECT_EQ(cable.server().Vended(), 4);
  // Each link works on its own connection, the first one closed or not.
  EXPECT_TRUE((*first)->Close());
  for (auto& t : more) {
    auto entries = t->List("");
    ASSERT_TRUE(entries) << entries.error().Text();
    ASSERT_EQ(entries->size(), 1u);
    EXPECT_TRUE(t->Close());
  }
  // Closing is not relied on to end the sharing: the test also drops its pointers to all four
  // links before it opens the next.
  first->reset();
  more.clear();
  // With no link open, the next one begins a session of its own.
  auto again = Open(p.Serial);
  ASSERT_TRUE(again) << again.error().Text();
  EXPECT_EQ(cable.server().Secured(), sessions + 1);
  EXPECT_TRUE((*again)->Close());
}

TEST(IPhoneOpen, TrustAndAppFailuresKeepTheirText) {
  PhoneSetup p = readyPhone("denied-phone-0000000001");
  p.TrustState = Trust::Denied;
  {
    FakeCable cable({p});
    auto t = Open(p.Serial);
    ASSERT_FALSE(t);
    EXPECT_THAT(t.error().Text(), StartsWith("lockdown: "));
  }
  // The setup can be used again because FakeCable works on its own copy, and the first cable is
  // gone by the end of the block above.
  p.TrustState = Trust::Trusted;
  p.Installed = Apps::None;
  FakeCable cable({p});
  auto t = Open(p.Serial);
  ASSERT_FALSE(t);
  // Compared by kind and not by text, so callers can tell a missing app from a trust failure.
  EXPECT_TRUE(Is(t.error(), ErrAppMissing));
}

TEST(IPhoneList, TheProbeIsReplaceable) {
  FakeCable cable({readyPhone("probe-phone-00000000001")});
  auto saved = detail::probe;
  // The cable is still needed: the multiplexer supplies the device, and the probe only fills in
  // its details.
  detail::probe = [](protocol::Device& d) {
    d.Name = "stand-in";
    d.State = "ready";
  };
  auto list = List();
  // The hook is global, so it is put back before the first ASSERT can leave the test.
  detail::probe = saved;
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].Name, "stand-in");
}

}  // namespace
}  // namespace cvn::links::iphone
