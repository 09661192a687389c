// SPDX-License-Identifier: LicenseRef-proprietary
#include "protocol/names.h"

#include "base/utf8.h"

namespace cvn::protocol {

bool ValidName(const std::string& name) {
  if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
  size_t i = 0;
  while (i < name.size()) {
    auto [rune, width] = DecodeRune(std::string_view(name).substr(i));
    if (rune < 0) return false;
    // Tested on decoded code points, not bytes: U+0085 is stored as C2 85, and a byte 0x85 can
    // also belong to an ordinary letter.
    if (rune == '/' || rune == '\\' || rune < 0x20 || (rune >= 0x7f && rune <= 0x9f)) return false;
    i += width;
  }
  return true;
}

std::string Numbered(const std::string& name, int64_t n) {
  if (n == 1) return name;
  // The extension starts at the last "." of the last element, unless that dot
  // opens the element (".profile" has none).
  size_t slash = name.rfind('/');
  size_t start = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = name.rfind('.');
  size_t ext = name.size();
  // In "a.b/c" start is 4, so the dot at 1 belongs to the folder and n = 2 gives "a.b/c (2)";
  // "x.tar.gz" becomes "x.tar (2).gz".
  if (dot != std::string::npos && dot >= start && dot != start) ext = dot;
  return name.substr(0, ext) + " (" + std::to_string(n) + ")" + name.substr(ext);
}

std::string ClashName(const std::string& name,
                      const std::function<bool(const std::string&)>& taken) {
  // Numbered returns the name unchanged for 1, so a free name stays as it is; the loop ends only
  // when taken() returns false.
  for (int64_t n = 1;; n++) {
    std::string candidate = Numbered(name, n);
    if (!taken(candidate)) return candidate;
  }
}

}  // namespace cvn::protocol
