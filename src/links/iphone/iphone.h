// SPDX-License-Identifier: LicenseRef-proprietary
// iPhones on the USB cable: the listing with each phone's state, and the
// Transport onto the Ondrel app's Documents container of one of them.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "protocol/device.h"
#include "protocol/transport.h"

namespace cvn::links::iphone {

// Apple's multiplexer (usbmuxd) could not be reached or did not answer.
inline constexpr Sentinel ErrUsbmuxdSilent{"usbmuxd does not answer"};
// Neither build of the app is installed on the phone.
inline constexpr Sentinel ErrAppMissing{"Ondrel is not on this iPhone"};

// Every iPhone attached by USB, each with its state: "ready", "not_trusted"
// or "app_missing".
Result<std::vector<protocol::Device>> List();
// The link to the iPhone with this id; an empty id means the only ready one.
Result<protocol::TransportPtr> Open(const std::string& id);

}  // namespace cvn::links::iphone
