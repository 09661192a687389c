// SPDX-License-Identifier: LicenseRef-proprietary
// The iPhone link's own parts behind List and Open: the multiplexer's device
// list, the per-phone probe and the opening of the app's container. Nothing
// here is for other packages; the tests reach in.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "protocol/device.h"
#include "protocol/transport.h"

namespace cvn::links::iphone::detail {

// One device as the multiplexer lists it.
struct cableEntry {
  std::string serial;  // as the multiplexer client spells it (the UDID)
  std::string connectionType;
  int64_t speedBits = 0;
};

// The multiplexer's address: USBMUXD_SOCKET_ADDRESS when set ("UNIX:/path",
// "host:port", "[v6]:port"), else the UNIX socket /var/run/usbmuxd.
std::string muxAddress();
// How long the direct ListDevices may wait for the multiplexer's answer.
extern std::chrono::milliseconds muxAnswerLimit;
// One ListDevices request on the multiplexer's socket: serials, connection
// types and speeds. A multiplexer that cannot be dialled or does not answer
// in time fails with ErrUsbmuxdSilent.
Result<std::vector<cableEntry>> muxDevices();
// The device list of a ListDevices answer's property list.
Result<std::vector<cableEntry>> parseDeviceList(const std::string& plist);

// The iPhones on the cable (connection type "USB" only), through the
// multiplexer client, with the speeds of the direct request.
Result<std::vector<cableEntry>> cable();

// Fills in the device's name, model, capacity and state. Replaceable.
extern std::function<void(protocol::Device&)> probe;
void lockdownProbe(protocol::Device& d);

// The app's container on the phone with this serial, through house-arrest:
// "com.ondrel.app", then "com.ondrel.app.dev".
Result<protocol::TransportPtr> open(const std::string& serial);

// The bundle identifiers, in the order they are tried.
inline constexpr const char* kBundles[] = {"com.ondrel.app", "com.ondrel.app.dev"};

}  // namespace cvn::links::iphone::detail
