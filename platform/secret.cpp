// Wiping memory that held a secret.
#include "platform/secret.h"

#include <string.h>

namespace platform {

void WipeMemory(void* data, size_t size) {
  if (data && size) explicit_bzero(data, size);
}

}  // namespace platform
