// SPDX-License-Identifier: LicenseRef-proprietary
// Waiting out this window's look, cut so that a scan or a Backup can hold the folder.
#include "window/app.h"
#include "window/run.h"

namespace cvn::window {

void App::endLook(const std::string& root) {
  std::unique_lock lock(mu_);
  changed_.wait(lock, [this] { return !running_.Has(Activity::Looking); });
  if (sync_.LookCut) {
    // The log now ends with the look cut here: neither a reason for a new
    // plan nor a result to show.
    sync_.LookCut = false;
    logStamp_ = sync_.CutLog = detail::logStamp(root);
  }
}

}  // namespace cvn::window
