// SPDX-License-Identifier: LicenseRef-proprietary
// Ending this window's look so that a scan or a Backup can hold the folder.
#include <thread>

#include "window/app.h"
#include "window/run.h"

namespace cvn::window {

void App::endLook(const std::string& root) {
  std::vector<std::function<void()>> cutters;
  {
    std::lock_guard lock(mu_);
    cutters = cutters_;
  }
  for (auto& cut : cutters)
    cut();
  std::unique_lock lock(mu_);
  while (looking_) {
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    lock.lock();
  }
  if (lookCut_) {
    // The log now ends with the look cut here: neither a reason for a new
    // plan nor a result to show.
    lookCut_ = false;
    logStamp_ = cutLog_ = detail::logStamp(root);
    stop_ = false;
  }
}

}  // namespace cvn::window
