// SPDX-License-Identifier: LicenseRef-proprietary
#include <gtest/gtest.h>

#include "cli/cli.h"
#include "cli_fixture.h"
#include "platform/platform.h"

namespace cvn::cli {
using namespace cvn::cli::detail;
namespace {

// Checks the exact usage text, the message, stream and exit code of command lines that end early,
// and the exit code for each result state. The expected usage text is read from a test data file.
// The first test ties usage() to that file, and the dispatch table then uses usage() itself as the
// expected text.
std::string usageFile() {
  return platform::ReadFile(std::string(TESTDATA) + "/usage.txt").value();
}

TEST_F(CliTest, UsageIsPrintedExactly) {
  EXPECT_EQ(usage(), usageFile());
  auto r = run({"help"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, usageFile());
  EXPECT_EQ(r.err, "");
}

TEST_F(CliTest, DispatchAndEarlyExits) {
  // A global that --version prints; the value set here stays for later tests in the same process.
  Version = "0.1.0";
  const std::string u = usage();
  struct Case {
    std::vector<std::string> words;
    int code;
    std::string out, err;
  };
  // Words are read from left to right and the first decisive one wins: "-h" before "--bogus"
  // prints the usage with 0, while "--bogus" before "-h" fails with 1. With --json the error
  // object goes to stdout and the usage, where there is one, stays on stderr. The status rows rely
  // on a home in which no folder was set, so no row may set one.
  const Case cases[] = {
      {{}, 1, "", u + "cvn: unknown command \"\"\n"},
      {{"help", "anything", "--bogus"}, 0, u, ""},
      {{"status", "-h", "--bogus"}, 0, u, ""},
      {{"--bogus", "-h"}, 1, "", "cvn: unknown flag --bogus\n"},
      {{"--version"}, 0, "cvn 0.1.0\n", ""},
      {{"sync", "--version", "--nope"}, 0, "cvn 0.1.0\n", ""},
      {{"sync", "--wait"}, 1, "", "cvn: --wait needs a value\n"},
      {{"--wait=5q", "sync"}, 1, "", "cvn: time: unknown unit \"q\" in duration \"5q\"\n"},
      {{"--wait=", "sync"}, 1, "", "cvn: time: invalid duration \"\"\n"},
      {{"--nope=3", "sync"}, 1, "", "cvn: unknown flag --nope=3\n"},
      {{"--", "--json"}, 1, "", u + "cvn: unknown command \"--json\"\n"},
      {{"devices", "extra"}, 1, "", u + "cvn: unknown command \"devices extra\"\n"},
      {{"folder", "set"}, 1, "", u + "cvn: unknown command \"folder set\"\n"},
      {{"say \"hi\""}, 1, "", u + "cvn: unknown command \"say \\\"hi\\\"\"\n"},
      {{"--json", "bogus"},
       1,
       "{\"error\":\"unknown command \\\"bogus\\\"\",\"state\":\"error\"}\n",
       u},
      {{"--json", "status"},
       1,
       "{\"error\":\"no Computer folder yet: run cvn folder set "
       "\\u003cpath\\u003e\",\"state\":\"error\"}\n",
       ""},
      {{"status"}, 1, "", "cvn: no Computer folder yet: run cvn folder set <path>\n"},
  };
  for (const auto& c : cases) {
    // Brackets keep word limits visible in a failure: {"folder", "set"} shows as [folder][set],
    // and no words at all as an empty string.
    std::string shown;
    for (const auto& w : c.words)
      shown += "[" + w + "]";
    auto r = run(c.words);
    EXPECT_EQ(r.code, c.code) << shown;
    EXPECT_EQ(r.out, c.out) << shown;
    EXPECT_EQ(r.err, c.err) << shown;
  }
}

TEST(ExitCode, StatesMapToCodes) {
  struct Case {
    const char* state;
    int code;
  };
  // Only "done" gives 0, and lack of space has its own code, 3. A phone that was never there gives
  // 2, but one that disconnected gives 1, as does an empty state.
  const Case cases[] = {
      {"done", 0},
      {"not_enough_space", 3},
      {"waiting_for_approval", 2},
      {"waiting_for_pin", 2},
      {"app_not_open", 2},
      {"no_phone", 2},
      {"denied", 2},
      {"stopped", 2},
      {"not_confirmed", 2},
      {"other_vault", 2},
      {"backup_old", 2},
      {"backup_failed", 2},
      {"backup_cancelled", 2},
      {"error", 1},
      {"busy", 1},
      {"adb_missing", 1},
      {"disconnected", 1},
      {"", 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(exitCode(c.state), c.code) << c.state;
}

}  // namespace
}  // namespace cvn::cli
