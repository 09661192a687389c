// TRY(expr): evaluates a Result or Status; on failure returns the error from
// the enclosing function, otherwise yields the value (nothing for Status).
#pragma once

#include <utility>

#include "base/error.h"

#define CVN_TRY_CONCAT_(a, b) a##b
#define CVN_TRY_NAME_(n) CVN_TRY_CONCAT_(cvn_try_, n)

#define TRY(expr) CVN_TRY_IMPL_(CVN_TRY_NAME_(__COUNTER__), expr)
#define CVN_TRY_IMPL_(tmp, expr)                                      \
  ({                                                                  \
    auto tmp = (expr);                                                \
    if (!tmp.has_value()) return ::cvn::Fail(std::move(tmp).error()); \
    *std::move(tmp);                                                  \
  })

// TRY_WRAP(expr, context): as TRY, with the error wrapped as "context: cause".
#define TRY_WRAP(expr, context) CVN_TRY_WRAP_IMPL_(CVN_TRY_NAME_(__COUNTER__), expr, context)
#define CVN_TRY_WRAP_IMPL_(tmp, expr, context)                                    \
  ({                                                                              \
    auto tmp = (expr);                                                            \
    if (!tmp.has_value()) return ::cvn::Wrapf((context), std::move(tmp).error()); \
    *std::move(tmp);                                                              \
  })
