#include <malloc.h>

#include "platform/memory.h"

namespace cvn::platform {

void KeepLargeBuffers() {
  // Blocks below 8 MiB come from the heap, and the heap gives memory back
  // only when 32 MiB lie free at its top. Larger blocks (a scan's list of
  // tens of MB) are still mapped and returned whole, so they leave no hole
  // in the heap. Fixed values also stop glibc from moving the threshold.
  (void)mallopt(M_MMAP_THRESHOLD, 8 << 20);
  (void)mallopt(M_TRIM_THRESHOLD, 32 << 20);
}

}  // namespace cvn::platform
