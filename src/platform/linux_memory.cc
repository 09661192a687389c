#include <malloc.h>

#include "platform/memory.h"

namespace cvn::platform {

void KeepLargeBuffers() {
  // Blocks below 32 MiB (glibc's largest threshold) come from the heap, and
  // the heap gives memory back only when 64 MiB lie free at its top. Fixed
  // values also stop glibc from moving the threshold as blocks are freed.
  (void)mallopt(M_MMAP_THRESHOLD, 32 << 20);
  (void)mallopt(M_TRIM_THRESHOLD, 64 << 20);
}

}  // namespace cvn::platform
