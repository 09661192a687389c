// SPDX-License-Identifier: LicenseRef-proprietary
// How this system writes an absolute path.
#pragma once

#include <string_view>

namespace cvn::platform {

// Whether path names a place from a root of its own rather than from the
// working folder: "/x" on Linux; "C:/x", "C:\x", "//server/share" and "/x"
// (the root of the working drive) on Windows. Only the spelling is read; nothing is asked of the
// disk.
bool IsAbsolute(std::string_view path);

}  // namespace cvn::platform
