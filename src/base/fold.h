// SPDX-License-Identifier: LicenseRef-proprietary
// Unicode simple case folding: names that differ by case only are one name
// on Windows, so every clash check compares folded names.
#pragma once

#include <string>
#include <string_view>

namespace cvn {

// The text with every code point simply case-folded. Invalid bytes stay as they are.
std::string FoldCase(std::string_view text);

}  // namespace cvn
