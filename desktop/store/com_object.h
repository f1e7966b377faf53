// Reference counting and QueryInterface shared by the store's COM objects:
// each object lives on the heap and goes with its last Release.
#pragma once

#include <cstdint>

#include "host/qs_host_errors.h"
#include "platform/com.h"

namespace qs::desktop {

// The node, attachment or book asked for is not in the store.
inline constexpr platform::HRESULT kNotFound = host::kHostNotFound;
inline constexpr platform::HRESULT kFileNotFound = host::kHostFileNotFound;

class CQSComObject {
 protected:
  CQSComObject() = default;
  virtual ~CQSComObject() = default;
  CQSComObject(const CQSComObject&) = delete;
  CQSComObject& operator=(const CQSComObject&) = delete;

  uint32_t AddRefImpl() { return refs_.Add(); }
  uint32_t ReleaseImpl() {
    uint32_t n = refs_.Sub();
    if (n == 0) delete this;
    return n;
  }

 private:
  platform::RefCount refs_;
};

// Hands out `p` as the interface asked for, with a new reference.
template <typename I>
platform::HRESULT GiveInterface(I* p, void** out) {
  *out = p;
  p->AddRef();
  return platform::S_OK;
}

// Passes a new object's single reference to an out parameter.
inline platform::HRESULT GiveObject(platform::IUnknown* object, platform::IUnknown** out) {
  *out = object;
  return object ? platform::S_OK : platform::E_OUTOFMEMORY;
}

}  // namespace qs::desktop
