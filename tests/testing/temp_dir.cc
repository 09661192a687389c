// SPDX-License-Identifier: LicenseRef-proprietary
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include "base/path.h"
#include "platform/platform.h"

namespace cvn::testing {

TempDir::TempDir() {
  // TEMP: where Windows keeps the user's temporary files.
  std::string base = platform::Getenv("TMPDIR").value_or(platform::Getenv("TEMP").value_or("/tmp"));
  // In the form the program itself gives an absolute path (on Windows, "C:/..."),
  // so a path a command prints back reads as the test wrote it.
  base = platform::Absolute(base).value_or(base);
  auto made = platform::MakeTempDir(base, "cvn-test-");
  if (!made) ADD_FAILURE() << made.error().Text();
  path_ = made.value_or(base + "/cvn-test-missing");
}

TempDir::~TempDir() {
  (void)platform::RemoveAll(path_);
}

std::string TempDir::Write(const std::string& rel, const std::string& content) const {
  std::string full = *this / rel;
  EXPECT_TRUE(platform::MkdirAll(path::Dir(full)));
  EXPECT_TRUE(platform::WriteFile(full, content));
  return full;
}

std::string TempDir::Read(const std::string& rel) const {
  auto text = platform::ReadFile(*this / rel);
  EXPECT_TRUE(text) << text.error().Text();
  return text.value_or("");
}

bool TempDir::Has(const std::string& rel) const {
  return bool(platform::Lstat(*this / rel));
}

}  // namespace cvn::testing
