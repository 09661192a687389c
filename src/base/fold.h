// SPDX-License-Identifier: LicenseRef-proprietary
// Unicode simple case folding: names that differ by case only are one name
// on Windows, so every clash check compares folded names. And the
// normalisation form NFC, which a secret typed on two systems is compared in.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace cvn {

// The text with every code point simply case-folded. Invalid bytes stay as they are.
std::string FoldCase(std::string_view text);

// The letters and digits of the text, each lower-cased; everything else
// (spaces, punctuation, invalid bytes) left out.
std::string LettersAndDigitsLowered(std::string_view text);

// The UTF-8 text in Unicode normalisation form NFC; invalid bytes become U+FFFD.
Result<std::string> NormalizeNFC(std::string_view text);

}  // namespace cvn
