// SPDX-License-Identifier: LicenseRef-proprietary
#include "cli/duration.h"

#include <cstdint>
#include <limits>

#include "base/quote.h"

namespace cvn::cli {
namespace {

// Reads a signed duration text into nanoseconds. ParseDuration takes an optional sign, then loops
// over terms of number and unit, looks each unit up in the table and adds the term to an unsigned
// total. The sign is applied once at the end, so -1m30s is minus 90 seconds.
struct Unit {
  std::string_view name;
  uint64_t nanos;
};
// The micro sign and the Greek letter mu look alike but are two code points, so both have a row.
constexpr Unit kUnits[] = {
    {"ns", 1},       {"us", 1000},         {"\u00b5s", 1000},         {"\u03bcs", 1000},
    {"ms", 1000000}, {"s", 1000000000ULL}, {"m", 60ULL * 1000000000}, {"h", 3600ULL * 1000000000},
};

}  // namespace

Result<std::chrono::nanoseconds> ParseDuration(const std::string& text) {
  const std::string quoted = Quote(text);
  auto invalid = [&] { return Fail("time: invalid duration " + quoted); };
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return std::chrono::nanoseconds(0);
  if (s.empty()) return invalid();
  // The size of the lowest int64 value, one more than the highest; the check after the loop
  // refuses it for positive texts.
  constexpr uint64_t kMax = uint64_t{1} << 63;
  uint64_t total = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || (s[0] >= '0' && s[0] <= '9'))) return invalid();
    // The whole part.
    uint64_t whole = 0;
    size_t i = 0;
    bool overflow = false;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      if (whole > (kMax - 9) / 10) overflow = true;
      whole = whole * 10 + static_cast<uint64_t>(s[i] - '0');
      i++;
    }
    if (overflow) return invalid();
    bool hadWhole = i > 0;
    // The fraction, kept to as many digits as fit.
    uint64_t frac = 0, scale = 1;
    bool hadFrac = false;
    if (i < s.size() && s[i] == '.') {
      i++;
      size_t start = i;
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        // At most 18 digits count, which keeps frac and scale within 64 bits; later digits are
        // read and dropped.
        if (scale < 1000000000000000000ULL) {
          frac = frac * 10 + static_cast<uint64_t>(s[i] - '0');
          scale *= 10;
        }
        i++;
      }
      hadFrac = i > start;
    }
    if (!hadWhole && !hadFrac) return invalid();
    s.remove_prefix(i);
    size_t u = 0;
    while (u < s.size() && s[u] != '.' && !(s[u] >= '0' && s[u] <= '9'))
      u++;
    if (u == 0) return Fail("time: missing unit in duration " + quoted);
    std::string_view unitName = s.substr(0, u);
    s.remove_prefix(u);
    const Unit* unit = nullptr;
    for (const auto& candidate : kUnits) {
      if (candidate.name == unitName) unit = &candidate;
    }
    if (unit == nullptr) {
      return Fail("time: unknown unit " + Quote(unitName) + " in duration " + quoted);
    }
    // For h the limit is 2562047, so 2562048h is refused before the product can wrap.
    if (whole > kMax / unit->nanos) return invalid();
    uint64_t value = whole * unit->nanos;
    if (frac > 0) {
      // For 1.5h frac is 5 and scale 10, giving 1800000000000 ns, or 30 minutes; parts of a
      // nanosecond are cut off.
      value += static_cast<uint64_t>(static_cast<long double>(frac) * unit->nanos / scale);
      if (value > kMax) return invalid();
    }
    // Checked before adding: two terms of 2^63 each would wrap the sum to 0.
    if (value > kMax - total) return invalid();
    total += value;
  }
  if (!negative && total > kMax - 1) return invalid();
  // A total of 2^63 has no positive int64 form, so one is taken off before the cast and again
  // after the negation.
  int64_t signedTotal =
      negative && total > 0 ? -static_cast<int64_t>(total - 1) - 1 : static_cast<int64_t>(total);
  return std::chrono::nanoseconds(signedTotal);
}

}  // namespace cvn::cli
