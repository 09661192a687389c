// SPDX-License-Identifier: LicenseRef-proprietary
#include "cli/flags.h"

#include <gtest/gtest.h>

#include "cli/duration.h"
#include "testing/os.h"

namespace cvn::cli {
using namespace cvn::cli::detail;
namespace {

using namespace std::chrono_literals;

// Checks how command words are split into options and plain words, and how duration text becomes
// nanoseconds. The flag tests share an environment with CVN_PHONE set, because parse() falls back
// to it when no --phone is given; it is unset after each test so that it cannot reach others in
// the process. parse() returns an error next to the options read so far, so a test can look at
// both.
class FlagsTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::SetEnv("CVN_PHONE", "dir:/from/env"); }
  void TearDown() override { testing::UnsetEnv("CVN_PHONE"); }
};

// An unknown single-dash word such as "-x" is kept as a plain word, not refused. "--json=ignored"
// turns JSON on whatever its value, and "--to-phone" is not mistaken for "--to".
TEST_F(FlagsTest, ValuesFlagsAndWordsMix) {
  auto p = parse({"sync", "--phone", "dir:/p", "-x", "--in=/a", "--to", "/b", "--wait=1m30s",
                  "--to-phone", "--json=ignored", "word"});
  ASSERT_FALSE(p.err);
  EXPECT_EQ(p.o.phone, "dir:/p");
  EXPECT_EQ(p.o.to, "/b");  // --in and --to set one value; the last wins
  EXPECT_EQ(p.o.wait, 90s);
  EXPECT_TRUE(p.o.toPhone);
  EXPECT_TRUE(p.o.json);
  EXPECT_EQ(p.o.args, (std::vector<std::string>{"sync", "-x", "word"}));
}

TEST_F(FlagsTest, PhoneComesFromTheEnvironmentUnlessGiven) {
  EXPECT_EQ(parse({"sync"}).o.phone, "dir:/from/env");
  // An empty value after "=" still overrides the environment.
  EXPECT_EQ(parse({"sync", "--phone="}).o.phone, "");
  EXPECT_EQ(parse({}).o.wait, 30s);
}

// The word after --phone is taken without a look at its dashes, so here --json becomes the phone
// and JSON stays off.
TEST_F(FlagsTest, ValueIsTheNextWordWhateverItIs) {
  auto p = parse({"--phone", "--json"});
  ASSERT_FALSE(p.err);
  EXPECT_EQ(p.o.phone, "--json");
  EXPECT_FALSE(p.o.json);
}

TEST_F(FlagsTest, DoubleDashEndsFlags) {
  auto p = parse({"--json", "--", "--help", "-h"});
  ASSERT_FALSE(p.err);
  EXPECT_TRUE(p.o.json);
  EXPECT_FALSE(p.o.help);
  EXPECT_EQ(p.o.args, (std::vector<std::string>{"--help", "-h"}));
}

// Reading stops at the first bad flag: --json before it counts, --help after it is never reached.
// The caller can thus still tell that JSON was asked for.
TEST_F(FlagsTest, ErrorsKeepWhatWasReadBefore) {
  auto p = parse({"--json", "--what=1", "--help"});
  ASSERT_TRUE(p.err);
  EXPECT_EQ(p.err->Text(), "unknown flag --what=1");
  EXPECT_TRUE(p.o.json);
  EXPECT_FALSE(p.o.help);
}

TEST(Duration, ReadsGoSyntax) {
  struct Case {
    const char* text;
    std::chrono::nanoseconds want;
  };
  // The last three rows sit on the limits of int64 nanoseconds. The negative side reaches one
  // further: 9223372036854775.808us is 2^63 ns, which fits only with the minus sign.
  const Case cases[] = {
      {"0", 0ns},
      {"30s", 30s},
      {"2m", 2min},
      {"1m30s", 90s},
      {"1.5h", 90min},
      {"300ms", 300ms},
      {"-1m", -1min},
      {"+5s", 5s},
      {"1h2m3s4ms5us6ns", 1h + 2min + 3s + 4ms + 5us + 6ns},
      {".5s", 500ms},
      {"1\u00b5s", 1us},
      {"2562047h47m16.854775807s", std::chrono::nanoseconds(INT64_MAX)},
      {"-2562047h47m16.854775808s", std::chrono::nanoseconds(INT64_MIN)},
      {"-9223372036854775.808us", std::chrono::nanoseconds(INT64_MIN)},
  };
  for (const auto& c : cases) {
    auto d = ParseDuration(c.text);
    ASSERT_TRUE(d) << c.text << ": " << d.error().Text();
    EXPECT_EQ(*d, c.want) << c.text;
  }
  struct Bad {
    const char* text;
    const char* error;
  };
  // A bare "0" is accepted above, but "1" needs a unit. 2562047h47m16.854775808s is 2^63 ns
  // without a minus, one more than the largest value, so it is refused.
  const Bad bad[] = {
      {"", "time: invalid duration \"\""},
      {"abc", "time: invalid duration \"abc\""},
      {"1", "time: missing unit in duration \"1\""},
      {"5d", "time: unknown unit \"d\" in duration \"5d\""},
      {".s", "time: invalid duration \".s\""},
      {"-", "time: invalid duration \"-\""},
      {"9999999999h", "time: invalid duration \"9999999999h\""},
      {"2562047h47m16.854775808s", "time: invalid duration \"2562047h47m16.854775808s\""},
      // Each term is 2^63 ns: their sum must not wrap around to 0.
      {"-9223372036854775.808us9223372036854775.808us",
       "time: invalid duration \"-9223372036854775.808us9223372036854775.808us\""},
  };
  for (const auto& b : bad) {
    auto d = ParseDuration(b.text);
    ASSERT_FALSE(d) << b.text;
    EXPECT_EQ(d.error().Text(), b.error);
  }
}

}  // namespace
}  // namespace cvn::cli
