// Whether an Apple device is on the USB cable, from the kernel's USB device list.
#include "base/path.h"
#include "links/iphone/iphone.h"
#include "platform/platform.h"

namespace cvn::links::iphone {

bool AppleOnCable(const std::string& sysDevices) {
  auto entries = platform::ReadDir(sysDevices);
  if (!entries) return false;
  for (const auto& e : *entries) {
    auto vendor = platform::ReadFile(path::Join(path::Join(sysDevices, e.Name), "idVendor"));
    if (vendor && vendor->starts_with("05ac")) return true;
  }
  return false;
}

}  // namespace cvn::links::iphone
