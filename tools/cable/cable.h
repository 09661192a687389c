// SPDX-License-Identifier: LicenseRef-proprietary
// A cable between the computer and a fake phone: what a real link costs that
// loopback does not. Every request the fake answers waits a round trip, and
// every byte either way waits its turn at one shared rate. Off by default: a
// fake without a cable answers at the speed of loopback.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "base/error.h"

namespace cvn::cable {

struct Spec {
  std::chrono::nanoseconds Rtt{0};
  int64_t BytesPerSecond = 0;  // 0: no limit
  bool On() const { return Rtt.count() > 0 || BytesPerSecond > 0; }
};

// The most bytes that may cross at once: a rate is kept over any stretch
// longer than this burst takes.
inline constexpr int64_t kBurst = 256 << 10;

// "4ms", "500us", "0.5ms", "1s"; "0" for none.
Result<std::chrono::nanoseconds> ParseRtt(const std::string& text);
// "40MB/s", "1.5GB/s", "512KiB/s", "100B/s" (decimal and binary prefixes).
Result<int64_t> ParseRate(const std::string& text);

// A tool's "--rtt DURATION" or "--rate RATE" into spec: false when flag is
// neither, err set when the value does not parse.
bool ParseFlag(const std::string& flag, const std::string& value, Spec& spec, std::string& err);

class Cable {
 public:
  explicit Cable(Spec spec = {}) : spec_(spec) {}
  Cable(const Cable&) = delete;
  Cable& operator=(const Cable&) = delete;

  const Spec& spec() const { return spec_; }
  bool On() const { return spec_.On(); }

  // The round trip of one request: waits until every byte booked so far has
  // crossed, then the latency. Called by the thread that answers, so
  // requests answered in parallel wait their latencies in parallel.
  void Answer();
  // When an answer to a request that arrives now may go out.
  std::chrono::steady_clock::time_point AnswerAt();
  // Books n more bytes at the cable's rate, shared by every caller either
  // way, and waits until no more than one burst of them is still to cross.
  // What the burst hides is waited for by the next answer.
  void Pass(int64_t n);

 private:
  Spec spec_;
  std::mutex mu_;
  // When the bytes booked so far will have crossed.
  std::chrono::steady_clock::time_point busyUntil_{};
};

}  // namespace cvn::cable
