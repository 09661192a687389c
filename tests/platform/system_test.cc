// SPDX-License-Identifier: LicenseRef-proprietary
// What differs between the systems by design, each case with its Windows
// form: the folder lock, long paths, names that differ only by case, a file
// another program holds without sharing, the hidden mark.
#include <gtest/gtest.h>

#include <string_view>

#include <cerrno>

#include "platform/paths.h"
#include "platform/platform.h"
#include "testing/temp_dir.h"

#ifdef _WIN32
#include "platform/windows_text.h"
#endif

namespace cvn::platform {
namespace {

// Both systems: a second lock on the same file, from the same process as from
// another, is turned away (flock on Linux, share mode none on Windows) until
// the first is let go.
TEST(LockFile, ASecondHolderIsTurnedAwayUntilTheFirstLetsGo) {
  cvn::testing::TempDir dir;
  auto first = TryLockFile(dir / "sync.lock");
  ASSERT_TRUE(first) << first.error().Text();
  auto second = TryLockFile(dir / "sync.lock");
  ASSERT_FALSE(second);
  EXPECT_TRUE(IsErrno(second.error(), EWOULDBLOCK)) << second.error().Text();
  ASSERT_TRUE((*first)->Close());
  auto third = TryLockFile(dir / "sync.lock");
  EXPECT_TRUE(third) << third.error().Text();
}

// A path longer than Windows' old limit of 260 characters works for every call.
TEST(LongPaths, EveryCallTakesAPathOf300Characters) {
  cvn::testing::TempDir dir;
  std::string deep = dir.path();
  while (deep.size() < 300)
    deep += "/" + std::string(40, 'd');
  ASSERT_TRUE(MkdirAll(deep));
  std::string file = deep + "/photo.jpg";
  ASSERT_GT(file.size(), 300u);
  ASSERT_TRUE(WriteFile(file, "pixels"));
  EXPECT_EQ(ReadFile(file).value_or(""), "pixels");
  auto listed = ReadDir(deep);
  ASSERT_TRUE(listed) << listed.error().Text();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].Info.Size, 6);
  ASSERT_TRUE(RenameNoReplace(file, deep + "/renamed.jpg"));
  ASSERT_TRUE(SetTimes(deep + "/renamed.jpg", 1'700'000'000'000'000'000));
  EXPECT_EQ(Stat(deep + "/renamed.jpg").value().MtimeNs, 1'700'000'000'000'000'000);
  ASSERT_TRUE(RemoveAll(dir / std::string(40, 'd')));
  EXPECT_FALSE(Stat(deep));
}

// An absolute path as each system spells one; the rest are read from the
// working folder (or, for the console, from the Computer folder).
TEST(IsAbsolute, FollowsTheSystemsSpelling) {
  const bool windows = std::string_view(kOS) == "windows";
  const struct {
    const char* path;
    bool onLinux, onWindows;
  } cases[] = {
      {"/home/ana", true, true},  // Windows: from the root of the current drive
      {"//server/share/x", true, true},
      {"C:/Users/ana", false, true},
      {"c:\\Users\\ana", false, true},
      {"\\\\server\\share", false, true},
      {"C:", false, false},  // the working folder of drive C
      {"C:photo.jpg", false, false},
      {"Trips/Rome", false, false},
      {".", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsAbsolute(c.path), windows ? c.onWindows : c.onLinux) << c.path;
  }
}

// Names that differ only by case: one file on Windows, two on Linux. Either
// way nothing is replaced by a no-replace rename or a new file.
TEST(CaseOnlyNames, AreOneNameOnWindowsAndTwoOnLinux) {
  const bool oneName = std::string_view(kOS) == "windows";
  cvn::testing::TempDir dir;
  ASSERT_TRUE(WriteFile(dir / "Photo.JPG", "first"));
  EXPECT_EQ(bool(Stat(dir / "photo.jpg")), oneName);
  auto made = CreateNew(dir / "PHOTO.jpg");
  EXPECT_EQ(!made, oneName);
  if (!made) {
    EXPECT_TRUE(Is(made.error(), ErrExists)) << made.error().Text();
  }
  ASSERT_TRUE(WriteFile(dir / "other.jpg", "second"));
  auto renamed = RenameNoReplace(dir / "other.jpg", dir / "photo.JPG");
  if (oneName) {
    ASSERT_FALSE(renamed);
    EXPECT_TRUE(Is(renamed.error(), ErrExists)) << renamed.error().Text();
  }
  EXPECT_EQ(ReadFile(dir / "Photo.JPG").value_or(""), "first");
}

// Windows: a file another program opened without sharing cannot be opened,
// and the failure is "in use", not a missing or forbidden file.
TEST(HeldFiles, AFileHeldWithoutSharingIsInUse) {
#ifndef _WIN32
  GTEST_SKIP() << "Linux has no share modes: another program's open never blocks ours";
#else
  cvn::testing::TempDir dir;
  ASSERT_TRUE(WriteFile(dir / "held.jpg", "pixels"));
  HANDLE held = CreateFileW(win::SysPath(dir / "held.jpg").c_str(), GENERIC_READ, 0, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  auto opened = OpenRead(dir / "held.jpg");
  auto removed = Remove(dir / "held.jpg");
  auto renamed = Rename(dir / "held.jpg", dir / "moved.jpg");
  CloseHandle(held);
  for (const auto* failed : {&opened.error(), &removed.error(), &renamed.error()}) {
    EXPECT_TRUE(Is(*failed, ErrInUse)) << failed->Text();
  }
  EXPECT_TRUE(OpenRead(dir / "held.jpg"));
#endif
}

// The hidden mark: set on Windows, where the leading "." hides nothing;
// elsewhere nothing changes.
TEST(Hide, MarksTheFileOnWindowsAndLeavesItReadable) {
  cvn::testing::TempDir dir;
  ASSERT_TRUE(WriteFile(dir / ".cvn.json", "{}"));
  ASSERT_TRUE(Mkdir(dir / ".cvn"));
  ASSERT_TRUE(Hide(dir / ".cvn.json"));
  ASSERT_TRUE(Hide(dir / ".cvn"));
  EXPECT_EQ(ReadFile(dir / ".cvn.json").value_or(""), "{}");
  // A hidden file is still written over in place.
  ASSERT_TRUE(WriteFile(dir / ".cvn.json", "{\"v\":2}"));
  EXPECT_EQ(ReadFile(dir / ".cvn.json").value_or(""), "{\"v\":2}");
#ifdef _WIN32
  for (const char* name : {".cvn.json", ".cvn"}) {
    DWORD attrs = GetFileAttributesW(win::SysPath(dir / name).c_str());
    EXPECT_NE(attrs & FILE_ATTRIBUTE_HIDDEN, 0u) << name;
  }
  EXPECT_FALSE(Hide(dir / "missing"));
#endif
}

}  // namespace
}  // namespace cvn::platform
