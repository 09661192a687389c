// SHA-256 of one file, fed to the digest in chunks of 32,768 bytes.
#pragma once

#include <functional>
#include <string>

#include "base/error.h"
#include "core/digest.h"

namespace cvn::core {

inline constexpr size_t kHashChunk = 32768;

// The digest of the file's content; onRead (may be empty) hears the size of
// every non-empty chunk. Failures read "hash <path>: <cause>".
//
// With readAhead, a second thread reads the file while this one hashes: a
// file in the page cache is then hashed at the digest's own speed instead of
// paying for the copy out of the cache as well. Worth it only for a large file
// while a core would otherwise stay idle.
Result<Digest> hashFile(const std::string& path, const std::function<void(size_t)>& onRead,
                        bool readAhead = false);

}  // namespace cvn::core
