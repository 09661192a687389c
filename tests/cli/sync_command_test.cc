#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/json.h"
#include "cli_fixture.h"
#include "phonesim/sim.h"
#include "platform/platform.h"

namespace cvn::cli {
namespace {

// The last line of a text.
std::string lastLine(const std::string& text) {
  size_t end = text.size() - (text.ends_with('\n') ? 1 : 0);
  size_t start = text.rfind('\n', end - 1);
  return text.substr(start == std::string::npos ? 0 : start + 1, end - (start + 1));
}

TEST_F(CliTest, SyncThatCannotStartStillEndsWithAResult) {
  ASSERT_EQ(run({"folder", "set", work.path()}).code, 0);
  struct Case {
    std::vector<std::string> words;
    int code;
    std::string state, error;
  };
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

  phonesim::Options so;
  so.StateDir = phone / "sim";
  ASSERT_TRUE(platform::MkdirAll(phone / "link"));
  auto sim = phonesim::Sim::Open(phone / "link", so).value();
  std::atomic<bool> stop{false};
  std::thread task([&] {
    sim->Serve(
        std::chrono::milliseconds(2), [&] { return !stop.load(); }, [](const Error&) {});
  });
  auto first = run({"sync", "--to-phone", "--wait", "5s", "--phone", "dir:" + phone / "link"});
  auto second = run({"sync", "--to-phone", "--json", "--phone", "dir:" + phone / "link"});
  stop = true;
  task.join();

  EXPECT_EQ(first.code, 0) << first.err;
  EXPECT_EQ(
      lastLine(first.out),
      "done: 2 sent, 0 already on the phone, 0 received, 0 already on the computer, 0 failed");
  EXPECT_EQ(second.code, 0) << second.err;
  auto result = json::Parse(lastLine(second.out)).value()["result"];
  EXPECT_EQ(result["state"], "done");
  EXPECT_EQ(result["sent"], 0);
  EXPECT_EQ(sim->vault().Items.size(), 2u);
}

}  // namespace
}  // namespace cvn::cli
