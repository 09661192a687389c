// SPDX-License-Identifier: LicenseRef-proprietary
// A Collection's identity and look, kept in the hidden file .cvn.json inside
// its folder, and the icons and colours that the phone knows.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/fields.h"
#include "base/json.h"
#include "protocol/null.h"

namespace cvn::folder {

// The records of this namespace list their fields (base/fields.h).
using json::from_json;
using json::to_json;

struct CollMeta {
  std::string Format = "cvn-folder";
  int Version = 1;
  std::string ID;
  std::string Name;
  protocol::Null RenamedAt;
  protocol::Null Icon;
  protocol::Null Color;  // "#RRGGBB"
  protocol::Null StyledAt;
  bool LockOnPhone = false;
  bool operator==(const CollMeta&) const = default;

  template <typename Self, typename Visit>
  static void Fields(Self& self, Visit&& visit) {
    visit("format", self.Format, json::kAlways);
    visit("version", self.Version, json::kAlways);
    visit("id", self.ID, json::kAlways);
    visit("name", self.Name, json::kAlways);
    visit("renamedAt", self.RenamedAt, json::kAlways);
    visit("icon", self.Icon, json::kAlways);
    visit("color", self.Color, json::kAlways);
    visit("styledAt", self.StyledAt, json::kAlways);
    visit("lockOnPhone", self.LockOnPhone, json::kAlways);
  }
};

inline constexpr const char* kMetaName = ".cvn.json";

namespace detail {
// Writes the metadata into the folder at dir (format and version set), hidden.
Status writeMeta(const std::string& dir, CollMeta meta);
}  // namespace detail

// The icon names the phone knows, in its order.
extern const std::array<std::string_view, 44> Icons;

struct ColorEntry {
  std::string_view Name;
  std::string_view Hex;
};
extern const std::array<ColorEntry, 14> Colors;
void to_json(json::Json& j, const ColorEntry& c);

}  // namespace cvn::folder
