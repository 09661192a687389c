// SPDX-License-Identifier: LicenseRef-proprietary
#include <gtest/gtest.h>

#include "links/adb/adb.h"
#include "links/iphone/fake_cable.h"
#include "links/open/open.h"
#include "testing/temp_dir.h"

namespace cvn::links {
namespace {

TEST(OpenPhone, SpecsChooseTheirLink) {
  testing::TempDir dir;
  // A file that exists but is no folder; below it must be refused with the same words as a missing
  // path.
  std::string file = dir.Write("file", "x");
  auto ok = OpenPhone("dir:" + dir.path());
  ASSERT_TRUE(ok) << ok.error().Text();
  EXPECT_TRUE(*ok);
  struct Case {
    std::string spec, error;
  };
  // "iphones" and "androidx:1" begin like known kinds, so a bare prefix match would let them
  // through.
  const Case cases[] = {
      {"dir:" + dir / "missing", "phone folder " + dir / "missing" + " not found"},
      {"dir:" + file, "phone folder " + file + " not found"},
      {"dir:", "phone folder  not found"},
      {"iphones", "unknown phone \"iphones\""},
      {"androidx:1", "unknown phone \"androidx:1\""},
      {"", "unknown phone \"\""},
  };
  for (const auto& c : cases) {
    auto r = OpenPhone(c.spec);
    ASSERT_FALSE(r) << c.spec;
    EXPECT_EQ(r.error().Text(), c.error);
  }
  // Android specs reach the MTP link; this machine has no phone on a cable.
  EXPECT_EQ(OpenPhone("android").error().Text(), "no Android phone with Ondrel on the cable");
  // An id changes the message: the phone asked for is named, instead of saying that there is none
  // at all.
  EXPECT_EQ(OpenPhone("android:1").error().Text(), "Android phone 1 is not on the cable");
  // adb specs reach the adb server (none answers on port 1).
  ::setenv("ANDROID_ADB_SERVER_PORT", "1", 1);
  // Checked by kind of error, as that must hold with and without a serial.
  for (const char* spec : {"adb", "adb:serial"}) {
    auto r = OpenPhone(spec);
    ASSERT_FALSE(r) << spec;
    EXPECT_TRUE(Is(r.error(), adb::ErrNoAdbServer)) << r.error().Text();
  }
}

// "iphone" opens the only ready iPhone, "iphone:<id>" that one; the link's
// errors come back unchanged.
TEST(OpenPhone, IPhoneSpecsOpenTheIPhoneLink) {
  // Both phones are ready, so plain "iphone" has no single choice and must ask for an id.
  cvn::testing::FakeCable cable({cvn::testing::readyPhone("spec-phone-000000000001"),
                                 cvn::testing::readyPhone("spec-phone-000000000002")});
  // Only the second phone holds this file, so finding it in the listing below proves that the id
  // picked the right phone.
  cable.dir().Write("docs-spec-phone-000000000002/Sync/x.json", "{}");
  auto two = OpenPhone("iphone");
  ASSERT_FALSE(two);
  EXPECT_EQ(two.error().Text(),
            "2 iPhones on the cable: give iphone:<id> (cvn devices lists them)");
  auto one = OpenPhone("iphone:spec-phone-000000000002");
  ASSERT_TRUE(one) << one.error().Text();
  // More than one, so callers may use this link for several transfers side by side.
  EXPECT_GT((*one)->Can().Links, 1);
  auto listed = (*one)->List("Sync");
  ASSERT_TRUE(listed) << listed.error().Text();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].Name, "x.json");
  EXPECT_TRUE((*one)->Close());
  auto absent = OpenPhone("iphone:nope");
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().Text(), "iPhone nope is not on the cable");
}

}  // namespace
}  // namespace cvn::links
