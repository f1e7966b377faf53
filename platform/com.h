// COM basics: HRESULT codes, GUIDs, IUnknown, a counted pointer and the class
// factory table behind CoCreateInstance. The desktop application's object
// model and the in-memory streams are built on these, as on Windows.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <utility>

namespace platform {

using HRESULT = int32_t;
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005);
inline constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFF);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154);
inline constexpr HRESULT STG_E_INVALIDFUNCTION = static_cast<HRESULT>(0x80030001);
inline constexpr HRESULT STG_E_MEDIUMFULL = static_cast<HRESULT>(0x80030070);

// Only a negative HRESULT is a failure; S_FALSE counts as success.
inline constexpr bool Failed(HRESULT hr) { return hr < 0; }
inline constexpr bool Succeeded(HRESULT hr) { return hr >= 0; }

struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
  friend constexpr bool operator==(const GUID&, const GUID&) = default;
};
using IID = GUID;
using CLSID = GUID;

// Every interface names its identifier as a static member kIID, so that
// ComPtr<T>::As can ask for it.
struct IUnknown {
  static constexpr IID kIID{0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
  virtual HRESULT QueryInterface(const IID& iid, void** out) = 0;
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;

 protected:
  ~IUnknown() = default;
};
inline constexpr const IID& IID_IUnknown = IUnknown::kIID;

// Holds one reference; releases it when it goes.
template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}
  // Takes a new reference to p.
  explicit ComPtr(T* p) : p_(p) {
    if (p_) p_->AddRef();
  }
  ComPtr(const ComPtr& o) : p_(o.p_) {
    if (p_) p_->AddRef();
  }
  ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  ~ComPtr() { Reset(); }
  ComPtr& operator=(ComPtr o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }

  // Adopts a reference the caller already owns (as returned by an out
  // parameter).
  static ComPtr Attach(T* p) {
    ComPtr c;
    c.p_ = p;
    return c;
  }
  T* Detach() { return std::exchange(p_, nullptr); }
  void Reset() {
    if (T* p = std::exchange(p_, nullptr)) p->Release();
  }
  // Address for an out parameter; releases what was held.
  T** Put() {
    Reset();
    return &p_;
  }
  void** PutVoid() { return reinterpret_cast<void**>(Put()); }

  T* Get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }

  // QueryInterface for U; empty on failure.
  template <typename U>
  ComPtr<U> As() const {
    ComPtr<U> out;
    if (p_ && Failed(p_->QueryInterface(U::kIID, out.PutVoid()))) out.Reset();
    return out;
  }

 private:
  T* p_ = nullptr;
};

// Reference count for objects that live on the heap and die on the last
// Release.
class RefCount {
 public:
  uint32_t Add() { return ++n_; }
  uint32_t Sub() { return --n_; }

 private:
  std::atomic<uint32_t> n_{0};
};

// The class table behind CoCreateInstance. A factory receives the interface
// asked for and returns the new object's reference through `out`.
using ClassFactory = std::function<HRESULT(const IID& iid, void** out)>;
void RegisterClassFactory(const CLSID& clsid, ClassFactory factory);
void UnregisterClassFactory(const CLSID& clsid);

inline constexpr uint32_t CLSCTX_ALL = 23;  // in-process server and handler, local and remote server
HRESULT CoInitialize(void* reserved);
void CoUninitialize();
HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, uint32_t context, const IID& iid, void** out);

}  // namespace platform
