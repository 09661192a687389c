// SPDX-License-Identifier: LicenseRef-proprietary
// What the tests need of the system beyond the platform layer: symbolic
// links and the environment, on Linux and on Windows alike.
#pragma once

#include <string>

namespace cvn::testing {

// Makes link a symbolic link to target (a folder link when target is a
// folder); false when the system refuses.
bool Symlink(const std::string& target, const std::string& link);
// Whether this system makes symbolic links: wine's CreateSymbolicLinkW
// reports success and makes nothing.
bool SymlinksWork();
void SetEnv(const std::string& name, const std::string& value);
void UnsetEnv(const std::string& name);

}  // namespace cvn::testing

// Makes a symbolic link for a test, or skips the test where the system makes none.
#define CVN_SYMLINK(target, link)                                                               \
  do {                                                                                          \
    if (!::cvn::testing::SymlinksWork()) GTEST_SKIP() << "this system makes no symbolic links"; \
    ASSERT_TRUE(::cvn::testing::Symlink(target, link));                                         \
  } while (0)
