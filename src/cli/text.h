// Small pieces of the console's texts for people.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace cvn::cli {

// Bytes as "%.1f GB" of 1,000,000,000 bytes.
std::string gb(int64_t bytes);
// Adds item to a list text, with sep between items.
void appendItem(std::string& out, std::string_view sep, std::string_view item);

}  // namespace cvn::cli
