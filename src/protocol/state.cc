// SPDX-License-Identifier: LicenseRef-proprietary
#include "protocol/state.h"

namespace cvn::protocol {

// Searches linearly and returns a pointer into Collections, which dangles once that vector
// reallocates or is destroyed.
const PhoneCollection* State::Collection(const std::string& id) const {
  for (const auto& c : Collections) {
    if (c.ID == id) return &c;
  }
  return nullptr;
}

}  // namespace cvn::protocol
