// iPhones on the USB cable: the listing with each phone's state, and the
// Transport onto the Ondrel app's Documents container of one of them.
#pragma once

#include <functional>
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

// Whether a USB device of Apple's (vendor 05ac) is attached: with the
// multiplexer silent, it tells a missing driver from an empty cable.
bool AppleOnCable(const std::string& sysDevices = "/sys/bus/usb/devices");

// The iPhone part of the device listings: the phones found (also when an
// error came with them) and the driver state: "ok"; "driver_missing" when the
// multiplexer is silent while an Apple device is on the cable; "error" for
// any other failure, whose text is in Error.
struct Listing {
  std::vector<protocol::Device> Devices;
  std::string Driver = "ok";
  std::string Error;
  // One line per phone: "iPhone  <name> (<model>)  <state>  <n> Mbps  --phone iphone:<id>",
  // after "iPhone driver missing: ..." or "iPhones: <error>" unless the driver is "ok".
  std::vector<std::string> Lines;
};
Listing ListDevices(
    const std::function<Result<std::vector<protocol::Device>>()>& list = List,
    const std::function<bool()>& apple = [] { return AppleOnCable(); });

// The console's advice when the driver is missing.
inline constexpr const char* kDriverMissingHint =
    "iPhone driver missing: install the usbmuxd package, then run cvn devices again.";

}  // namespace cvn::links::iphone
