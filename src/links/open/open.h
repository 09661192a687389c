// SPDX-License-Identifier: LicenseRef-proprietary
// Phone specs: the link each names, opened.
#pragma once

#include <string>

#include "base/error.h"
#include "protocol/transport.h"

namespace cvn::links {

// Opens the link a phone spec names ("dir:<path>", "iphone[:<id>]", "android[:<id>]",
// "adb[:<serial>]").
Result<protocol::TransportPtr> OpenPhone(const std::string& spec);

}  // namespace cvn::links
