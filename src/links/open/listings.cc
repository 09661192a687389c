// SPDX-License-Identifier: LicenseRef-proprietary
#include "links/open/listings.h"

#include "links/iphone/iphone.h"
#include "links/mtp/mtp.h"

namespace cvn::links {

Devices IPhones() {
  return iphone::List();
}

bool UsbmuxdSilent(const Error& err) {
  return Is(err, iphone::ErrUsbmuxdSilent);
}

// The MTP link plugs its listing in here.
Devices Androids() {
  return mtp::List();
}

bool AppleOnCable() {
  return mtp::AppleOnCable();
}

}  // namespace cvn::links
