// SPDX-License-Identifier: LicenseRef-proprietary
#include "folder/config.h"

#include <gtest/gtest.h>

#include "folder/folder.h"
#include "platform/platform.h"
#include "testing/os.h"
#include "testing/temp_dir.h"

namespace cvn::folder {
namespace {

#ifndef _WIN32
// Tests what is kept between runs: the settings in the home with the computer's identity and
// secret, and the state under .cvn in a Computer folder. Most tests write or load a file in a
// fresh temporary folder, then load it again or read its raw text to see what was really stored.
// Missing files give defaults, while damaged settings or folder state give an error. The tests of
// the default home change environment variables of the whole process and put them back.
uint32_t ModeOf(const std::string& p) {
  return platform::Stat(p).value().Mode & 0777;
}
#endif

TEST(Config, FirstLoadMakesIdentityThatLasts) {
  testing::TempDir dir;
  std::string home = dir / "home";
  auto first = LoadConfig(home);
  ASSERT_TRUE(first) << first.error().Text();
  EXPECT_EQ(first->ComputerID.size(), 36u);
  // 43 characters are 32 bytes in base64url without padding: 256 bits at 6 bits a character,
  // rounded up. The alphabet checked next is the one of that encoding.
  EXPECT_EQ(first->Secret.size(), 43u);
  EXPECT_EQ(first->Secret.find_first_not_of(
                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
#ifdef _WIN32
  // Windows keeps no modes: the secret is stored for this user only (DPAPI).
  EXPECT_EQ(dir.Read("home/desktop.json").find(first->Secret), std::string::npos);
  EXPECT_NE(dir.Read("home/desktop.json").find("\"dpapi:"), std::string::npos);
#else
  // The secret is kept like an ssh key.
  EXPECT_EQ(ModeOf(home), 0700u);
  EXPECT_EQ(ModeOf(home + "/desktop.json"), 0600u);
#endif
  // The temporary file of the save must be gone, as it would hold the secret too.
  EXPECT_FALSE(dir.Has("home/desktop.json.cvpart"));
  // A second load has to find the stored identity, not make another.
  auto second = LoadConfig(home);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->ComputerID, first->ComputerID);
  EXPECT_EQ(second->Secret, first->Secret);
}

TEST(Config, EmptiedIdentityGetsANewSecretToo) {
  testing::TempDir dir;
  auto first = LoadConfig(dir.path()).value();
  // Only the id is emptied. The old secret belonged to the old id, so both are made anew, while
  // the other settings, such as the folder, are kept.
  dir.Write("desktop.json",
            R"({"computerId": "", "secret": ")" + first.Secret + R"(", "folder": "/x"})");
  auto again = LoadConfig(dir.path()).value();
  EXPECT_NE(again.ComputerID, first.ComputerID);
  EXPECT_NE(again.Secret, first.Secret);
  EXPECT_EQ(again.Folder, "/x");
}

// A secret stored plainly (older versions, another system) is still read, and
// the next save stores it in the system's protected form where there is one.
TEST(Config, APlainSecretIsReadAndSavedProtected) {
  testing::TempDir dir;
  const std::string secret(43, 'k');
  dir.Write("desktop.json", R"({"computerId": "c-1", "secret": ")" + secret + R"("})");
  auto c = LoadConfig(dir.path());
  ASSERT_TRUE(c) << c.error().Text();
  EXPECT_EQ(c->Secret, secret);
  ASSERT_TRUE(c->Save());
  EXPECT_EQ(LoadConfig(dir.path()).value().Secret, secret);
  // Looks at the raw file, because LoadConfig returns the same secret whichever form it is stored
  // in.
  bool plain = dir.Read("desktop.json").find(secret) != std::string::npos;
#ifdef _WIN32
  EXPECT_FALSE(plain);
#else
  EXPECT_TRUE(plain);  // the file is the owner's alone (0600)
#endif
}

TEST(Config, DamagedSettingsStopWithoutRewriting) {
  testing::TempDir dir;
  // The JSON breaks off in the middle. Treating it as a first start would replace the identity, so
  // loading must fail and leave the bytes alone.
  std::string damaged = R"({"computerId": "abc", )";
  dir.Write("desktop.json", damaged);
  auto r = LoadConfig(dir.path());
  ASSERT_FALSE(r);
  // The slash binds tighter than the plus signs, so the path is joined first and the expected text
  // is "read ", the file's path and a colon.
  EXPECT_TRUE(r.error().Text().starts_with("read " + dir / "desktop.json" + ": "))
      << r.error().Text();
  EXPECT_EQ(dir.Read("desktop.json"), damaged);
}

TEST(Config, BackupFolderIsLeftOutWhenEmpty) {
  testing::TempDir dir;
  auto c = LoadConfig(dir.path()).value();
  // The first load has already written the file, so this sees how an empty setting is saved:
  // without its key.
  EXPECT_EQ(dir.Read("desktop.json").find("backupFolder"), std::string::npos);
  c.BackupFolder = "/b";
  ASSERT_TRUE(c.Save());
  EXPECT_EQ(LoadConfig(dir.path()).value().BackupFolder, "/b");
}

TEST(Config, DefaultHomeFollowsTheEnvironment) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows' home is the roaming application data folder: the next test";
#endif
  // A null pointer means that the variable is unset, an empty string that it is set to nothing.
  // The second case shows that an empty CVN_HOME counts as unset, and the last that the result is
  // a relative path when nothing is set.
  struct Case {
    const char* cvn_home;
    const char* xdg;
    const char* home;
    const char* want;
  };
  const Case cases[] = {
      {"/h/cvn", "/x", "/u", "/h/cvn"},
      {"", "/x", "/u", "/x/Ondrel"},
      {nullptr, nullptr, "/u", "/u/.config/Ondrel"},
      {nullptr, nullptr, nullptr, "Ondrel"},
  };
  auto saved = [](const char* n) { return platform::Getenv(n); };
  // Copies are kept because later tests in the same process read these variables.
  auto old_cvn = saved("CVN_HOME"), old_xdg = saved("XDG_CONFIG_HOME"), old_home = saved("HOME");
  auto set = [](const char* n, const char* v) { v ? testing::SetEnv(n, v) : testing::UnsetEnv(n); };
  for (const auto& c : cases) {
    set("CVN_HOME", c.cvn_home);
    set("XDG_CONFIG_HOME", c.xdg);
    set("HOME", c.home);
    // EXPECT, not ASSERT: a failed case must still reach the lines that restore the environment.
    EXPECT_EQ(DefaultHome(), c.want);
  }
  set("CVN_HOME", old_cvn ? old_cvn->c_str() : nullptr);
  set("XDG_CONFIG_HOME", old_xdg ? old_xdg->c_str() : nullptr);
  set("HOME", old_home ? old_home->c_str() : nullptr);
}

// Windows: CVN_HOME, else Ondrel in the user's roaming application data.
TEST(Config, DefaultHomeOnWindowsIsInRoamingAppData) {
#ifndef _WIN32
  GTEST_SKIP() << "Linux follows XDG_CONFIG_HOME: the test before";
#else
  auto old = platform::Getenv("CVN_HOME");
  testing::SetEnv("CVN_HOME", "C:/h/cvn");
  EXPECT_EQ(DefaultHome(), "C:/h/cvn");
  testing::UnsetEnv("CVN_HOME");
  std::string home = DefaultHome();
  EXPECT_TRUE(home.ends_with("/AppData/Roaming/Ondrel")) << home;
  // The path comes back with forward slashes, even on Windows.
  EXPECT_EQ(home.find('\\'), std::string::npos) << home;
  // When the variable was unset before, nothing is left to do, as it is unset at this point.
  if (old) testing::SetEnv("CVN_HOME", *old);
#endif
}

TEST(Folder, OpeningANewFolderCreatesNothing) {
  testing::TempDir dir;
  auto f = OpenFolder(dir.path());
  ASSERT_TRUE(f);
  EXPECT_EQ(f->SyncID, "");
  EXPECT_TRUE(f->Picks.empty());
  // Opening only reads; .cvn must not appear in a folder that someone merely looked at.
  EXPECT_FALSE(dir.Has(".cvn"));
  EXPECT_FALSE(f->LastPhone());
}

TEST(Folder, StateSurvivesSaveAndOpen) {
  testing::TempDir dir;
  Folder f = OpenFolder(dir.path()).value();
  f.SyncID = "vault-1";
  f.Picks["."] = true;
  // A pick of false is a stored choice, different from no entry, and must survive saving as well.
  f.Picks["id-2"] = false;
  ASSERT_TRUE(f.Save());
  Folder back = OpenFolder(dir.path()).value();
  EXPECT_EQ(back.SyncID, "vault-1");
  EXPECT_EQ(back.Picks, f.Picks);
  // A file without picks still opens with an empty map.
  dir.Write(".cvn/folder.json", R"({"syncId":"v"})");
  EXPECT_TRUE(OpenFolder(dir.path()).value().Picks.empty());
  // Unlike a missing file, a damaged one is an error; empty picks would silently drop the user's
  // choices.
  dir.Write(".cvn/folder.json", "not json");
  auto damaged = OpenFolder(dir.path());
  ASSERT_FALSE(damaged);
  EXPECT_TRUE(damaged.error().Text().starts_with("read ")) << damaged.error().Text();
}

TEST(Folder, LastPhoneNeedsAReadableCache) {
  testing::TempDir dir;
  Folder f = OpenFolder(dir.path()).value();
  dir.Write(".cvn/phone.json", "{broken");
  // A damaged cache gives no last phone. The same Folder object sees the repaired file below, so
  // the cache is read at the call, not when the folder is opened.
  EXPECT_FALSE(f.LastPhone());
  dir.Write(".cvn/phone.json",
            R"({"phone":{"name":"P","model":"M","platform":"ios"},"state":{"freeBytes":5}})");
  auto cache = f.LastPhone();
  ASSERT_TRUE(cache);
  EXPECT_EQ(cache->Phone.Name, "P");
  ASSERT_TRUE(cache->State);
  EXPECT_EQ(cache->State->FreeBytes, 5);
}

}  // namespace
}  // namespace cvn::folder
