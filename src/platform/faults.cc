// SPDX-License-Identifier: LicenseRef-proprietary
#include "platform/faults.h"

#include <cerrno>
#include <mutex>

namespace cvn::platform::faults {

std::string_view Name(Call kind) {
  // Indexed by the enumerator's value, so the order must follow Call. A kind added without its
  // name would give an empty string.
  static constexpr std::array<std::string_view, kCalls> kNames = {
      "open",   "read",  "write",   "fsync",   "rename", "link",
      "unlink", "mkdir", "readdir", "statvfs", "flock",  "copy_file_range"};
  return kNames[static_cast<size_t>(kind)];
}

std::atomic<bool> detail::on{false};

namespace {

struct plan {
  std::mutex mu;
  Counts counts;
  // The call to fail: the Nth of its kind, or with a Path, the Nth of those
  // whose path holds it (counted in matched).
  std::optional<Struck> armed;
  int64_t matched = 0;
  std::optional<Struck> fired;
  // Armed once the first has fired: the next call of its kind fails too.
  std::optional<Struck> then;
};

plan& state() {
  static plan p;
  return p;
}

// A count and not a flag, so that nested Exempt objects on one thread end correctly.
thread_local int exempt = 0;

void start(std::optional<Struck> armed, std::optional<Struck> then = std::nullopt) {
  plan& p = state();
  std::lock_guard lock(p.mu);
  p.counts = Counts{};
  p.armed = std::move(armed);
  p.matched = 0;
  p.fired.reset();
  p.then = std::move(then);
  // Set last and under the lock: a thread that sees it and then takes the lock finds the new plan
  // complete.
  detail::on.store(true);
}

}  // namespace

void ArmAt(Call kind, const std::string& part, int number, int64_t nth) {
  start(Struck{kind, nth, number, part});
}

void Count() {
  start(std::nullopt);
}

void Arm(Call kind, int64_t nth, int number) {
  start(Struck{kind, nth, number, ""});
}

void ArmThen(Call kind, int64_t nth, int number, Call then, int thenNumber) {
  // The follow-up has Nth 0 because strike takes it at the first call of its kind, without
  // comparing numbers.
  start(Struck{kind, nth, number, ""}, Struck{then, 0, thenNumber, ""});
}

Counts Stop() {
  plan& p = state();
  std::lock_guard lock(p.mu);
  detail::on.store(false);
  p.armed.reset();
  p.then.reset();
  // fired is left alone, so Fired still answers after Stop, until the next start.
  return p.counts;
}

std::optional<Struck> Fired() {
  plan& p = state();
  std::lock_guard lock(p.mu);
  return p.fired;
}

Exempt::Exempt() {
  exempt++;
}

Exempt::~Exempt() {
  exempt--;
}

bool detail::strike(Call kind, const char* path) {
  if (exempt > 0) return false;
  plan& p = state();
  std::lock_guard lock(p.mu);
  // Asked again under the lock, since Stop may have run after the inline check.
  if (!on.load(std::memory_order_relaxed)) return false;
  int64_t n = ++p.counts.N[static_cast<size_t>(kind)];
  if (!p.armed && p.fired && p.then && p.then->Kind == kind) {
    errno = p.then->Errno;
    p.then.reset();
    return true;
  }
  if (!p.armed || p.armed->Kind != kind) return false;
  const std::string_view given = path != nullptr ? path : "";
  // Without a Path the count of the kind decides. With one, matched grows just for paths that hold
  // it: for part "b" and nth 2, writes to a, b, a, b fail at the fourth, and fired records Nth 4.
  if (p.armed->Path.empty()
          ? p.armed->Nth != n
          : given.find(p.armed->Path) == std::string::npos || ++p.matched != p.armed->Nth) {
    return false;
  }
  p.fired = Struck{kind, n, p.armed->Errno, std::string(given)};
  p.armed.reset();
  errno = p.fired->Errno;
  return true;
}

}  // namespace cvn::platform::faults
