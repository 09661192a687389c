// SPDX-License-Identifier: LicenseRef-proprietary
// Small pieces of the console's texts for people.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace cvn::cli {

namespace detail {
// Bytes as "%.1f GB" of 1,000,000,000 bytes.
std::string gb(int64_t bytes);
}  // namespace detail

}  // namespace cvn::cli
