// SPDX-License-Identifier: LicenseRef-proprietary
// One phone found on a link, as the device listings give it.
#pragma once

#include <cstdint>
#include <string>

namespace cvn::protocol {

struct Device {
  std::string ID;
  std::string Name;
  std::string Model;
  int64_t LinkMbps = 0;  // 0 where the link does not tell
  int64_t Capacity = 0;  // bytes; 0 where the link does not tell
  std::string State;     // the link's state word ("ready", "unauthorized", ...)
  std::string Error;
};

}  // namespace cvn::protocol
