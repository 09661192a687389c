// SPDX-License-Identifier: LicenseRef-proprietary
// TRY(expr): evaluates a Result or Status; on failure returns the error from
// the enclosing function, otherwise yields the value (nothing for Status).
#pragma once

#include <utility>

#include "base/error.h"

// NOLINTBEGIN(bugprone-macro-parentheses): tmp names a fresh variable, not an expression.
#define CVN_TRY_CONCAT(a, b) a##b
#define CVN_TRY_NAME(n) CVN_TRY_CONCAT(cvn_try_, n)

#define TRY(expr) CVN_TRY_IMPL(CVN_TRY_NAME(__COUNTER__), expr)
#define CVN_TRY_IMPL(tmp, expr)                                       \
  ({                                                                  \
    auto tmp = (expr);                                                \
    if (!tmp.has_value()) return ::cvn::Fail(std::move(tmp).error()); \
    *std::move(tmp);                                                  \
  })

// TRY_WRAP(expr, context): as TRY, with the error wrapped as "context: cause".
#define TRY_WRAP(expr, context) CVN_TRY_WRAP_IMPL(CVN_TRY_NAME(__COUNTER__), expr, context)
#define CVN_TRY_WRAP_IMPL(tmp, expr, context)                                     \
  ({                                                                              \
    auto tmp = (expr);                                                            \
    if (!tmp.has_value()) return ::cvn::Wrapf((context), std::move(tmp).error()); \
    *std::move(tmp);                                                              \
  })
// NOLINTEND(bugprone-macro-parentheses)
