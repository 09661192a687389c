#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include "platform/platform.h"
#include "testing/temp_dir.h"

namespace cvn::platform {
namespace {

// Another program creates and removes a file beside the one that stays: a
// listing that meets the file half gone skips it and still succeeds, however
// the folder is reached.
TEST(ReadDir, AnEntryThatVanishesWhileListedIsSkipped) {
  struct Case {
    const char* name;
    std::function<Result<std::vector<DirEntry>>(const std::string&)> list;
  };
  const Case cases[] = {
      {"by path", [](const std::string& dir) { return ReadDir(dir); }},
      {"beneath a root",
       [](const std::string& dir) -> Result<std::vector<DirEntry>> {
         auto beneath = Beneath::Open(dir, "");
         if (!beneath) return Fail(std::move(beneath).error());
         return (*beneath)->List();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cvn::testing::TempDir tmp;
    tmp.Write("stays", "x");
    std::atomic<bool> stop = false;
    std::thread racer([&] {
      const std::string names[] = {tmp / "a", tmp / "m", tmp / "z"};
      while (!stop) {
        for (const auto& n : names)
          (void)WriteFile(n, "");
        for (const auto& n : names)
          (void)Remove(n);
      }
    });
    // The fault showed about once in 400 listings; this bound sees it many
    // times over and keeps the test short where it is absent.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    std::optional<Error> failure;
    bool sawStays = true;
    for (int i = 0; i < 100000 && !failure && sawStays; i++) {
      if (i % 256 == 0 && std::chrono::steady_clock::now() > until) break;
      auto entries = c.list(tmp.path());
      if (!entries) {
        failure = entries.error();
        break;
      }
      sawStays = false;
      for (const auto& e : *entries)
        sawStays = sawStays || e.Name == "stays";
    }
    stop = true;
    racer.join();
    EXPECT_EQ(failure.value_or(Error("")).Text(), "");
    EXPECT_TRUE(sawStays);
  }
}

}  // namespace
}  // namespace cvn::platform
