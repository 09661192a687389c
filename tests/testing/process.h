// SPDX-License-Identifier: LicenseRef-proprietary
// Programs a test starts as a user would: their own processes, their output
// kept, killed at once when the test says so.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace cvn::testing {

class Child {
 public:
  // Starts program with args; env ("NAME=value") is added to this process's
  // environment. Standard output and error go to the file at output ("" for nowhere).
  static std::unique_ptr<Child> Start(const std::string& program,
                                      const std::vector<std::string>& args,
                                      const std::vector<std::string>& env = {},
                                      const std::string& output = "");
  ~Child();  // kills the program when it still runs
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // The exit code once the program ended within limit; nothing while it runs.
  std::optional<int> Wait(std::chrono::milliseconds limit);
  // Ends the program at once (SIGKILL, TerminateProcess) and waits for it.
  void Kill();

  struct native;

 private:
  explicit Child(std::unique_ptr<native> n);
  std::unique_ptr<native> n_;
  std::optional<int> code_;
};

// Runs program to its end (at most limit, then killed: -1); its exit code, and
// its output in *output when given.
int Run(const std::string& program, const std::vector<std::string>& args,
        const std::vector<std::string>& env, std::chrono::milliseconds limit,
        std::string* output = nullptr);

}  // namespace cvn::testing
