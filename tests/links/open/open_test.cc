#include <gtest/gtest.h>

#include "links/adb/adb.h"
#include "links/open/open.h"
#include "testing/temp_dir.h"

namespace cvn::links {
namespace {

TEST(OpenPhone, SpecsChooseTheirLink) {
  testing::TempDir dir;
  std::string file = dir.Write("file", "x");
  auto ok = OpenPhone("dir:" + dir.path());
  ASSERT_TRUE(ok) << ok.error().Text();
  EXPECT_TRUE(*ok);
  struct Case {
    std::string spec, error;
  };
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
  // Links of later versions answer that they are not built in, not "unknown phone".
  for (const char* spec : {"iphone", "iphone:abc"}) {
    auto r = OpenPhone(spec);
    ASSERT_FALSE(r) << spec;
    EXPECT_NE(r.error().Text().find("not built into this version"), std::string::npos) << spec;
  }
  // Android specs reach the MTP link; this machine has no phone on a cable.
  EXPECT_EQ(OpenPhone("android").error().Text(), "no Android phone with Ondrel on the cable");
  EXPECT_EQ(OpenPhone("android:1").error().Text(), "Android phone 1 is not on the cable");
  // adb specs reach the adb server (none answers on port 1).
  ::setenv("ANDROID_ADB_SERVER_PORT", "1", 1);
  for (const char* spec : {"adb", "adb:serial"}) {
    auto r = OpenPhone(spec);
    ASSERT_FALSE(r) << spec;
    EXPECT_TRUE(Is(r.error(), adb::ErrNoAdbServer)) << r.error().Text();
  }
}

}  // namespace
}  // namespace cvn::links
