// SPDX-License-Identifier: LicenseRef-proprietary
// Failures as values. An Error carries its text, an optional cause and an
// identity: the address of a static Sentinel, a system error number, or both.
// Is() answers identity questions through every wrapping.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace cvn {

// A named kind of failure. Identity is the object's address, never its text.
struct Sentinel {
  std::string_view Text;
};

// The standard kinds that callers branch on.
inline constexpr Sentinel ErrNotFound{"file does not exist"};
inline constexpr Sentinel ErrExists{"file already exists"};
inline constexpr Sentinel ErrPermission{"permission denied"};
inline constexpr Sentinel ErrDiskFull{"no space left on device"};
inline constexpr Sentinel ErrExhausted{"resources exhausted"};
inline constexpr Sentinel ErrInUse{"file in use"};
inline constexpr Sentinel ErrInvalid{"invalid argument"};
inline constexpr Sentinel ErrNotDir{"not a directory"};
inline constexpr Sentinel ErrIsDir{"is a directory"};
inline constexpr Sentinel ErrUnsupported{"operation not supported"};

class Error {
 public:
  // A plain error with this text and no identity.
  explicit Error(std::string text) : text_(std::move(text)) {}
  // The sentinel itself: its text, its identity.
  Error(const Sentinel& kind) : text_(kind.Text), kind_(&kind) {}  // NOLINT: implicit by design
  // A sentinel identity with a text of its own.
  Error(const Sentinel& kind, std::string text) : text_(std::move(text)), kind_(&kind) {}

  // "context: cause text", keeping the cause reachable for Is().
  static Error Wrap(std::string_view context, Error cause);
  // The cause's own text under another identity as well: a mark that
  // classifies a failure without changing what it says.
  static Error Mark(const Sentinel& kind, Error cause);
  // A system error number with the identity that the errno table gives it.
  static Error FromErrno(int number);
  // The same with a text of the caller's, where the C library has none for the number.
  static Error FromErrno(int number, std::string text);

  const std::string& Text() const { return text_; }
  const Sentinel* Kind() const { return kind_; }
  int Sys() const { return sys_; }
  const Error* Cause() const { return cause_.get(); }
  // The system error number of this error or the first cause that has one; 0 when none.
  int SysErrno() const;

 private:
  std::string text_;
  const Sentinel* kind_ = nullptr;
  int sys_ = 0;
  std::shared_ptr<const Error> cause_;
};

// Whether err or any of its causes has this identity.
bool Is(const Error& err, const Sentinel& kind);
// Whether err or any of its causes carries this system error number.
bool IsErrno(const Error& err, int number);

// A value or the failure that took its place. [[nodiscard]]: a failure
// dropped without a look is a bug; "(void)" says the drop is meant.
template <typename T>
class [[nodiscard]] Result : public std::expected<T, Error> {
  using Base = std::expected<T, Error>;

 public:
  using Base::Base;
  using Base::operator=;
  Result() = default;
};
using Status = Result<void>;

inline std::unexpected<Error> Fail(Error err) {
  return std::unexpected<Error>(std::move(err));
}
inline std::unexpected<Error> Fail(std::string text) {
  return Fail(Error(std::move(text)));
}
inline std::unexpected<Error> Fail(const Sentinel& kind) {
  return Fail(Error(kind));
}
// "context: cause" as a failure value.
inline std::unexpected<Error> Wrapf(std::string_view context, Error cause) {
  return Fail(Error::Wrap(context, std::move(cause)));
}

}  // namespace cvn
