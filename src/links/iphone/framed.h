// SPDX-License-Identifier: LicenseRef-proprietary
// Property lists framed as lockdown and its services frame them: a 4-byte
// big-endian length, then the list as XML.
#pragma once

#include <plist/plist.h>

#include <cstdint>
#include <memory>
#include <string>

#include "base/error.h"
#include "links/iphone/afc.h"

namespace cvn::links::iphone::detail {

struct plistFree {
  void operator()(plist_t p) const { plist_free(p); }
};
using plistHandle = std::unique_ptr<void, plistFree>;

// The list as XML text.
std::string plistXML(plist_t p);
// Any property list form; null when the bytes are not one.
plistHandle parsePlist(std::string_view bytes);

// Exactly n bytes, or a failure when the stream ends first.
Status readFull(conn& c, char* buf, size_t n);
// One framed list each way. A frame longer than limit or holding no list fails.
Status sendFramed(conn& c, plist_t p);
Result<plistHandle> readFramed(conn& c, uint32_t limit = 1u << 20);

}  // namespace cvn::links::iphone::detail
