// SPDX-License-Identifier: LicenseRef-proprietary
// Go-style quoting for "%q" in our message texts.
#pragma once

#include <string>
#include <string_view>

namespace cvn {

// The text in double quotes, with quotes and backslashes escaped and control
// characters and invalid UTF-8 bytes written as escapes, as Go's %q does.
std::string Quote(std::string_view text);

}  // namespace cvn
