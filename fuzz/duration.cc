// The duration reader of "--wait": any text, and two properties that tie a
// reading to another one, so a wrong sum or a wrapped overflow shows.
#include <cstddef>
#include <cstdint>
#include <string>

#include "cli/duration.h"
#include "scratch.h"

namespace {

using cvn::cli::ParseDuration;
using cvn::fuzz::Broken;

constexpr __int128 kMin = INT64_MIN;
constexpr __int128 kMax = INT64_MAX;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string s(reinterpret_cast<const char*>(data), size);
  auto d = ParseDuration(s);
  if (!d) {
    if (!d.error().text().starts_with("time: ")) Broken("an error that is not a duration error");
    return 0;
  }
  if (s.empty() || s[0] == '-' || s[0] == '+') return 0;
  const __int128 once = d->count();
  if (once < 0) Broken("a duration without a sign read as negative");

  // The negated text reads as the negated value.
  auto negated = ParseDuration("-" + s);
  if (!negated || negated->count() != -once) Broken("\"-\" + text is not the negated reading");

  // The text twice ("1h" + "1h") is the sum, or an error when the sum does not fit.
  if (s == "0") return 0;  // "0" alone needs no unit; "00" is no duration
  const __int128 twice = 2 * once;
  auto doubled = ParseDuration(s + s);
  if (twice > kMax) {
    if (doubled)
      Broken("a sum past the largest duration was read as " + std::to_string(doubled->count()));
  } else if (!doubled || doubled->count() != twice) {
    Broken("the text twice is not twice the reading");
  }
  auto negDoubled = ParseDuration("-" + s + s);
  if (-twice < kMin) {
    if (negDoubled) Broken("a sum past the smallest duration was read");
  } else if (!negDoubled || negDoubled->count() != -twice) {
    Broken("\"-\" + the text twice is not twice the negated reading");
  }
  return 0;
}
