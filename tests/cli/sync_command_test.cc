// SPDX-License-Identifier: LicenseRef-proprietary
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/json.h"
#include "cli_fixture.h"
#include "links/dir/dir.h"
#include "phonesim/sim.h"
#include "platform/platform.h"
#include "served_phone.h"

namespace cvn::cli {
namespace {

// The last line of a text.
std::string lastLine(const std::string& text) {
  // Leaves out one closing newline: for "a\nb\n" end is 3, the search from 2 finds the newline at
  // 1, and "b" is returned.
  size_t end = text.size() - (text.ends_with('\n') ? 1 : 0);
  size_t start = text.rfind('\n', end - 1);
  // With no earlier newline start is npos and start + 1 wraps to 0, so the length is end and a
  // one-line text comes back whole.
  return text.substr(start == std::string::npos ? 0 : start + 1, end - (start + 1));
}

// A script reading --json can count on a result event as the last line even when no Sync ran, so
// each case checks the exit code, the state and the exact error.
TEST_F(CliTest, SyncThatCannotStartStillEndsWithAResult) {
  ASSERT_EQ(run({"folder", "set", work.path()}).code, 0);
  struct Case {
    std::vector<std::string> words;
    int code;
    std::string state, error;
  };
  // A phone that is not given or not found ends with 2 and no_phone; an option that does not fit
  // the phone ends with 1 and error.
  const Case cases[] = {
      {{"sync", "--json", "--phone="}, 2, "no_phone", "no phone: give --phone or CVN_PHONE"},
      {{"sync", "--json", "--phone", "dir:" + work / "none"},
       2,
       "no_phone",
       "phone folder " + work / "none" + " not found"},
      {{"sync", "--json", "--fast", "--phone", "iphone"},
       1,
       "error",
       "--fast is for Android phones, not iphone"},
  };
  for (const auto& c : cases) {
    auto r = run(c.words);
    EXPECT_EQ(r.code, c.code) << c.state;
    auto doc = json::Parse(lastLine(r.out)).value();
    EXPECT_EQ(doc["event"], "result");
    EXPECT_EQ(doc["result"]["state"], c.state);
    EXPECT_EQ(doc["result"]["error"], c.error);
  }
  // Without --json the counts go to out and the reason to err, with the same exit code.
  auto text = run({"sync", "--phone="});
  EXPECT_EQ(text.code, 2);
  EXPECT_EQ(text.out,
            "no_phone: 0 sent, 0 already on the phone, 0 received, 0 already on the "
            "computer, 0 failed\n");
  EXPECT_EQ(text.err, "cvn: no phone: give --phone or CVN_PHONE\n");
}

TEST_F(CliTest, SyncSendsPickedFoldersOnceAgainstTheSimulator) {
  testing::TempDir phone;
  work.Write("Trip/a.jpg", std::string(3000, 'a'));
  work.Write("Trip/b.jpg", std::string(2000, 'b'));
  work.Write("Other/c.jpg", "not picked");
  ASSERT_EQ(run({"folder", "set", work.path()}).code, 0);
  ASSERT_EQ(run({"pick", "Trip"}).code, 0);

  // Has to come before the first sync, as it makes the link folder; a dir: path that does not
  // exist ends as no_phone.
  ServedPhone served(phone);
  auto first = run({"sync", "--to-phone", "--wait", "5s", "--phone", "dir:" + served.link});
  auto second = run({"sync", "--to-phone", "--json", "--phone", "dir:" + served.link});
  // Joins the simulator's thread, so the vault can be read below without a race.
  served.stop();

  EXPECT_EQ(first.code, 0) << first.err;
  EXPECT_EQ(
      lastLine(first.out),
      "done: 2 sent, 0 already on the phone, 0 received, 0 already on the computer, 0 failed");
  EXPECT_EQ(second.code, 0) << second.err;
  auto result = json::Parse(lastLine(second.out)).value()["result"];
  EXPECT_EQ(result["state"], "done");
  EXPECT_EQ(result["sent"], 0);
  // Two items after two Syncs: Other/c.jpg was not picked, and nothing was stored twice.
  EXPECT_EQ(served.sim->vault().Items.size(), 2u);
}

// A folder phone that may or may not be opened more than once; it counts
// the links opened and closed.
class CountedLink : public links::Dir {
 public:
  // closed belongs to the test and outlives the links, so it can still be read once they are gone.
  CountedLink(std::string root, bool more, std::atomic<int>& closed)
      : Dir(std::move(root)), more_(more), closed_(closed) {}
  // Changes just the number of links allowed at once; the other abilities stay those of a dir:
  // phone.
  protocol::Abilities Can() const override {
    auto can = Dir::Can();
    can.Links = more_ ? 15 : 1;
    return can;
  }
  // Counts calls, so a link closed twice would also upset the comparison with opened.
  Status Close() override {
    closed_++;
    return {};
  }

 private:
  bool more_;
  std::atomic<int>& closed_;
};

TEST_F(CliTest, SyncOpensMoreLinksOnlyWhenTheLinkCanAndClosesEveryLink) {
  for (bool more : {false, true}) {
    SCOPED_TRACE(more ? "more links" : "one link");
    // New folders in each round, so the second one again has three unsent files.
    testing::TempDir computer, phone;
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"})
      computer.Write(std::string("Trip/") + name, std::string(1000, name[0]));
    ASSERT_EQ(run({"folder", "set", computer.path()}).code, 0);
    ASSERT_EQ(run({"pick", "Trip"}).code, 0);
    ServedPhone served(phone);
    std::atomic<int> opened{0}, closed{0};
    std::vector<std::string> specs;
    // Set anew in each round, because it refers to that round's counters and phone.
    open = [&](const std::string& spec) -> Result<protocol::TransportPtr> {
      opened++;
      specs.push_back(spec);
      return protocol::TransportPtr(std::make_shared<CountedLink>(served.link, more, closed));
    };
    auto r = run({"sync", "--to-phone", "--wait", "5s", "--phone", "dir:" + served.link});
    served.stop();

    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(served.sim->vault().Items.size(), 3u);
    if (more) {
      // The exact number is left to the engine; with Links at 1 it has to be exactly one.
      EXPECT_GT(opened.load(), 1);
    } else {
      EXPECT_EQ(opened.load(), 1);
    }
    // The extra links by the engine, the first by the command.
    EXPECT_EQ(closed.load(), opened.load());
    // The extra links have to ask for the same phone as the first.
    for (const auto& spec : specs)
      EXPECT_EQ(spec, "dir:" + served.link);
  }
}

}  // namespace
}  // namespace cvn::cli
