// SPDX-License-Identifier: LicenseRef-proprietary
// The duration reader of "--wait": any text. A text of several terms
// ("1h30m") must read as the sum of its terms, each read alone, or fail when
// that sum does not fit; a sign negates the whole. So a wrong sum or a wrapped
// overflow shows.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/duration.h"
#include "scratch.h"

namespace {

using cvn::cli::ParseDuration;
using cvn::fuzz::Broken;

constexpr __int128 kMax = INT64_MAX;

bool numberPart(char c) {
  return c == '.' || (c >= '0' && c <= '9');
}

// The terms of an unsigned text: a number and the unit after it.
std::vector<std::string> terms(const std::string& s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    size_t start = i;
    while (i < s.size() && numberPart(s[i]))
      i++;
    while (i < s.size() && !numberPart(s[i]))
      i++;
    out.push_back(s.substr(start, i - start));
  }
  return out;
}

// The size of one term read alone (its negated form reaches one further);
// none when it does not read.
std::optional<__int128> magnitude(const std::string& term) {
  auto d = ParseDuration("-" + term);
  if (!d) return std::nullopt;
  return -static_cast<__int128>(d->count());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string s(reinterpret_cast<const char*>(data), size);
  auto d = ParseDuration(s);
  if (!d && !d.error().Text().starts_with("time: "))
    Broken("an error that is not a duration error");

  bool negative = !s.empty() && s[0] == '-';
  std::string body = !s.empty() && (s[0] == '-' || s[0] == '+') ? s.substr(1) : s;
  if (body.empty() || body == "0") return 0;  // "0" alone needs no unit
  if (body.find_first_of("-+") != std::string::npos) {
    if (d) Broken("a sign inside the text was read");
    return 0;
  }
  __int128 sum = 0;
  for (const auto& term : terms(body)) {
    if (numberPart(term.back())) {
      if (d) Broken("a number without a unit was read: " + term);
      return 0;
    }
    auto m = magnitude(term);
    if (!m) {
      if (d) Broken("a text with a term that does not read was read: " + term);
      return 0;
    }
    sum += *m;
  }
  const __int128 want = negative ? -sum : sum;
  if (want > kMax || want < -kMax - 1) {
    if (d) Broken("a sum that does not fit was read as " + std::to_string(d->count()));
  } else if (!d || d->count() != want) {
    Broken("the text is not read as the sum of its terms");
  }
  return 0;
}
