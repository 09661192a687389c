// SPDX-License-Identifier: LicenseRef-proprietary

#include <string>

#include "links/mtp/conn.h"

namespace cvn::links::mtp::detail {

// Holds a writer to the exact byte count given for it: Write passes data to put and counts left_
// down, and Close calls commit only when no put has failed and no bytes are left, and abandon
// otherwise.
Status owedWriter::Write(std::string_view data) {
  if (closed_) return Fail("already closed");
  auto n = static_cast<int64_t>(data.size());
  // Refused before put, so failed_ stays unset and a shorter write can still follow.
  if (n > left_)
    return Fail("write of " + std::to_string(n) + " bytes past the size given (" +
                std::to_string(left_) + " left)");
  if (failed_) return Fail(*failed_);
  if (auto ok = put(data); !ok) {
    failed_ = ok.error();
    return ok;
  }
  left_ -= n;
  return {};
}

Status owedWriter::Close() {
  if (closed_) return Fail("already closed");
  closed_ = true;
  // A failed write is the failure that Close reports too.
  if (failed_) {
    abandon();
    return Fail(*failed_);
  }
  if (left_ > 0) {
    abandon();
    return Fail("closed with " + std::to_string(left_) + " bytes not written");
  }
  return commit();
}

}  // namespace cvn::links::mtp::detail
