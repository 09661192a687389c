// SPDX-License-Identifier: LicenseRef-proprietary
#include <gtest/gtest.h>

#include "links/adb/adb.h"
#include "links/iphone/iphone.h"
#include "window/app.h"

namespace cvn::window {
namespace {

// The defaulted state lets a case name one only when it matters; the 0 and the last empty string
// fill fields these tests don't vary.
protocol::Device dev(std::string id, std::string name, std::string model, int64_t mbps,
                     std::string state = "ready") {
  return {std::move(id), std::move(name), std::move(model), mbps, 0, std::move(state), ""};
}

TEST(DevicesTest, CablePhonesTheirLinksNamesAndTheMissingDriver) {
  // The three speeds cover each link label: 480 gives "USB 2", 5000 gives "USB 3", and 12 gives an
  // empty label.
  Listing iphones = std::vector{dev("i1", "", "iPhone15", 480), dev("i2", "Mine", "", 5000),
                                dev("i3", "X", "", 12)};
  // A locked phone is still listed. Its name is empty, so it shows as "Android" and not as its
  // model, just as i1 shows as "iPhone".
  Listing androids = std::vector{dev("a1", "", "Pixel 7", 0, "locked")};
  auto d = CableDevices({}, iphones, androids, true);
  ASSERT_EQ(d.Phones.size(), 4u);
  EXPECT_EQ(d.Phones[0].Spec, "iphone:i1");
  EXPECT_EQ(d.Phones[0].Name, "iPhone");
  EXPECT_EQ(d.Phones[0].Link, "USB 2");
  EXPECT_EQ(d.Phones[0].Platform, "ios");
  EXPECT_EQ(d.Phones[1].Link, "USB 3");
  EXPECT_EQ(d.Phones[2].Link, "");
  EXPECT_EQ(d.Phones[3].Spec, "android:a1");
  EXPECT_EQ(d.Phones[3].Name, "Android");
  EXPECT_FALSE(d.DriverMissing);

  struct Case {
    const char* name;
    Listing androids;
    bool apple, missing;
  };
  // This particular error is what can point to a missing driver; the cases below vary what else
  // has to hold.
  Listing silent = Fail(Error(links::iphone::ErrUsbmuxdSilent));
  // Only the first row expects the driver to be reported missing: an Apple device is on the cable
  // and no Android phone is listed. Taking away the Apple device or adding a ready phone turns the
  // report off.
  const Case cases[] = {
      {"apple on the cable, nothing ready", std::vector<protocol::Device>{}, true, true},
      {"no apple device", std::vector<protocol::Device>{}, false, false},
      {"a ready android phone", std::vector{dev("a", "", "", 0)}, true, false},
  };
  for (const auto& c : cases) {
    auto got = CableDevices({}, silent, c.androids, c.apple);
    EXPECT_EQ(got.DriverMissing, c.missing) << c.name;
  }
  Phone env{"dir:/x", "มือถือ", "", "", "", 0, 0, "", "ready"};
  // Both listings fail with an ordinary error. The phone passed in must survive that with its name
  // intact, and the failure must not be taken for a missing driver although an Apple device is
  // present.
  auto withEnv = CableDevices({env}, Listing(Fail("broken")), Fail("broken"), true);
  ASSERT_EQ(withEnv.Phones.size(), 1u);
  EXPECT_EQ(withEnv.Phones[0].Name, "มือถือ");
  EXPECT_FALSE(withEnv.DriverMissing);
}

TEST(DevicesTest, FastSpecsMatchByIdThenByModel) {
  // Builds a new listing for each case, so a FastSpec set in one can't leak into the next.
  auto cable = [] {
    return CableDevices({}, std::vector<protocol::Device>{},
                        std::vector{dev("A1", "", "Pixel 7 Pro", 0)}, false);
  };
  // The same id.
  auto byId = WithFast(cable(), std::vector{dev("A1", "", "other", 0)});
  ASSERT_EQ(byId.Phones.size(), 1u);
  EXPECT_EQ(byId.Phones[0].FastSpec, "adb:A1");
  // One unmatched device of the same model, told apart by case and punctuation only.
  auto byModel = WithFast(cable(), std::vector{dev("S9", "", "pixel_7-PRO", 0)});
  ASSERT_EQ(byModel.Phones.size(), 1u);
  EXPECT_EQ(byModel.Phones[0].FastSpec, "adb:S9");
  // Two unmatched devices: both listed on their own.
  auto two =
      WithFast(cable(), std::vector{dev("S9", "", "Pixel 7 Pro", 0), dev("S8", "Tab", "Galaxy", 0),
                                    dev("S7", "", "Galaxy", 0, "unauthorized")});
  // The cable phone plus S9 and S8 make three; S7 is unauthorized and adds no entry. S9 has the
  // cable phone's model, yet with two devices unmatched the model no longer decides, so the cable
  // phone's FastSpec stays empty.
  ASSERT_EQ(two.Phones.size(), 3u);
  EXPECT_EQ(two.Phones[0].FastSpec, "");
  EXPECT_EQ(two.Phones[1].Spec, "adb:S9");
  EXPECT_EQ(two.Phones[1].Name, "Android");
  EXPECT_EQ(two.Phones[2].FastSpec, "adb:S8");
  EXPECT_EQ(two.Phones[2].Name, "Tab");
  // The tools missing.
  EXPECT_TRUE(WithFast(cable(), Fail(Error(links::adb::ErrNoPlatformTools))).ADBMissing);
  // A server that isn't running is a different failure from absent tools and must not set
  // ADBMissing.
  EXPECT_FALSE(WithFast(cable(), Fail(Error(links::adb::ErrNoAdbServer))).ADBMissing);

  EXPECT_TRUE(detail::sameModel("Pixel 7", "PIXEL-7"));
  // Case is ignored beyond ASCII too: "Ñ" matches "ñ".
  EXPECT_TRUE(detail::sameModel("Ñandú 1", "ñandú_1"));
  // With punctuation ignored nothing is left to compare, and two such models must not count as the
  // same.
  EXPECT_FALSE(detail::sameModel("--", "--"));
  EXPECT_FALSE(detail::sameModel("Pixel 7", "Pixel 8"));
}

}  // namespace
}  // namespace cvn::window
