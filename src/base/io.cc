// SPDX-License-Identifier: LicenseRef-proprietary
#include "base/io.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/scratch.h"

namespace cvn {

// Moves bytes out of a Reader, into memory or a Writer, in loops that end when a read gives 0.
// StringReader fits them by giving 0 once pos_ reaches the end of its text.
Result<size_t> StringReader::Read(std::span<char> buf) {
  size_t n = std::min(buf.size(), data_.size() - pos_);
  std::memcpy(buf.data(), data_.data() + pos_, n);
  pos_ += n;
  return n;
}

Result<std::string> ReadAll(Reader& r, size_t limit) {
  std::string out;
  char buf[65536];
  for (;;) {
    auto n = r.Read(buf);
    if (!n) return Fail(std::move(n).error());
    if (*n == 0) return out;
    // Checked before appending, so out never grows past limit; exactly limit bytes still pass.
    if (out.size() + *n > limit) return Fail("more than " + std::to_string(limit) + " bytes");
    out.append(buf, *n);
  }
}

std::expected<int64_t, CopyError> Copy(Writer& w, Reader& r) {
  int64_t total = 0;
  // False may follow a partial copy: total keeps that count and the loop goes on from where r
  // stands.
  if (w.CopyFrom(r, total)) return total;
  Scratch scratch(1 << 20);
  const std::span<char> buf = scratch.Span();
  for (;;) {
    auto n = r.Read(buf);
    if (!n) return std::unexpected(CopyError{true, std::move(n).error()});
    if (*n == 0) return total;
    auto ok = w.Write(std::string_view(buf.data(), *n));
    if (!ok) return std::unexpected(CopyError{false, std::move(ok).error()});
    total += static_cast<int64_t>(*n);
  }
}

}  // namespace cvn
