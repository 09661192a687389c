#include "links/open/listings.h"

namespace cvn::links {

// The iPhone and MTP links plug their listings in here.
Devices IPhones() {
  return std::vector<protocol::Device>{};
}

bool UsbmuxdSilent(const Error& err) {
  (void)err;
  return false;
}

Devices Androids() {
  return std::vector<protocol::Device>{};
}

bool AppleOnCable() {
  return false;
}

}  // namespace cvn::links
