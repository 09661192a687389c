// SPDX-License-Identifier: LicenseRef-proprietary
#include "base/error.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "base/try.h"

namespace cvn {
namespace {

// Checks the error type and the TRY macros: wrapping puts context in front of the text while the
// sentinel underneath can still be found, system error numbers resolve to sentinels, and a failed
// call ends its caller at once. The small functions after the first two tests exist to give the
// last test chains of calls that can fail part way. ErrTest is the sentinel that the wrap test and
// those chains look for.
inline constexpr Sentinel ErrTest{"test failure"};

TEST(Error, WrapBuildsTextAndKeepsIdentity) {
  Error inner(ErrTest);
  Error outer = Error::Wrap("open /a/b", Error::Wrap("read c", inner));
  EXPECT_EQ(outer.Text(), "open /a/b: read c: test failure");
  EXPECT_TRUE(Is(outer, ErrTest));
  EXPECT_FALSE(Is(outer, ErrNotFound));
  // Identity is the object, not the text.
  EXPECT_FALSE(Is(Error("test failure"), ErrTest));
}

TEST(Error, SystemNumbersMapToKinds) {
  struct Case {
    int number;
    const Sentinel* kind;
  };
  const Case cases[] = {
      {ENOENT, &ErrNotFound},  {EEXIST, &ErrExists},    {EACCES, &ErrPermission},
      {EPERM, &ErrPermission}, {ENOSPC, &ErrDiskFull},
#ifdef EDQUOT  // Windows' C library has no quota number
      {EDQUOT, &ErrDiskFull},
#endif
      {ENOMEM, &ErrExhausted}, {EMFILE, &ErrExhausted}, {EBUSY, &ErrInUse},
      {ETXTBSY, &ErrInUse},    {ENOTDIR, &ErrNotDir},   {EISDIR, &ErrIsDir},
  };
  for (const auto& c : cases) {
    // Wrapped before it is checked, so both the kind and the number must be found through the
    // added context.
    Error e = Error::Wrap("open x", Error::FromErrno(c.number));
    EXPECT_TRUE(Is(e, *c.kind)) << c.number;
    EXPECT_TRUE(IsErrno(e, c.number)) << c.number;
    EXPECT_EQ(e.SysErrno(), c.number);
  }
  // A full disk is never mistaken for other exhaustion.
  EXPECT_FALSE(Is(Error::FromErrno(ENOSPC), ErrExhausted));
  EXPECT_FALSE(Is(Error::FromErrno(ENOMEM), ErrDiskFull));
  EXPECT_EQ(Error::FromErrno(ENOENT).Text(), "no such file or directory");
}

Result<int> half(int n) {
  if (n % 2 != 0) return Fail(ErrTest);
  return n / 2;
}

Result<int> quarter(int n) {
  // With 8 the halves are 4 and 2. With 6 the first half is 3, which is odd, so the second call
  // fails and its text gains the prefix "halve 3: ".
  int h = TRY(half(n));
  int q = TRY_WRAP(half(h), "halve " + std::to_string(h));
  return q;
}

Status nothing(bool ok) {
  if (!ok) return Fail("no");
  return {};
}

Status both(bool a, bool b) {
  // A failure here returns before b is looked at.
  TRY(nothing(a));
  TRY(nothing(b));
  return {};
}

TEST(Error, TryPropagatesInOneLine) {
  EXPECT_EQ(quarter(8).value(), 2);
  auto odd = quarter(6);
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error().Text(), "halve 3: test failure");
  EXPECT_TRUE(Is(odd.error(), ErrTest));
  EXPECT_TRUE(both(true, true));
  EXPECT_EQ(both(true, false).error().Text(), "no");
}

}  // namespace
}  // namespace cvn
