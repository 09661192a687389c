#include "links/open/listings.h"

#include "links/iphone/iphone.h"

namespace cvn::links {

Devices IPhones() {
  return iphone::List();
}

bool UsbmuxdSilent(const Error& err) {
  return Is(err, iphone::ErrUsbmuxdSilent);
}

// The MTP link plugs its listing in here.
Devices Androids() {
  return std::vector<protocol::Device>{};
}

bool AppleOnCable() {
  return iphone::AppleOnCable();
}

}  // namespace cvn::links
