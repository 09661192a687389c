// SPDX-License-Identifier: LicenseRef-proprietary
// The fake device's shell: only "mv -fT", "rm -rf" and "echo", joined by
// "&&", on single-quoted paths under /sdcard; anything else is not found.
#pragma once

#include <string>

namespace cvn::fakeadbd {

// Runs one shell command line; returns what the phone's shell would print.
std::string RunShell(const std::string& root, const std::string& line);
// A phone path under /sdcard as a path under root; false for anything else.
bool MapPath(const std::string& root, const std::string& phone, std::string& local);

}  // namespace cvn::fakeadbd
