#include "links/open/listings.h"

#include "links/mtp/mtp.h"

namespace cvn::links {

// The iPhone link plugs its listing in here.
Devices IPhones() {
  return std::vector<protocol::Device>{};
}

bool UsbmuxdSilent(const Error& err) {
  (void)err;
  return false;
}

Devices Androids() {
  return mtp::List();
}

bool AppleOnCable() {
  return mtp::AppleOnCable();
}

}  // namespace cvn::links
