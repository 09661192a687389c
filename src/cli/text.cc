// SPDX-License-Identifier: LicenseRef-proprietary
#include "cli/text.h"

#include <cstdio>

namespace cvn::cli {
using namespace detail;

std::string detail::gb(int64_t bytes) {
  char buf[64];
  // Rounds to one decimal: 2,460,000,000 bytes print as "2.5 GB", and 40,000,000 bytes as "0.0
  // GB".
  std::snprintf(buf, sizeof buf, "%.1f GB", static_cast<double>(bytes) / 1e9);
  return buf;
}

}  // namespace cvn::cli
