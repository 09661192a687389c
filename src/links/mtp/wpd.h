// SPDX-License-Identifier: LicenseRef-proprietary
// The MTP link's connection through Windows Portable Devices: what of it
// the tests reach without a phone or the service.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "links/mtp/conn.h"
#include "platform/wpd.h"

namespace cvn::links::mtp::detail {

// What the listing asks of the system: the devices plugged in, and opening one.
struct wpdSystem {
  std::function<Result<std::vector<platform::wpd::DeviceName>>()> devices;
  std::function<Result<std::unique_ptr<platform::wpd::Device>>(const std::string& path)> open;
};
// The system's own: Windows Portable Devices, opened as this program.
wpdSystem theSystem();
// The MTP phones among the system's devices (cameras and Apple devices left out).
Result<std::vector<phone>> wpdPhones(const wpdSystem& sys);
// The connection over one open device.
std::unique_ptr<conn> wpdConnection(std::unique_ptr<platform::wpd::Device> dev);

// Whether any of these device paths is an Apple device's (USB vendor 05ac).
bool appleAmong(const std::vector<std::string>& devicePaths);
// A failure of the system's as the link's: a device that went away is a lost connection.
Error linkError(Error err);

}  // namespace cvn::links::mtp::detail
