// SHA-256 of one file, read in chunks of 32,768 bytes.
#pragma once

#include <functional>
#include <string>

#include "base/error.h"
#include "core/digest.h"

namespace cvn::core {

inline constexpr size_t kHashChunk = 32768;

// The digest of the file's content; onRead (may be empty) hears the size of
// every non-empty chunk. Failures read "hash <path>: <cause>".
Result<Digest> hashFile(const std::string& path, const std::function<void(size_t)>& onRead);

}  // namespace cvn::core
