// curl's global initialisation with wiping memory functions.
#include "platform/curl_memory.h"

#include <curl/curl.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/secret.h"

namespace platform {

namespace {

// The block's whole usable size is wiped: curl may have written anywhere in
// it. malloc_usable_size answers for blocks of this process's malloc (and
// for the sanitizers' allocator, which replaces it).
void WipingFree(void* p) {
  if (!p) return;
  WipeMemory(p, malloc_usable_size(p));
  std::free(p);
}

// realloc may give the old block back with the data still in it; moving
// the data by hand lets the old block be wiped first.
void* WipingRealloc(void* p, size_t size) {
  if (!p) return std::malloc(size);
  if (size == 0) {
    WipingFree(p);
    return nullptr;
  }
  const size_t old_size = malloc_usable_size(p);
  if (size <= old_size) return p;
  void* q = std::malloc(size);
  if (!q) return nullptr;  // the old block stays valid, as with realloc
  std::memcpy(q, p, old_size);
  WipingFree(p);
  return q;
}

char* Strdup(const char* s) { return ::strdup(s); }
void* Malloc(size_t size) { return std::malloc(size); }
void* Calloc(size_t n, size_t size) { return std::calloc(n, size); }

}  // namespace

void CurlGlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] {
    curl_global_init_mem(CURL_GLOBAL_DEFAULT, Malloc, WipingFree, WipingRealloc, Strdup, Calloc);
  });
}

}  // namespace platform
