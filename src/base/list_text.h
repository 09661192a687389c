// SPDX-License-Identifier: LicenseRef-proprietary
// Lists written as text for people: "a, b, c".
#pragma once

#include <string>
#include <string_view>

namespace cvn {

// Adds item to a list text, with sep between items.
void AppendItem(std::string& out, std::string_view sep, std::string_view item);

}  // namespace cvn
