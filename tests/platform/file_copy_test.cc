#include <gtest/gtest.h>

#include <random>

#include "base/io.h"
#include "platform/platform.h"
#include "testing/temp_dir.h"

namespace cvn::platform {
namespace {

std::string randomBytes(size_t n) {
  std::mt19937 gen(7);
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

}  // namespace
}  // namespace cvn::platform
