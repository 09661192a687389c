// SPDX-License-Identifier: LicenseRef-proprietary
// The fault loop: which calls to fail, and each run in a process of its own,
// so that a crash or a hang is one case's finding and the loop goes on.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/faults.h"

namespace cvn::faultloop {

using platform::faults::Call;
using platform::faults::Counts;

// One run: the nth call of kind fails with the system error number errnum;
// with Then, the first call of that kind after it fails too, with ThenErrno.
struct Case {
  Call Kind;
  int64_t Nth;
  int Errno;
  std::optional<Call> Then = std::nullopt;
  int ThenErrno = 0;
  std::string Name() const;  // "write #3 ENOSPC", "write #3 ENOSPC, then statvfs EIO"
  void Arm() const;          // arms the calls for this run
};

// The error numbers each kind of call can give.
std::vector<int> ErrnosOf(Call kind);

// The cases for the calls counted in a clean run. Every call with every error
// number when CVN_FAULTS_EVERY is set (tests/faults_long); otherwise a sample
// of at most perKind calls of each kind, the first and the last among them,
// each error number of the kind at least once. A full disk is answered with
// the free space left, a question a clean run never asks: each full-disk case
// (the first of each kind in the sample) comes again with that question failing.
std::vector<Case> Cases(const Counts& counts, int perKind);
bool Every();

// "open 12, read 30, …" for the report.
std::string CountsText(const Counts& counts);

// Runs bodies in child processes, CVN_FAULTS_JOBS at once (default 2). A
// body returns its problems as text, empty when there are none. A child that
// dies by a signal or outlives limit is a problem of its case.
class Runner {
 public:
  explicit Runner(std::chrono::seconds limit);
  ~Runner();
  void Start(const std::string& name, const std::function<std::string()>& body);
  // Waits for every child; the problems by case, in the order they ended.
  std::vector<std::pair<std::string, std::string>> Finish();
  int Runs() const { return runs_; }
  // The longest run so far: its case and seconds.
  std::pair<std::string, double> Slowest() const { return slowest_; }

 private:
  struct child {
    int pid;
    int fd;
    std::string name;
    std::string text;
    std::chrono::steady_clock::time_point started;
  };
  // Reads from the children until one ends (or all, when all is set).
  void reap(bool all);

  std::chrono::seconds limit_;
  int jobs_;
  int runs_ = 0;
  std::vector<child> running_;
  std::vector<std::pair<std::string, std::string>> problems_;
  std::pair<std::string, double> slowest_{"", 0};
  std::chrono::steady_clock::time_point polled_ = std::chrono::steady_clock::now();
};

// The whole loop: each case of the counted calls (CVN_FAULTS_ONLY keeps
// those whose name holds its text) run by one in a child process, in a fresh
// folder under work; the figures printed, each problem a test failure. A
// case's folder goes when it passed; CVN_FAULTS_KEEP names a folder to copy
// the others to.
void RunLoop(const Counts& counts, int perKind, std::chrono::seconds limit, const std::string& work,
             const std::function<std::string(const Case&, const std::string& root)>& one);

}  // namespace cvn::faultloop
