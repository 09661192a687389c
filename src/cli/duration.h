// SPDX-License-Identifier: LicenseRef-proprietary
// Durations written as Go writes them: "300ms", "1.5h", "2h45m", "-1m30s".
#pragma once

#include <chrono>
#include <string>

#include "base/error.h"

namespace cvn::cli {

// Decimal numbers, each with an optional fraction and a unit (ns, us, µs, ms,
// s, m, h). Errors read like Go's: time: invalid duration "x".
Result<std::chrono::nanoseconds> ParseDuration(const std::string& text);

}  // namespace cvn::cli
