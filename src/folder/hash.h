// SPDX-License-Identifier: LicenseRef-proprietary
// SHA-256 of one file, fed to the digest in chunks of 32,768 bytes.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>

#include "base/error.h"
#include "folder/digest.h"
#include "platform/platform.h"

namespace cvn::folder {

inline constexpr size_t kHashChunk = 32768;

namespace detail {
// The digest of the file's content; onRead (may be empty) hears the size of
// every non-empty chunk. Failures read "hash <path>: <cause>".
//
// With readAhead, the file is read on this thread and hashed on another: a
// file in the page cache is then hashed at the digest's own speed instead of
// paying for the copy out of the cache as well. Worth it only for a large file
// while a core would otherwise stay idle.
//
// opened (may be empty) runs on the file after it was read whole, before it
// is closed: a look at the same file costs no second open.
Result<Digest> hashFile(const std::string& path, const std::function<void(size_t)>& onRead,
                        bool readAhead = false,
                        const std::function<void(platform::File&)>& opened = {});
}  // namespace detail

// SHA-256 of a stream computed on a thread of its own, so that a copy goes on
// reading and writing while the bytes already copied are hashed. The caller
// fills the buffer that next() gives, hands it over with hash(), and after
// the last one calls finish(), which also makes the pipe ready for the next
// stream: one pipe serves many files, its buffers and thread made once
// (fresh buffers per file cost more in page faults than the copy itself).
class HashPipe {
 public:
  // onRead, when given, hears every chunk on the pipe's own thread.
  explicit HashPipe(size_t bufferSize, size_t buffers = 4, std::function<void(size_t)> onRead = {});
  ~HashPipe();
  HashPipe(const HashPipe&) = delete;
  HashPipe& operator=(const HashPipe&) = delete;

  // False when SHA-256 could not be set up (then nothing else may be called).
  bool Ready() const;
  // A free buffer (waits while every buffer is still queued for hashing).
  std::span<char> Next();
  // Queues the first n bytes of the buffer next() gave.
  void Hash(size_t n);
  // The digest of everything queued since the last finish; waits for the
  // queue to empty.
  Digest Finish();

 private:
  struct impl;
  std::unique_ptr<impl> p_;
};

}  // namespace cvn::folder
