#include "cli/text.h"

#include <cstdio>

namespace cvn::cli {

std::string gb(int64_t bytes) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f GB", static_cast<double>(bytes) / 1e9);
  return buf;
}

void appendItem(std::string& out, std::string_view sep, std::string_view item) {
  if (!out.empty()) out += sep;
  out += item;
}

}  // namespace cvn::cli
