// SPDX-License-Identifier: LicenseRef-proprietary
// Lower-case hexadecimal text of bytes.
#pragma once

#include <span>
#include <string>

namespace cvn {

std::string Hex(std::span<const unsigned char> bytes);

}  // namespace cvn
