// SPDX-License-Identifier: LicenseRef-proprietary
// Small UTF-8 checks shared by every reader of outside names and texts.
#pragma once

#include <string_view>
#include <utility>

namespace cvn {

// The first code point of text and its width in bytes. An invalid or
// truncated sequence gives (-1, 1); an empty text gives (-1, 0).
std::pair<int, size_t> DecodeRune(std::string_view text);

// Whether the whole text is valid UTF-8 (no overlong forms, no surrogates).
bool ValidUTF8(std::string_view text);

}  // namespace cvn
