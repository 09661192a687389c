// SPDX-License-Identifier: LicenseRef-proprietary
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#endif

#include <random>

#include "base/io.h"
#include "platform/platform.h"
#include "testing/temp_dir.h"

namespace cvn::platform {
namespace {

std::string randomBytes(size_t n, unsigned seed = 7) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s)
    c = static_cast<char>(gen());
  return s;
}

// Copy from a file into a file goes through the kernel; from anything else,
// or whatever the kernel leaves, through memory. Either way the same bytes.
TEST(FileCopy, FileToFileAndOtherSourcesGiveTheSameBytes) {
  struct Case {
    const char* name;
    size_t size;
    size_t readFirst;  // bytes the source was read before the copy
    bool fromFile;
  };
  const Case cases[] = {
      {"empty file", 0, 0, true},
      {"small file", 4096, 0, true},
      {"larger than the copy buffer", (1 << 20) * 3 / 2 + 7, 0, true},
      {"a source read part of the way", 10000, 100, true},
      {"a reader that is not a file", 10000, 0, false},
  };
  cvn::testing::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = randomBytes(c.size);
    ASSERT_TRUE(WriteFile(dir / "source", bytes));
    auto out = CreateFile(dir / "target").value();
    int64_t copied = 0;
    if (c.fromFile) {
      auto in = OpenRead(dir / "source").value();
      std::string skipped(c.readFirst, '\0');
      ASSERT_EQ(in->Read(skipped).value(), c.readFirst);
      auto n = Copy(*out, *in);
      ASSERT_TRUE(n);
      copied = *n;
    } else {
      StringReader in(bytes);
      auto n = Copy(*out, in);
      ASSERT_TRUE(n);
      copied = *n;
    }
    ASSERT_TRUE(out->Close());
    EXPECT_EQ(copied, static_cast<int64_t>(c.size - c.readFirst));
    EXPECT_EQ(ReadFile(dir / "target").value(), bytes.substr(c.readFirst));
  }
}

// Large writes reach a file through a pipe, smaller ones and files that
// refuse the pipe through write(2): the same bytes either way, and a
// failure reported as the write's.
TEST(FileWrite, EveryWayGivesTheSameBytes) {
  struct Case {
    const char* name;
    Result<std::unique_ptr<File>> (*open)(const std::string&, mode_t);
  };
  const Case cases[] = {
      {"a new file", CreateFile},
      {"a file opened for appending, which refuses the pipe", OpenAppend},
      {"a file opened at its end", OpenAtEnd},
  };
  // Small, just under and at the size that takes the pipe, more than the
  // pipe holds at once, and an odd size after a small write.
  const size_t sizes[] = {0, 10, (256 << 10) - 1, 256 << 10, (3 << 20) + 5, 1};
  cvn::testing::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / "out";
    // What the file held before: kept by the openers that do not truncate.
    const std::string before = "kept";
    ASSERT_TRUE(WriteFile(path, before));
    auto f = c.open(path, 0644);
    ASSERT_TRUE(f) << f.error().Text();
    std::string want = c.open == CreateFile ? "" : before;
    unsigned seed = 1;
    for (size_t size : sizes) {
      std::string bytes = randomBytes(size, seed++);
      ASSERT_TRUE((*f)->Write(bytes));
      want += bytes;
      // The caller's buffer changes once the write is back: the file must not.
      bytes.assign(bytes.size(), 'x');
    }
    ASSERT_TRUE((*f)->Close());
    auto got = ReadFile(path);
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(got->size(), want.size());
    EXPECT_TRUE(*got == want);
  }
}

TEST(FileWrite, AFailureIsTheWritesWhicheverWayItWent) {
#ifdef _WIN32
  GTEST_SKIP() << "no /dev/full on Windows";
#else
  for (size_t size : {size_t{100}, size_t{2} << 20}) {
    SCOPED_TRACE(size);
    const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    File full(fd, "/dev/full");
    auto ok = full.Write(std::string(size, 'a'));
    ASSERT_FALSE(ok);
    EXPECT_EQ(ok.error().Text(), "write /dev/full: no space left on device");
  }
#endif
}

}  // namespace
}  // namespace cvn::platform
