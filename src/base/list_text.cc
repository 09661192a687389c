// SPDX-License-Identifier: LicenseRef-proprietary
#include "base/list_text.h"

namespace cvn {

// Writes sep only when out already holds text, so no separator leads.
void AppendItem(std::string& out, std::string_view sep, std::string_view item) {
  if (!out.empty()) out += sep;
  out += item;
}

}  // namespace cvn
