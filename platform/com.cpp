// The process's class table for CoCreateInstance, and the apartment calls,
// which have nothing to set up on this platform.
#include "platform/com.h"

#include <mutex>
#include <vector>

namespace platform {

namespace {

struct Entry {
  CLSID clsid;
  ClassFactory factory;
};

std::mutex& TableLock() {
  static std::mutex m;
  return m;
}

std::vector<Entry>& Table() {
  static std::vector<Entry> t;
  return t;
}

}  // namespace

void RegisterClassFactory(const CLSID& clsid, ClassFactory factory) {
  std::lock_guard<std::mutex> lock(TableLock());
  for (auto& e : Table()) {
    if (e.clsid == clsid) {
      e.factory = std::move(factory);
      return;
    }
  }
  Table().push_back({clsid, std::move(factory)});
}

void UnregisterClassFactory(const CLSID& clsid) {
  std::lock_guard<std::mutex> lock(TableLock());
  auto& t = Table();
  for (auto it = t.begin(); it != t.end(); ++it) {
    if (it->clsid == clsid) {
      t.erase(it);
      return;
    }
  }
}

HRESULT CoInitialize(void*) { return S_OK; }
void CoUninitialize() {}

HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, uint32_t, const IID& iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (outer) return static_cast<HRESULT>(0x80040110);  // CLASS_E_NOAGGREGATION
  ClassFactory factory;
  {
    std::lock_guard<std::mutex> lock(TableLock());
    for (auto& e : Table())
      if (e.clsid == clsid) factory = e.factory;
  }
  if (!factory) return REGDB_E_CLASSNOTREG;
  return factory(iid, out);
}

}  // namespace platform
