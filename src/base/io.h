// SPDX-License-Identifier: LicenseRef-proprietary
// Byte streams: the readers and writers that links and files hand out.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "base/error.h"

namespace cvn {

class Reader {
 public:
  virtual ~Reader() = default;
  // Reads up to buf.size() bytes; 0 means the end.
  virtual Result<size_t> Read(std::span<char> buf) = 0;
  virtual Status Close() { return {}; }
  // The exact count of bytes still to come, when the source can tell it.
  virtual std::optional<int64_t> Remaining() const { return std::nullopt; }
};

class Writer {
 public:
  virtual ~Writer() = default;
  virtual Status Write(std::string_view data) = 0;
  virtual Status Close() = 0;
  // Copies from r in the writer's own way, when it has one (a file from a
  // file: in the kernel, without the bytes passing through this process),
  // adding what it copied to copied. True when r is at its end; false when
  // the rest, if any, must go through memory (any failure is left to that path).
  virtual bool CopyFrom(Reader& r, int64_t& copied) {
    (void)r;
    (void)copied;
    return false;
  }
};

// An in-memory text as a reader; it always knows what is left.
class StringReader : public Reader {
 public:
  explicit StringReader(std::string data) : data_(std::move(data)) {}
  Result<size_t> Read(std::span<char> buf) override;
  std::optional<int64_t> Remaining() const override {
    return static_cast<int64_t>(data_.size() - pos_);
  }

 private:
  std::string data_;
  size_t pos_ = 0;
};

// Everything a reader gives, up to limit bytes (more is an error).
Result<std::string> ReadAll(Reader& r, size_t limit = SIZE_MAX);
// Copies every byte of r into w; returns the count. Errors say which side failed.
struct CopyError {
  bool Reading;
  Error Err;
};
[[nodiscard]] std::expected<int64_t, CopyError> Copy(Writer& w, Reader& r);

}  // namespace cvn
