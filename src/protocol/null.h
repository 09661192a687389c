// SPDX-License-Identifier: LicenseRef-proprietary
// An optional text: null in JSON when empty, a string otherwise. Reading null,
// an absent key or a string all work.
#pragma once

#include <string>

#include "base/json.h"

namespace cvn::protocol {

struct Null {
  std::string Value;

  bool Empty() const { return Value.empty(); }
  bool operator==(const Null&) const = default;
};

inline void to_json(json::Json& j, const Null& n) {
  if (n.Value.empty()) {
    j = nullptr;
  } else {
    j = n.Value;
  }
}
inline void from_json(const json::Json& j, Null& n) {
  n.Value = j.is_null() ? std::string() : j.get<std::string>();
}

}  // namespace cvn::protocol
