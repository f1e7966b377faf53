// The memory-backed IStream.
#include "platform/stream.h"

#include <cstring>
#include <new>

namespace platform {

template <typename Bytes>
HRESULT BasicMemStream<Bytes>::QueryInterface(const IID& iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IUnknown::kIID || iid == IStream::kIID) {
    *out = static_cast<IStream*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

template <typename Bytes>
uint32_t BasicMemStream<Bytes>::Release() {
  uint32_t n = refs_.Sub();
  if (n == 0) delete this;
  return n;
}

template <typename Bytes>
HRESULT BasicMemStream<Bytes>::Read(void* buffer, uint32_t size, uint32_t* read) {
  uint64_t avail = pos_ < bytes_.size() ? bytes_.size() - pos_ : 0;
  uint32_t n = size < avail ? size : static_cast<uint32_t>(avail);
  if (n) std::memcpy(buffer, bytes_.data() + pos_, n);
  pos_ += n;
  if (read) *read = n;
  return n == size ? S_OK : S_FALSE;
}

template <typename Bytes>
HRESULT BasicMemStream<Bytes>::Write(const void* data, uint32_t size, uint32_t* written) {
  if (written) *written = 0;
  if (size == 0) return S_OK;
  if (!data) return E_POINTER;
  try {
    if (pos_ + size > bytes_.size()) bytes_.resize(pos_ + size);
  } catch (const std::bad_alloc&) {
    return STG_E_MEDIUMFULL;
  }
  std::memcpy(bytes_.data() + pos_, data, size);
  pos_ += size;
  if (written) *written = size;
  return S_OK;
}

template <typename Bytes>
HRESULT BasicMemStream<Bytes>::Seek(int64_t move, uint32_t origin, uint64_t* new_pos) {
  int64_t base;
  switch (origin) {
    case STREAM_SEEK_SET: base = 0; break;
    case STREAM_SEEK_CUR: base = static_cast<int64_t>(pos_); break;
    case STREAM_SEEK_END: base = static_cast<int64_t>(bytes_.size()); break;
    default: return STG_E_INVALIDFUNCTION;
  }
  int64_t target = base + move;
  if (target < 0) return STG_E_INVALIDFUNCTION;
  pos_ = static_cast<uint64_t>(target);
  if (new_pos) *new_pos = pos_;
  return S_OK;
}

template <typename Bytes>
HRESULT BasicMemStream<Bytes>::SetSize(uint64_t size) {
  try {
    bytes_.resize(size);
  } catch (const std::exception&) {
    return STG_E_MEDIUMFULL;
  }
  return S_OK;
}

template <typename Bytes>
HRESULT BasicMemStream<Bytes>::GetSize(uint64_t* size) {
  if (!size) return E_POINTER;
  *size = bytes_.size();
  return S_OK;
}

template <typename Bytes>
BasicMemStream<Bytes>* BasicMemStream<Bytes>::New() {
  auto* s = new (std::nothrow) BasicMemStream();
  if (s) s->AddRef();
  return s;
}

template class BasicMemStream<std::vector<uint8_t>>;
template class BasicMemStream<SecretBytes>;

HRESULT CreateStreamOnHGlobal(void* block, bool, IStream** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (block) return E_INVALIDARG;
  CMemStream* s = CMemStream::New();
  if (!s) return E_OUTOFMEMORY;
  *out = s;
  return S_OK;
}

ComPtr<IStream> NewSecretMemStream() { return ComPtr<IStream>::Attach(CSecretMemStream::New()); }

HRESULT GetHGlobalFromStream(IStream* stream, std::vector<uint8_t>** block) {
  if (!stream || !block) return E_INVALIDARG;
  // Only our own memory stream has a block; no other IStream implementation
  // is expected here.
  auto* mem = dynamic_cast<CMemStream*>(stream);
  if (!mem) return E_INVALIDARG;
  *block = &mem->Block();
  return S_OK;
}

}  // namespace platform
