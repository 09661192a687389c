// SPDX-License-Identifier: LicenseRef-proprietary
// The links one kind of run opens: each wrapped over the run's own stop flag
// and the window's byte counters, all closed when the run ends. A stop cuts
// at once the links that end a wait only when closed.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "protocol/transport.h"

namespace cvn::window::detail {

class RunLinks {
 public:
  // wire counts every byte that crosses; written, when given, those written.
  explicit RunLinks(std::atomic<int64_t>* wire, std::atomic<int64_t>* written = nullptr)
      : wire_(wire), written_(written) {}

  // A new run: the stop flag down.
  void Begin() { stop_ = false; }
  // The link over the flag and the counters, kept to be closed at the end;
  // cut: a stop closes it at once.
  protocol::TransportPtr Track(protocol::TransportPtr link, bool cut);
  // Every further operation fails as stopped.
  void Raise() { stop_ = true; }
  bool Stopped() const { return stop_.load(); }
  // The closers of the links a stop cuts, to call outside any lock.
  std::vector<std::function<void()>> Cutters();
  // Raises the flag and cuts.
  void Stop();
  // The closers of every link of the run that ended, forgotten here: taken
  // with the run's end, so that they close its links and no later run's.
  std::vector<std::function<void()>> Release();

 private:
  std::atomic<int64_t>* wire_;
  std::atomic<int64_t>* written_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<std::function<void()>> closers_;
  std::vector<std::function<void()>> cutters_;
};

}  // namespace cvn::window::detail
