// SPDX-License-Identifier: LicenseRef-proprietary
// Identifiers and time stamps shared by both sides.
#pragma once

#include <chrono>
#include <string>

namespace cvn::protocol {

// A random version-4 UUID in its lower-case 36-character form. Ends the
// process when the system's random source fails: no identifier is ever made
// from weaker randomness.
std::string NewID();

using Clock = std::chrono::system_clock;
// UTC in RFC 3339 with exactly three fractional digits, e.g. 2025-03-01T09:30:00.000Z.
std::string StampOf(Clock::time_point t);
std::string Now();
// Whether stamp a is strictly later than stamp b (see the rules for empty
// and unreadable stamps in the implementation).
bool Later(const std::string& a, const std::string& b);
// Parses RFC 3339 with optional fractional seconds of any precision and a
// zone ("Z" or ±hh:mm) into nanoseconds since the Unix epoch.
bool ParseStamp(const std::string& text, int64_t& unixNanos);

}  // namespace cvn::protocol
