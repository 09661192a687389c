// SPDX-License-Identifier: LicenseRef-proprietary
// Browser mode where the build carries no Wi-Fi link (the Windows build, for
// now): the simulator says so and plays the phone over a folder only.
#include "phonesim/browser.h"

namespace httplib {
class Server {};
}  // namespace httplib

namespace cvn::phonesim {

Browser::Browser(std::string folder, BrowserOptions o)
    : folder_(std::move(folder)), o_(std::move(o)), idleMs_(o_.IdleMs) {}

Browser::~Browser() = default;

Status Browser::Start(const std::string&, int) {
  return Fail(Error(ErrUnsupported, "Browser mode is not in this build"));
}

void Browser::Stop() {}

int64_t Browser::Count(const std::string&) {
  return 0;
}

void Browser::FlipReadsOf(const std::string&) {}

}  // namespace cvn::phonesim
