// The heap's treatment of large blocks (see heap_reuse.h).
#include "util/heap_reuse.h"

#include <malloc.h>

namespace qs::util {

void ReuseLargeAllocations() {
  // Setting either turns off the library's own adjusting of both, which
  // raises the mapping threshold only after a mapped block was freed and
  // still trims the heap's top at twice that.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 128 << 20);
}

}  // namespace qs::util
