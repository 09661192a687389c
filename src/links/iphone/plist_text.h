// SPDX-License-Identifier: LicenseRef-proprietary
// Reading a text value out of a property-list dictionary (libplist).
#pragma once

#include <plist/plist.h>

#include <string>

namespace cvn::links::iphone::detail {

// The text under key; "" when dict is null or the value is missing or not a text.
std::string stringAt(plist_t dict, const char* key);

}  // namespace cvn::links::iphone::detail
