// SPDX-License-Identifier: LicenseRef-proprietary
#include <malloc.h>
#include <sys/mman.h>

#include <cstdint>

#include "platform/memory.h"

namespace cvn::platform {
namespace {

constexpr size_t kLarge = 8 << 20;

}  // namespace

void KeepLargeBuffers() {
  // Blocks below 8 MiB come from the heap, and the heap gives memory back
  // only when 32 MiB lie free at its top. Larger blocks (a scan's list of
  // tens of MB) are still mapped and returned whole, so they leave no hole
  // in the heap. Fixed values also stop glibc from moving the threshold.
  (void)mallopt(M_MMAP_THRESHOLD, kLarge);
  (void)mallopt(M_TRIM_THRESHOLD, 32 << 20);
}

void ShareHeaps() {
  (void)mallopt(M_ARENA_MAX, 2);
}

void ReturnFreeMemory() {
  // Every arena, and the whole free pages inside them, not only the top.
  (void)malloc_trim(0);
}

void PreferHugePages(const void* p, size_t n) {
  if (p == nullptr || n < kLarge) return;
  // Whole 4 KiB pages inside the block only: the advice marks pages, and a
  // page shared with the allocator's own record stays as it is.
  constexpr uintptr_t kPage = 4096;
  const auto at = reinterpret_cast<uintptr_t>(p);
  const uintptr_t begin = (at + kPage - 1) & ~(kPage - 1);
  const uintptr_t end = (at + n) & ~(kPage - 1);
  // Only advice: without it the pages come 4 KiB at a time, as before.
  if (end > begin) (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

std::string UnwrittenString(size_t n) {
  std::string out;
  out.reserve(n);
  PreferHugePages(out.data(), out.capacity());
  // The size the operation is handed may be larger than n (libstdc++ 12),
  // so n is the one to keep.
  out.resize_and_overwrite(n, [n](char*, size_t) { return n; });
  return out;
}

}  // namespace cvn::platform
