// SPDX-License-Identifier: LicenseRef-proprietary
// Reading values out of a property-list dictionary (libplist).
#pragma once

#include <plist/plist.h>

#include <cstdint>
#include <string>

namespace cvn::links::iphone::detail {

// The text under key; "" when dict is null or the value is missing or not a text.
std::string stringAt(plist_t dict, const char* key);
// The unsigned integer under key; 0 when missing or of another kind.
uint64_t uintAt(plist_t dict, const char* key);

}  // namespace cvn::links::iphone::detail
