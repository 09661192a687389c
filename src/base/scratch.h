// SPDX-License-Identifier: LicenseRef-proprietary
// Reading buffers that outlive one use: a fresh mebibyte for every file costs
// more in page faults than copying or hashing a small file. They are lent
// from one pool for the whole process rather than kept per thread: a
// thread_local with a destructor is freed twice at thread exit by the
// Windows C++ runtime we build with (heap corruption seen under wine).
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace cvn {

// A buffer of at least n bytes, lent for this object's life; what it held
// before is not kept.
class Scratch {
 public:
  explicit Scratch(size_t n);
  ~Scratch();
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  std::span<char> Span() { return {buf_.data(), n_}; }
  char* Data() { return buf_.data(); }

 private:
  std::vector<char> buf_;
  size_t n_;
};

}  // namespace cvn
