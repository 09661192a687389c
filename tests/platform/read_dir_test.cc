// SPDX-License-Identifier: LicenseRef-proprietary
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <thread>

#include "platform/platform.h"
#include "testing/os.h"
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

// The kinds a walk acts on: a link to a folder is no folder to walk into, a
// link to a file no file to remove, and a missing folder fails.
TEST(ReadDirNames, KindsComeFromTheListingAndLinksAreNeither) {
  cvn::testing::TempDir tmp;
  tmp.Write("folder/inner.jpg", "x");
  tmp.Write("file.cvpart", "x");
  CVN_SYMLINK((tmp / "folder").c_str(), (tmp / "to-folder").c_str());
  CVN_SYMLINK((tmp / "file.cvpart").c_str(), (tmp / "to-file.cvpart").c_str());
#ifndef _WIN32  // Windows keeps no named pipe in a folder
  ASSERT_EQ(::mkfifo((tmp / "pipe").c_str(), 0600), 0);
#endif

  auto names = ReadDirNames(tmp.path());
  ASSERT_TRUE(names) << names.error().Text();
  std::map<std::string, std::pair<bool, bool>> got;  // name: dir, regular
  for (const auto& n : *names)
    got[n.Name] = {n.Dir, n.Regular};
  std::map<std::string, std::pair<bool, bool>> want = {
      {"folder", {true, false}},
      {"file.cvpart", {false, true}},
      {"to-folder", {false, false}},
      {"to-file.cvpart", {false, false}},
  };
#ifndef _WIN32
  want["pipe"] = {false, false};
#endif
  EXPECT_EQ(got, want);

  auto missing = ReadDirNames(tmp / "nowhere");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(Is(missing.error(), ErrNotFound)) << missing.error().Text();
}

}  // namespace
}  // namespace cvn::platform
