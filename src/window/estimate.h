// SPDX-License-Identifier: LicenseRef-proprietary
// The live speed and the stillness clock of the View.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "window/view.h"

namespace cvn::window::detail {

using Clock = std::chrono::system_clock;

// Bytes per second over the last 5 seconds of samples.
class rate {
 public:
  // Adds the count n seen at now and answers the speed; 0 while the samples
  // span less than 2 seconds. A count that falls starts over.
  double add(Clock::time_point now, int64_t n);
  void clear() { samples_.clear(); }

 private:
  struct rateSample {
    Clock::time_point at;
    int64_t n;
  };
  std::deque<rateSample> samples_;
};

// Seconds since the progress last moved.
class movement {
 public:
  int64_t still(Clock::time_point now, bool has, const std::string& mark);

 private:
  std::string mark_;
  Clock::time_point at_{};
};

// The run's progress, given the bytes this window has written to the phone
// since the run began (live; 0 for a run of another program). The live count
// fills in the file in flight; the events' whole-file counts bound it from
// below, what the plan sends bounds it from above.
Progress progressOf(const Run& r, int64_t liveWritten);

// What has to change for progress to count as moving; none when nothing
// is in progress.
std::optional<std::string> moveMark(const View& view);

}  // namespace cvn::window::detail
