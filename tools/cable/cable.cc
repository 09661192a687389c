// SPDX-License-Identifier: LicenseRef-proprietary
#include "cable/cable.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace cvn::cable {
namespace {

using Clock = std::chrono::steady_clock;

// A non-negative decimal number at the start of text; the rest in rest.
bool number(const std::string& text, double& out, std::string& rest) {
  size_t i = 0;
  bool digits = false, dot = false;
  // A second dot ends the number: "1.2.3ms" gives 1.2 and leaves ".3ms", which then matches no
  // unit. Signs and exponents are not taken either.
  while (i < text.size() && ((text[i] >= '0' && text[i] <= '9') || (text[i] == '.' && !dot))) {
    if (text[i] == '.') {
      dot = true;
    } else {
      digits = true;
    }
    i++;
  }
  // A lone "." gets this far, and std::stod would throw on it.
  if (!digits) return false;
  out = std::stod(text.substr(0, i));
  rest = text.substr(i);
  return std::isfinite(out);
}

// Until the steady clock reads t: some systems' sleeps end a little early.
void waitUntil(Clock::time_point t) {
  while (Clock::now() < t)
    std::this_thread::sleep_until(t);
}

}  // namespace

Result<std::chrono::nanoseconds> ParseRtt(const std::string& text) {
  double v = 0;
  std::string unit;
  if (!number(text, v, unit)) return Fail(Error(ErrInvalid, "parse rtt " + text + ": no number"));
  double scale = 0;
  if (unit == "ns") {
    scale = 1;
  } else if (unit == "us") {
    scale = 1e3;
  } else if (unit == "ms") {
    scale = 1e6;
  } else if (unit == "s") {
    scale = 1e9;
  } else if (unit.empty() && v == 0) {
    // Zero is the one number that may go without a unit.
    return std::chrono::nanoseconds(0);
  } else {
    return Fail(Error(ErrInvalid, "parse rtt " + text + ": unit is not ns, us, ms or s"));
  }
  // The bound is checked before rounding, so llround gets a value that fits in 64 bits. "0.5ms"
  // becomes 0.5 * 1e6 = 500000 ns.
  if (v * scale > 3600e9) return Fail(Error(ErrInvalid, "parse rtt " + text + ": longer than 1h"));
  return std::chrono::nanoseconds(std::llround(v * scale));
}

Result<int64_t> ParseRate(const std::string& text) {
  double v = 0;
  std::string unit;
  if (!number(text, v, unit)) return Fail(Error(ErrInvalid, "parse rate " + text + ": no number"));
  static const std::pair<const char*, double> units[] = {{"B/s", 1},
                                                         {"KB/s", 1e3},
                                                         {"MB/s", 1e6},
                                                         {"GB/s", 1e9},
                                                         {"KiB/s", 1024},
                                                         {"MiB/s", 1024 * 1024},
                                                         {"GiB/s", 1024.0 * 1024 * 1024}};
  for (const auto& [name, scale] : units) {
    if (unit != name) continue;
    double rate = v * scale;
    // "0B/s" is refused here, so a parsed rate can't become the 0 that means no limit. "1.5GB/s"
    // passes as 1500000000.
    if (rate < 1 || rate > 1e12) {
      return Fail(Error(ErrInvalid, "parse rate " + text + ": outside 1 B/s to 1 TB/s"));
    }
    return static_cast<int64_t>(std::llround(rate));
  }
  return Fail(Error(ErrInvalid, "parse rate " + text +
                                    ": unit is not B/s, KB/s, MB/s, GB/s, "
                                    "KiB/s, MiB/s or GiB/s"));
}

bool ParseFlag(const std::string& flag, const std::string& value, Spec& spec, std::string& err) {
  if (flag == "--rtt") {
    auto r = ParseRtt(value);
    if (r) {
      spec.Rtt = *r;
    } else {
      err = r.error().Text();
    }
    return true;
  }
  if (flag == "--rate") {
    auto r = ParseRate(value);
    if (r) {
      spec.BytesPerSecond = *r;
    } else {
      err = r.error().Text();
    }
    return true;
  }
  return false;
}

void Cable::Answer() {
  // AnswerAt gives up the lock before the wait starts, so a waiting thread blocks neither Pass nor
  // another answer.
  if (On()) waitUntil(AnswerAt());
}

Clock::time_point Cable::AnswerAt() {
  std::lock_guard lock(mu_);
  // On an idle cable busyUntil_ lies in the past and now wins. With 3 ms of bytes still to cross
  // and a 4 ms round trip, the answer is due in 7 ms.
  return std::max(Clock::now(), busyUntil_) + spec_.Rtt;
}

void Cable::Pass(int64_t n) {
  // Without a rate there is nothing to book, and the division below needs a positive one.
  if (spec_.BytesPerSecond <= 0 || n <= 0) return;
  // Booked in pieces no larger than the burst; each goes once no more than
  // one burst's worth of what was booked, itself included, is still to cross.
  const double perByte = 1e9 / static_cast<double>(spec_.BytesPerSecond);  // nanoseconds
  const auto burst = std::chrono::nanoseconds(std::llround(perByte * kBurst));
  while (n > 0) {
    int64_t piece = std::min(n, kBurst);
    n -= piece;
    auto takes = std::chrono::nanoseconds(std::llround(perByte * static_cast<double>(piece)));
    Clock::time_point until;
    {
      std::lock_guard lock(mu_);
      auto now = Clock::now();
      // Idle time earns no credit: booking starts from now at the earliest. The lock covers the
      // booking but not the wait, so pieces from several threads queue one behind the other.
      busyUntil_ = std::max(busyUntil_, now) + takes;
      // At 1 MB/s a full piece takes 262.144 ms. On an idle cable the first piece of 512 KiB has
      // until equal to now and passes at once; the second waits about 262 ms.
      until = busyUntil_ - burst;
    }
    waitUntil(until);
  }
}

}  // namespace cvn::cable
