// A program built without the sanitizers (whose allocator replaces the C
// library's, so the heap's settings do nothing under them): it applies the
// programs' heap setting and prints, for blocks of a few sizes, whether
// each came from the heap or as a mapping of its own, and whether the heap
// kept the memory of the blocks it held once they were freed. One line:
// "<MiB>:heap|mapping ... freed:kept|returned".
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "util/heap_reuse.h"

int main() {
  qs::util::ReuseLargeAllocations();
  const size_t kMiB = size_t{1} << 20;
  std::vector<void*> held;
  for (size_t mib : {size_t{8}, size_t{24}, size_t{64}, size_t{160}}) {
    size_t mapped_before = mallinfo2().hblkhd;
    void* block = std::malloc(mib * kMiB);
    if (!block) return 1;
    std::memset(block, 1, mib * kMiB);
    bool own_mapping = mallinfo2().hblkhd >= mapped_before + mib * kMiB;
    std::printf("%zu:%s ", mib, own_mapping ? "mapping" : "heap");
    if (own_mapping) {
      std::free(block);
    } else {
      held.push_back(block);
    }
  }
  size_t heap_before = mallinfo2().arena;
  for (void* block : held) std::free(block);
  std::printf("freed:%s\n", mallinfo2().arena + kMiB >= heap_before ? "kept" : "returned");
  return 0;
}
