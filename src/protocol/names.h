// SPDX-License-Identifier: LicenseRef-proprietary
// Rules for single file and folder names shared with the phone.
#pragma once

#include <functional>
#include <string>

namespace cvn::protocol {

// Not empty, at most 255 bytes, not "." or "..", valid UTF-8, no "/" or "\",
// no control character (U+0000–U+001F, U+007F–U+009F).
bool ValidName(const std::string& name);
// The n-th form of a name: "photo.jpg", "photo (2).jpg", "photo (3).jpg", …
std::string Numbered(const std::string& name, int64_t n);
// The first numbered form of name that taken() says is free.
std::string ClashName(const std::string& name,
                      const std::function<bool(const std::string&)>& taken);

}  // namespace cvn::protocol
