// SPDX-License-Identifier: LicenseRef-proprietary
// "crash.log" in the home folder: a line and a backtrace for each crash.
#pragma once

#include <string>

#include "base/error.h"

namespace cvn::window {

// Makes folder, opens folder/crash.log for appending and has every crash of
// this process written there as well as to standard error.
Status CrashLog(const std::string& folder);

}  // namespace cvn::window
