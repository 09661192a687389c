// SPDX-License-Identifier: LicenseRef-proprietary
// The system's MTP service on Linux: libmtp, and the USB devices under /sys.
#include "links/mtp/conn.h"

namespace cvn::links::mtp::detail {

Result<std::vector<phone>> systemPhones() {
  return libmtpPhones();
}

bool appleOnSystemCable() {
  return appleOnCableUnder("/sys/bus/usb/devices");
}

}  // namespace cvn::links::mtp::detail
