// SPDX-License-Identifier: LicenseRef-proprietary
#include "protocol/ids.h"

#include <array>
#include <cstdio>
#include <cstdlib>

#include "platform/platform.h"

namespace cvn::protocol {

// Makes random identifiers and converts between clock times and UTC text, so that stamps are
// ordered by instant and not by spelling. StampOf writes one fixed form, while ParseStamp accepts
// a wider one with zone offsets and longer or shorter fractions. Later builds on ParseStamp and
// adds the rules for stamps that are empty or unreadable. Nothing is kept between calls.
std::string NewID() {
  std::array<unsigned char, 16> b{};
  if (auto ok = platform::RandomBytes(b); !ok) {
    std::fprintf(stderr, "cvn: %s\n", ok.error().Text().c_str());
    std::abort();
  }
  // Sets the version and variant bits: 0xff becomes 0x4f here and 0xbf in byte 8. The other 122
  // bits stay random.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  // 32 hex digits, 4 hyphens and the terminating zero.
  char out[37];
  std::snprintf(out, sizeof out,
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                b[15]);
  return out;
}

std::string StampOf(Clock::time_point t) {
  using namespace std::chrono;
  auto ms = time_point_cast<milliseconds>(t);
  // Rounding down keeps the time of day positive before 1970: -1 ms is the day before,
  // 23:59:59.999.
  auto day = floor<days>(ms);
  year_month_day ymd{day};
  hh_mm_ss hms{ms - day};
  char out[32];
  std::snprintf(out, sizeof out, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ",
                static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()), static_cast<int>(hms.hours().count()),
                static_cast<int>(hms.minutes().count()), static_cast<int>(hms.seconds().count()),
                static_cast<int>(hms.subseconds().count()));
  return out;
}

std::string Now() {
  return StampOf(Clock::now());
}

namespace {

bool Digits(const std::string& s, size_t pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (size_t i = pos; i < pos + n; i++) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

}  // namespace

bool ParseStamp(const std::string& s, int64_t& unixNanos) {
  using namespace std::chrono;
  int y, mo, d, h, mi, se;
  // The length test must come before the first direct index; from there on s[4] to s[16] exist.
  if (!Digits(s, 0, 4, y) || s.size() < 19 || s[4] != '-' || !Digits(s, 5, 2, mo) || s[7] != '-' ||
      !Digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't') || !Digits(s, 11, 2, h) ||
      s[13] != ':' || !Digits(s, 14, 2, mi) || s[16] != ':' || !Digits(s, 17, 2, se)) {
    return false;
  }
  year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  // ok() refuses days such as 30 February. A leap second written as 60 is refused as well.
  if (!ymd.ok() || h > 23 || mi > 59 || se > 59) return false;
  size_t i = 19;
  int64_t frac = 0;
  if (i < s.size() && s[i] == '.') {
    i++;
    size_t start = i;
    // The first digit counts 100,000,000 ns, so ".25" adds 200,000,000 and 50,000,000. After nine
    // digits the scale is 0 and further digits are read without effect.
    int64_t scale = 100000000;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      frac += (s[i] - '0') * scale;
      scale /= 10;
      i++;
    }
    if (i == start) return false;
  }
  int64_t offsetSecs = 0;
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
    i++;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    int oh, om;
    if (!Digits(s, i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' ||
        !Digits(s, i + 4, 2, om) || oh > 23 || om > 59) {
      return false;
    }
    // Subtracted below to reach UTC: 10:00 at +02:00 becomes 08:00.
    offsetSecs = (int64_t{oh} * 3600 + int64_t{om} * 60) * (s[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return false;
  }
  // Text after the zone makes the whole stamp unreadable.
  if (i != s.size()) return false;
  int64_t secs = sys_days(ymd).time_since_epoch().count() * 86400LL + int64_t{h} * 3600 +
                 int64_t{mi} * 60 + se - offsetSecs;
  unixNanos = secs * 1000000000 + frac;
  return true;
}

bool Later(const std::string& a, const std::string& b) {
  // An empty a is never later, even against an empty b; any other a beats an empty b, readable or
  // not.
  if (a.empty()) return false;
  if (b.empty()) return true;
  int64_t ta, tb;
  // a is tested first, so two unreadable stamps give false, while a readable a beats an unreadable
  // b.
  if (!ParseStamp(a, ta)) return false;
  if (!ParseStamp(b, tb)) return true;
  return ta > tb;
}

}  // namespace cvn::protocol
