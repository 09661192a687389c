// SPDX-License-Identifier: LicenseRef-proprietary
// The allocator's tuning has no Windows counterpart worth its cost: the
// plain forms give the same results.
#include "platform/memory.h"

#include <malloc.h>

namespace cvn::platform {

void KeepLargeBuffers() {}

void ShareHeaps() {}

void ReturnFreeMemory() {
  (void)_heapmin();
}

void PreferHugePages(const void*, size_t) {}

std::string UnwrittenString(size_t n) {
  std::string out;
  out.resize_and_overwrite(n, [n](char*, size_t) { return n; });
  return out;
}

}  // namespace cvn::platform
