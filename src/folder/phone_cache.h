// SPDX-License-Identifier: LicenseRef-proprietary
// The phone and its last state as the last Sync saw them (.cvn/phone.json).
#pragma once

#include <optional>

#include "base/fields.h"
#include "base/json.h"
#include "protocol/state.h"

namespace cvn::folder {

// The records of this namespace list their fields (base/fields.h).
using json::from_json;
using json::to_json;

struct PhoneCache {
  protocol::PhoneInfo Phone;
  std::optional<protocol::State> State;  // null when none

  template <typename Self, typename Visit>
  static void Fields(Self& self, Visit&& visit) {
    visit("phone", self.Phone, json::kAlways);
    visit("state", self.State, json::kNullWhenAbsent);
  }
};

}  // namespace cvn::folder
