// SPDX-License-Identifier: LicenseRef-proprietary
// Failing file-system calls on purpose, for tests: the n-th call of one kind,
// counted across the process, fails with a chosen system error number.
//
// Compiled in only when the build sets CVN_FAULTS (the debug and sanitizer
// builds do, a release build never does). Even there only a test's own code
// arms it: no flag, setting or environment variable reaches it. Off, each
// call pays one relaxed atomic load and a branch that is never taken.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#ifdef CVN_FAULTS
#include <atomic>
#endif

namespace cvn::platform::faults {

// The kinds of calls counted. Each names the family of system calls it
// stands for: Open also counts openat, openat2 and opendir; Read pread;
// Fsync syncfs; Rename renameat2; Link linkat; Unlink unlinkat and rmdir.
enum class Call : uint8_t {
  Open,
  Read,
  Write,
  Fsync,
  Rename,
  Link,
  Unlink,
  Mkdir,
  Readdir,
  Statvfs,
  Flock,
  CopyFileRange,
};
inline constexpr size_t kCalls = 12;

// "open", "read", … "copy_file_range".
std::string_view Name(Call kind);

struct Counts {
  std::array<int64_t, kCalls> N{};
  int64_t operator[](Call kind) const { return N[static_cast<size_t>(kind)]; }
};

// The call that was made to fail.
struct Struck {
  Call Kind = Call::Open;
  int64_t Nth = 0;
  int Errno = 0;
  std::string Path;  // the path the call was given ("" where it had none)
};

#ifdef CVN_FAULTS

// Counts every kind from zero and fails nothing.
void Count();
// Counts every kind from zero and fails the nth call (from 1) of kind once, with number.
void Arm(Call kind, int64_t nth, int number);
// As Arm, and once that call has failed, also the first call of then after
// it, with thenNumber: for a failure whose handling makes a call of its own
// (a full disk is answered with the free space left).
void ArmThen(Call kind, int64_t nth, int number, Call then, int thenNumber);
// Counts every kind from zero and fails, once, the nth call of kind (from 1)
// among those whose path holds part: for a test that aims at one file.
void ArmAt(Call kind, const std::string& part, int number, int64_t nth = 1);
// Stops counting and failing; gives what was counted since Count or Arm.
Counts Stop();
// The call that failed since the last Count or Arm, if one did.
std::optional<Struck> Fired();

// While one lives, the calls of its thread are neither counted nor failed:
// for the test's own helpers (a simulated phone) that share the process.
class Exempt {
 public:
  Exempt();
  ~Exempt();
  Exempt(const Exempt&) = delete;
  Exempt& operator=(const Exempt&) = delete;
};

namespace detail {
extern std::atomic<bool> on;
// The slow path: counts the call and says whether it fails (errno then set).
bool strike(Call kind, const char* path);
}  // namespace detail

// Whether this call fails by request; errno is set when it does.
inline bool Strike(Call kind, const char* path) {
  if (detail::on.load(std::memory_order_relaxed)) [[unlikely]] {
    return detail::strike(kind, path);
  }
  return false;
}

#else

constexpr bool Strike(Call, const char*) {
  return false;
}

#endif

}  // namespace cvn::platform::faults
