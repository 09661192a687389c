// SPDX-License-Identifier: LicenseRef-proprietary
// The MTP link's connection through Windows Portable Devices: what of it
// the tests reach without a phone.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace cvn::links::mtp::detail {

// Whether any of these device paths is an Apple device's (USB vendor 05ac).
bool appleAmong(const std::vector<std::string>& devicePaths);
// A failure of the system's as the link's: a device that went away is a lost connection.
Error linkError(Error err);

}  // namespace cvn::links::mtp::detail
