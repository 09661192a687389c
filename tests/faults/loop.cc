// SPDX-License-Identifier: LicenseRef-proprietary
#include "loop.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <utility>

#include "platform/platform.h"
#include "world.h"

namespace cvn::faultloop {

namespace {

// The names here become part of Case::Name, which CVN_FAULTS_ONLY is matched against. Each number
// ErrnosOf gives has its name; one added there but not here shows as a bare decimal.
std::string errnoName(int number) {
  switch (number) {
    case ENOSPC:
      return "ENOSPC";
    case EIO:
      return "EIO";
    case EACCES:
      return "EACCES";
    case EDQUOT:
      return "EDQUOT";
    case EBUSY:
      return "EBUSY";
    case EWOULDBLOCK:
      return "EWOULDBLOCK";
    default:
      return std::to_string(number);
  }
}

// Unset and empty both give the fallback. Text that does not begin with a number makes std::stoi
// throw.
int envNumber(const char* name, int fallback) {
  auto v = platform::Getenv(name);
  return v && !v->empty() ? std::stoi(*v) : fallback;
}

}  // namespace

std::string Case::Name() const {
  std::string name = std::string(platform::faults::Name(Kind)) + " #" + std::to_string(Nth) + " " +
                     errnoName(Errno);
  if (Then)
    name += ", then " + std::string(platform::faults::Name(*Then)) + " " + errnoName(ThenErrno);
  return name;
}

// Called in the case's own process, after its world is copied and opened, so Nth counts from the
// first call of the run under test.
void Case::Arm() const {
  if (Then) {
    platform::faults::ArmThen(Kind, Nth, Errno, *Then, ThenErrno);
  } else {
    platform::faults::Arm(Kind, Nth, Errno);
  }
}

// Order matters: Cases pairs the sampled calls with these numbers in turn. A kind that is counted
// needs at least one number, since Cases takes indexes modulo the list's size.
std::vector<int> ErrnosOf(Call kind) {
  switch (kind) {
    case Call::Open:  // opening to create can meet a full disk too
      return {EACCES, EIO, ENOSPC, EDQUOT, EBUSY};
    case Call::Read:
    case Call::Readdir:
      return {EIO};
    case Call::Write:
    case Call::Fsync:
    case Call::CopyFileRange:
      return {EIO, ENOSPC, EDQUOT};
    case Call::Rename:
      return {EACCES, EBUSY, ENOSPC, EDQUOT};
    case Call::Link:
      return {EACCES, EIO, ENOSPC, EDQUOT};
    case Call::Unlink:
      return {EACCES, EBUSY, EIO};
    case Call::Mkdir:
      return {EACCES, ENOSPC, EDQUOT};
    case Call::Statvfs:
      return {EACCES, EIO};
    case Call::Flock:  // held by another at that moment, or in use the Windows way
      return {EWOULDBLOCK, EBUSY};
  }
  return {};
}

bool Every() {
  return envNumber("CVN_FAULTS_EVERY", 0) != 0;
}

std::vector<Case> Cases(const Counts& counts, int perKind) {
  std::vector<Case> out;
  for (size_t k = 0; k < platform::faults::kCalls; k++) {
    const Call kind = static_cast<Call>(k);
    const int64_t total = counts[kind];
    const auto errnos = ErrnosOf(kind);
    if (total == 0) continue;
    if (Every()) {
      for (int64_t n = 1; n <= total; n++) {
        for (int e : errnos)
          out.push_back(Case{kind, n, e});
      }
      continue;
    }
    // Evenly spread from the first call to the last.
    std::set<int64_t> picked;
    // A small perKind is raised to the number of error numbers, but never past the calls there
    // are. With perKind 8 and 100 opens, want is 8 and the integer division picks calls 1, 15, 29,
    // 43, 57, 71, 85 and 100.
    const int64_t want =
        std::min<int64_t>(total, std::max<int64_t>(perKind, static_cast<int64_t>(errnos.size())));
    for (int64_t i = 0; i < want; i++)
      picked.insert(want == 1 ? 1 : 1 + i * (total - 1) / (want - 1));
    // Each error number at least once: with fewer calls than numbers, a call
    // is failed again with the next number.
    const std::vector<int64_t> ns(picked.begin(), picked.end());
    // Both lists wrap around until the longer one is used up. Two opens with five numbers give #1
    // EACCES, #2 EIO, #1 ENOSPC, #2 EDQUOT, #1 EBUSY.
    for (size_t i = 0; i < std::max(ns.size(), errnos.size()); i++)
      out.push_back(Case{kind, ns[i % ns.size()], errnos[i % errnos.size()]});
  }
  std::vector<Case> full;
  std::set<Call> kinds;
  for (const Case& c : out) {
    // The ENOSPC test stands first so that a kind is marked as seen only by a full-disk case. The
    // pairs go to a list of their own because growing out here would invalidate the loop over it.
    if (c.Errno == ENOSPC && (Every() || kinds.insert(c.Kind).second)) {
      full.push_back(Case{c.Kind, c.Nth, c.Errno, Call::Statvfs, EIO});
    }
  }
  out.insert(out.end(), full.begin(), full.end());
  return out;
}

std::string CountsText(const Counts& counts) {
  std::string out;
  for (size_t k = 0; k < platform::faults::kCalls; k++) {
    if (!out.empty()) out += ", ";
    out += std::string(platform::faults::Name(static_cast<Call>(k))) + " " +
           std::to_string(counts.N[k]);
  }
  return out;
}

// At least one job: with zero, Start would wait forever for a free place among no children.
Runner::Runner(std::chrono::seconds limit)
    : limit_(limit), jobs_(std::max(1, envNumber("CVN_FAULTS_JOBS", 2))) {}

// When an exception leaves the loop early, the children still running are waited for here, and
// their problems are dropped.
Runner::~Runner() {
  (void)Finish();
}

// The body runs in a forked copy of this process: what it changes in memory is lost, and only its
// returned text comes back, through the pipe.
void Runner::Start(const std::string& name, const std::function<std::string()>& body) {
  while (static_cast<int>(running_.size()) >= jobs_)
    reap(false);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  // The child must end in _exit: returning would carry on the parent's loop in a second process,
  // and a normal exit would run the static destructors and exit handlers it inherited.
  if (pid == 0) {
    ::close(fds[0]);
    std::string text;
    try {
      text = body();
    } catch (const std::exception& e) {
      text = std::string("threw: ") + e.what();
    }
    // One write may take only part of a long text, so the rest is sent until all is through or the
    // pipe fails.
    for (size_t at = 0; at < text.size();) {
      ssize_t n = ::write(fds[1], text.data() + at, text.size() - at);
      if (n <= 0) break;
      at += static_cast<size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  runs_++;
  // The parent's write end is closed by now, before any later fork can inherit it, so end of file
  // on this pipe means the child has closed its side.
  running_.push_back(child{pid, fds[0], name, "", std::chrono::steady_clock::now()});
}

// The poll wakes at least every 200 ms, so a silent child is still held to its limit.
void Runner::reap(bool all) {
  while (!running_.empty()) {
    std::vector<pollfd> fds;
    for (const auto& c : running_)
      fds.push_back(pollfd{c.fd, POLLIN, 0});
    ::poll(fds.data(), fds.size(), 200);
    // A wait far beyond the poll's means this process was stopped (a
    // benchmark pausing the machine's other work stops the children too):
    // that time counts toward no case's limit.
    const auto now = std::chrono::steady_clock::now();
    if (now - polled_ > std::chrono::seconds(5)) {
      for (auto& c : running_)
        c.started += now - polled_;
    }
    polled_ = now;
    bool ended = false;
    for (size_t i = 0; i < running_.size();) {
      child& c = running_[i];
      bool gone = false;
      std::string problem;
      // A hangup sets revents too, and the read then returns 0. If poll itself fails, revents stay
      // 0 and no read can block.
      if (fds[i].revents != 0) {
        char buf[4096];
        ssize_t n = ::read(c.fd, buf, sizeof buf);
        if (n > 0) c.text.append(buf, static_cast<size_t>(n));
        gone = n == 0 || (n < 0 && errno != EINTR);
      }
      if (!gone && std::chrono::steady_clock::now() - c.started > limit_) {
        ::kill(c.pid, SIGKILL);
        // Set before the waitpid, so that our own SIGKILL is not reported below as a crash.
        problem = "hung: still running after " + std::to_string(limit_.count()) + " s\n";
        gone = true;
      }
      if (!gone) {
        i++;
        continue;
      }
      const double secs =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - c.started).count();
      if (secs > slowest_.second) slowest_ = {c.name, secs};
      int status = 0;
      ::waitpid(c.pid, &status, 0);
      ::close(c.fd);
      if (WIFSIGNALED(status) && problem.empty()) {
        problem = std::string("crashed: ") + strsignal(WTERMSIG(status)) + "\n";
      }
      problem += c.text;
      if (!problem.empty()) problems_.emplace_back(c.name, problem);
      running_.erase(running_.begin() + static_cast<std::ptrdiff_t>(i));
      // fds and running_ are matched by index, so both lose the same entry, and i stays put
      // because the next child moves into its place.
      fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(i));
      ended = true;
    }
    if (ended && !all) return;
  }
}

std::vector<std::pair<std::string, std::string>> Runner::Finish() {
  reap(true);
  // Leaves the list empty, so a second Finish, as from the destructor, returns nothing.
  return std::exchange(problems_, {});
}

void RunLoop(const Counts& counts, int perKind, std::chrono::seconds limit, const std::string& work,
             const std::function<std::string(const Case&, const std::string& root)>& one) {
  const auto cases = Cases(counts, perKind);
  const std::string only = platform::Getenv("CVN_FAULTS_ONLY").value_or("");
  const std::string keep = platform::Getenv("CVN_FAULTS_KEEP").value_or("");
  const auto started = std::chrono::steady_clock::now();
  // Said before the runs too: a long loop stopped on the way has its size told.
  std::printf("calls of one clean run: %s\n%zu cases\n", CountsText(counts).c_str(), cases.size());
  std::fflush(stdout);
  Runner runner(limit);
  for (size_t i = 0; i < cases.size(); i++) {
    const Case c = cases[i];
    if (!only.empty() && c.Name().find(only) == std::string::npos) continue;
    // Numbered by place in the full list, so a case has the same folder with or without
    // CVN_FAULTS_ONLY.
    const std::string root = work + "/case" + std::to_string(i);
    runner.Start(c.Name(), [&one, c, root, keep] {
      std::string problems = one(c, root);
      if (problems.empty()) {
        (void)platform::RemoveAll(root);
      } else if (!keep.empty()) {
        // For example, "write #3 ENOSPC" gives a folder named "write__3_ENOSPC".
        std::string kept = keep + "/" + c.Name();
        for (char& ch : kept)
          ch = ch == ' ' || ch == '#' ? '_' : ch;
        CopyTree(root, kept);
        problems += "kept in " + kept + "\n";
      }
      return problems;
    });
  }
  const auto problems = runner.Finish();
  const auto secs =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
  std::printf("%d runs%s, %zu with problems, %lld s (slowest: %s, %.1f s)\n", runner.Runs(),
              Every() ? " (every call)" : "", problems.size(), static_cast<long long>(secs.count()),
              runner.Slowest().first.c_str(), runner.Slowest().second);
  ::testing::Test::RecordProperty("runs", runner.Runs());
  // Failures are added here in the parent, since one recorded in a child would be lost with that
  // process.
  for (const auto& [name, text] : problems)
    ADD_FAILURE() << name << "\n" << text;
}

}  // namespace cvn::faultloop
