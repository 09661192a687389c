// SPDX-License-Identifier: LicenseRef-proprietary
#include <algorithm>

#include "window/runs.h"

namespace cvn::window::detail {
namespace {

int64_t unixMs(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// Bytes that crossed the link.
int64_t moved(const Run& r) {
  // Written and sent bytes both count the way to the phone, so the larger is taken, not the sum:
  // 10 written and 8 sent make 10.
  return std::max(r.WrittenBytes, r.SentBytes) + r.ReceivedBytes + r.PulledBytes;
}

}  // namespace

void Meter::Measure(View& view, Clock::time_point now, int64_t liveWritten) {
  if (view.Syncing != was_) {
    was_ = view.Syncing;
    if (view.Syncing) {
      started_ = now;
      ended_.reset();
      // A run first seen midway has bytes already; the base keeps them out of RunSpeed.
      base_ = view.Run ? moved(*view.Run) : 0;
      speed_.clear();
      if (view.Run) haveBase_ = view.Run->Have;
    } else {
      ended_ = now;
    }
  }
  view.Started = started_ ? unixMs(*started_) : 0;
  view.Ended = ended_ ? unixMs(*ended_) : 0;
  if (view.Syncing && view.Run) {
    const Run& r = *view.Run;
    const int64_t m = moved(r);
    // Counts fall when the log starts over; lowering the base with them keeps the speeds from
    // going negative.
    base_ = std::min(base_, m);
    haveBase_ = std::min(haveBase_, r.Have);
    const double elapsed = started_ ? std::chrono::duration<double>(now - *started_).count() : 0;
    if (elapsed > 2) {
      view.RunSpeed = static_cast<double>(m - base_) / elapsed;
      view.CheckRate = static_cast<double>(r.Have - haveBase_) / elapsed * 60;
    }
    // The bar, the bytes, the speed and the time left share one count.
    view.Progress = progressOf(r, liveWritten);
    // Files the computer already had count as done but never crossed, so they are taken out of the
    // speed.
    view.Speed = speed_.add(now, view.Progress.Done - r.HaveBytes);
    const int64_t left = view.Progress.Total - view.Progress.Done;
    if (view.Speed > 0 && left > 0) {
      view.LeftSecs = static_cast<int64_t>(static_cast<double>(left) / view.Speed);
    }
  }
  auto mark = moveMark(view);
  view.StillSecs = move_.still(now, mark.has_value(), mark.value_or(""));
}

void Meter::Unseen(Clock::time_point now) {
  // When the last View did see a Sync, Measure records the end itself and the real start must
  // stay.
  if (!was_) started_ = ended_ = now;
}

}  // namespace cvn::window::detail
