// The iPhone rows of the device listings with the driver state.
#include "links/iphone/iphone.h"

namespace cvn::links::iphone {

Listing ListDevices(const std::function<Result<std::vector<protocol::Device>>()>& list,
                    const std::function<bool()>& apple) {
  Listing out;
  auto found = list();
  if (found) {
    out.Devices = std::move(*found);
  } else if (Is(found.error(), ErrUsbmuxdSilent)) {
    // A silent multiplexer with nothing of Apple's plugged in is an empty cable.
    if (apple()) {
      out.Driver = "driver_missing";
      out.Error = found.error().Text();
      out.Lines.emplace_back(kDriverMissingHint);
    }
  } else {
    out.Driver = "error";
    out.Error = found.error().Text();
    out.Lines.push_back("iPhones: " + out.Error);
  }
  for (const auto& d : out.Devices) {
    out.Lines.push_back("iPhone  " + d.Name + " (" + d.Model + ")  " + d.State + "  " +
                        std::to_string(d.LinkMbps) + " Mbps  --phone iphone:" + d.ID);
  }
  return out;
}

}  // namespace cvn::links::iphone
