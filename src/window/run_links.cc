// SPDX-License-Identifier: LicenseRef-proprietary
#include "window/run_links.h"

#include "window/stop.h"

namespace cvn::window::detail {

protocol::TransportPtr RunLinks::Track(protocol::TransportPtr link, bool cut) {
  // A cut and the end of the run may both call the closer; the shared flag lets only the first
  // close the link.
  auto once = std::make_shared<std::once_flag>();
  std::function<void()> close = [link, once] {
    std::call_once(*once, [&] { (void)link->Close(); });
  };
  {
    std::lock_guard lock(mu_);
    closers_.push_back(close);
    if (cut) cutters_.push_back(close);
  }
  // Checked after registering: Stop raises the flag before copying the cutters, so a link tracked
  // during a stop is closed by one side or the other.
  if (cut && stop_.load()) close();
  return stoppable(std::move(link), &stop_, wire_, written_);
}

std::vector<std::function<void()>> RunLinks::Cutters() {
  std::lock_guard lock(mu_);
  return cutters_;
}

void RunLinks::Stop() {
  Raise();
  for (const auto& cut : Cutters())
    cut();
}

std::vector<std::function<void()>> RunLinks::Release() {
  std::vector<std::function<void()>> closers;
  std::lock_guard lock(mu_);
  closers.swap(closers_);
  cutters_.clear();
  return closers;
}

}  // namespace cvn::window::detail
