// SPDX-License-Identifier: LicenseRef-proprietary
// The content check that tells a damaged or cut-off photo or video from a
// good one. The empty text means no fault was found.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace cvn::folder {

namespace detail {
// "cut" for an empty file or content that ends too early for its type,
// "nomoov" for an ISO-family video without its movie header or media data.
std::string checkFile(const std::string& path, int64_t size);
// The same on a file already open (its position does not matter): the reader
// checks the file it has just hashed without opening it again.
std::string checkOpened(platform::File& f, int64_t size);
std::string checkISO(platform::File& f, int64_t size, const std::string& brand);
std::string checkJPEG(platform::File& f, int64_t size);
std::string checkPNG(platform::File& f, int64_t size);
}  // namespace detail

}  // namespace cvn::folder
