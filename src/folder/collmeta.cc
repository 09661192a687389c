// SPDX-License-Identifier: LicenseRef-proprietary
#include "folder/collmeta.h"

#include "base/path.h"
#include "folder/files.h"

namespace cvn::folder {
using namespace detail;

// Writes a Collection's metadata file and holds the tables of icons and colours. writeMeta takes
// the record by value, so setting format and version leaves the caller's copy as it was. The file
// is hidden only after it is written, and a failure to hide it is ignored: the metadata is already
// stored by then.
Status detail::writeMeta(const std::string& dir, CollMeta meta) {
  meta.Format = "cvn-folder";
  meta.Version = 1;
  std::string file = path::Join(dir, kMetaName);
  if (auto ok = writeJSONFile(file, json::Json(meta)); !ok) return ok;
  (void)hide(file);
  return {};
}

// The size is repeated in the header, so change both together. Too many names do not compile, but
// too few leave empty ones at the end without an error.
const std::array<std::string_view, 44> Icons = {
    "airplane",    "map",         "sea-waves",      "car",      "bicycle",  "tree",
    "sun-light",   "half-moon",   "cloud",          "flower",   "leaf",     "fire-flame",
    "heart",       "group",       "home-simple",    "gift",     "camera",   "movie",
    "music-note",  "headset",     "gamepad",        "tv",       "glasses",  "shirt",
    "coffee-cup",  "pizza-slice", "shopping-bag",   "suitcase", "bank",     "wallet",
    "credit-card", "book",        "graduation-cap", "calendar", "mail",     "phone",
    "palette",     "trophy",      "star",           "sparks",   "hospital", "gym",
    "lock",        "key"};

// The same rule for the size holds here. Each value has the "#RRGGBB" form that CollMeta keeps in
// Color.
const std::array<ColorEntry, 14> Colors = {{{"red", "#FF6B6B"},
                                            {"orange", "#FF9A4D"},
                                            {"amber", "#FFB829"},
                                            {"yellow", "#FFE45C"},
                                            {"lime", "#BEFF50"},
                                            {"green", "#6BE38A"},
                                            {"mint", "#7EF0C8"},
                                            {"teal", "#4FE0D6"},
                                            {"cyan", "#5BCDEB"},
                                            {"sky", "#6AA8FF"},
                                            {"blue", "#7C86FF"},
                                            {"violet", "#A98BFF"},
                                            {"purple", "#D38BFF"},
                                            {"pink", "#FF7FC4"}}};

// The keys start with capitals, unlike those of CollMeta, so readers must ask for "Name" and
// "Hex".
void to_json(json::Json& j, const ColorEntry& c) {
  j = json::Json::object();
  j["Name"] = std::string(c.Name);
  j["Hex"] = std::string(c.Hex);
}

}  // namespace cvn::folder
