// SPDX-License-Identifier: LicenseRef-proprietary
// The phone and its last state as the last Sync saw them (.cvn/phone.json).
#pragma once

#include <optional>

#include "base/json.h"
#include "protocol/state.h"

namespace cvn::folder {

struct PhoneCache {
  protocol::PhoneInfo Phone;             // "phone"
  std::optional<protocol::State> State;  // "state"
};

inline void to_json(json::Json& j, const PhoneCache& c) {
  j = json::Json::object();
  j["phone"] = c.Phone;
  if (c.State) {
    j["state"] = *c.State;
  } else {
    j["state"] = nullptr;
  }
}

inline void from_json(const json::Json& j, PhoneCache& c) {
  json::Get(j, "phone", c.Phone);
  if (auto it = j.find("state"); it != j.end() && !it->is_null()) {
    c.State = it->get<protocol::State>();
  }
}

}  // namespace cvn::folder
