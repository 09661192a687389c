#include "testing/temp_dir.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "base/path.h"
#include "platform/platform.h"

namespace cvn::testing {

TempDir::TempDir() {
  std::string base = platform::Getenv("TMPDIR").value_or("/tmp");
  std::string templ = base + "/cvn-test-XXXXXX";
  if (::mkdtemp(templ.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp failed";
  }
  path_ = templ;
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
