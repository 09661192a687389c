// SPDX-License-Identifier: LicenseRef-proprietary
#include "window/estimate.h"

#include <algorithm>

namespace cvn::window::detail {

// Works out the View's speed, stillness and progress figures. The rate and movement classes keep
// state between calls, while progressOf and moveMark compute from their arguments alone; a mark
// from moveMark is the kind of text movement compares to see whether anything changed.
double rate::add(Clock::time_point now, int64_t n) {
  if (!samples_.empty() && n < samples_.back().n) samples_.clear();
  samples_.push_back({now, n});
  while (samples_.size() > 1 && now - samples_.front().at > std::chrono::seconds(5)) {
    samples_.pop_front();
  }
  // With samples of 0 bytes at 0 s and 8,000,000 at 4 s, the speed is 2,000,000 bytes per second.
  const double span = std::chrono::duration<double>(now - samples_.front().at).count();
  if (span < 2) return 0;
  return static_cast<double>(n - samples_.front().n) / span;
}

int64_t movement::still(Clock::time_point now, bool has, const std::string& mark) {
  if (!has) {
    mark_.clear();
    at_ = {};
    return 0;
  }
  // An unset at_ starts the clock even when the first mark is empty.
  if (mark != mark_ || at_ == Clock::time_point{}) {
    mark_ = mark;
    at_ = now;
  }
  return std::chrono::duration_cast<std::chrono::seconds>(now - at_).count();
}

Progress progressOf(const Run& r, int64_t liveWritten) {
  const int64_t whole = std::max(r.WrittenBytes, r.SentBytes);
  // With 100 bytes in whole files, 130 live and 120 planned, this gives 120, and Current becomes
  // 20 if the file in flight has at least that many.
  const int64_t toPhone = std::max(whole, std::min(liveWritten, r.ToPhone.Bytes));
  Progress p;
  p.Total = r.ToPhone.Bytes + r.ToComputer.Bytes;
  p.Done = toPhone + r.ReceivedBytes + r.PulledBytes + r.HaveBytes;
  p.Confirmed = r.SentBytes + r.ReceivedBytes + r.HaveBytes;
  if (!r.Sending.empty()) p.Current = std::clamp(toPhone - whole, int64_t{0}, r.SendingBytes);
  return p;
}

std::optional<std::string> moveMark(const View& view) {
  if (view.Reading) {
    return "reading " + std::to_string(view.Reading->Files) + "/" +
           std::to_string(view.Reading->Bytes);
  }
  if (view.Syncing && view.Run) {
    const auto& r = *view.Run;
    std::string mark = "sync";
    char sep = ' ';
    // The live count too: a large file being written is progress.
    for (int64_t n : {r.Sent, r.SentBytes, r.WrittenBytes, r.Received, r.ReceivedBytes, r.Have,
                      r.PulledBytes, view.Progress.Done}) {
      mark += sep + std::to_string(n);
      sep = '/';
    }
    return mark;
  }
  return std::nullopt;
}

}  // namespace cvn::window::detail
