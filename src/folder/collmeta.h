// SPDX-License-Identifier: LicenseRef-proprietary
// A Collection's identity and look, kept in the hidden file .cvn.json inside
// its folder, and the icons and colours that the phone knows.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "protocol/null.h"

namespace cvn::folder {

struct CollMeta {
  std::string Format = "cvn-folder";  // "format"
  int Version = 1;                    // "version"
  std::string ID;                     // "id"
  std::string Name;                   // "name"
  protocol::Null RenamedAt;           // "renamedAt"
  protocol::Null Icon;                // "icon"
  protocol::Null Color;               // "color": "#RRGGBB"
  protocol::Null StyledAt;            // "styledAt"
  bool LockOnPhone = false;           // "lockOnPhone"
  bool operator==(const CollMeta&) const = default;
};
void to_json(json::Json& j, const CollMeta& m);
void from_json(const json::Json& j, CollMeta& m);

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
