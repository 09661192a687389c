// SPDX-License-Identifier: LicenseRef-proprietary
// The device listings of the links that have one. A link not built yet
// lists nothing.
#pragma once

#include <vector>

#include "base/error.h"
#include "protocol/device.h"

namespace cvn::links {

using Devices = Result<std::vector<protocol::Device>>;

// The iPhones on the cable.
Devices IPhones();
// Whether an iPhone listing error means the multiplexer does not answer.
bool UsbmuxdSilent(const Error& err);
// The Android phones on the cable for file transfer (MTP).
Devices Androids();
// Whether an Apple device is on the USB cable.
bool AppleOnCable();

}  // namespace cvn::links
