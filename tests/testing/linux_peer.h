// SPDX-License-Identifier: LicenseRef-proprietary
// Linux programs for a Windows test under wine: the real adb server, the fake
// devices and the simulator's Browser mode run natively beside the program
// under test, which reaches them on 127.0.0.1. Wine starts a Linux program
// given to CreateProcess but neither waits for it nor learns its exit, so
// each runs inside /bin/sh, which leaves its output, its process id and its
// exit code in files that the test reads.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "testing/temp_dir.h"

namespace cvn::testing {

// The Linux path of a path of ours (wine's own mapping); empty when this is
// not wine.
std::string UnixPath(const std::string& path);

// Why the Linux programs named cannot run here ("" when they can): not under
// wine, or one of them missing.
std::string LinuxPeersMissing(const std::vector<std::string>& programs);

// The Linux tools of the native build, as CMake was told (CVN_LINUX_BUILD).
std::string LinuxFakeadbd();
std::string LinuxPhonesim();
std::string LinuxAdb();

// Runs argv (a Linux program and its arguments) with env ("NAME=value") to
// its end; its exit code (-1 when it outlived limit), its output in *output.
int RunLinux(const std::vector<std::string>& argv, const std::vector<std::string>& env,
             std::chrono::milliseconds limit, std::string* output = nullptr);

// A Linux program left running; killed (SIGTERM, then waited for) at the end.
class LinuxProgram {
 public:
  static std::unique_ptr<LinuxProgram> Start(const std::vector<std::string>& argv,
                                             const std::vector<std::string>& env = {});
  ~LinuxProgram();
  LinuxProgram(const LinuxProgram&) = delete;
  LinuxProgram& operator=(const LinuxProgram&) = delete;

  // What it printed so far (standard output and error together).
  std::string Output() const;
  // Waits until its output holds text; the output then, or "" after limit.
  std::string WaitFor(const std::string& text, std::chrono::milliseconds limit) const;

 private:
  LinuxProgram() = default;
  TempDir dir_;  // its output and process id
  std::string pid_;
};

}  // namespace cvn::testing

// Skips the test, with the reason on one line, when the Linux programs it
// needs cannot run here.
#define CVN_NEED_LINUX_PEERS(...)                                            \
  do {                                                                       \
    std::string missing_ = ::cvn::testing::LinuxPeersMissing({__VA_ARGS__}); \
    if (!missing_.empty()) GTEST_SKIP() << missing_;                         \
  } while (0)
