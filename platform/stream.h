// In-memory byte streams: the IStream stand-in and the growable memory block
// behind it (CreateStreamOnHGlobal / GetHGlobalFromStream). Request bodies,
// responses, archives and decrypted passwords pass through them.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/com.h"
#include "platform/secret.h"

namespace platform {

inline constexpr uint32_t STREAM_SEEK_SET = 0;
inline constexpr uint32_t STREAM_SEEK_CUR = 1;
inline constexpr uint32_t STREAM_SEEK_END = 2;

// The slice of IStream the system uses.
struct IStream : IUnknown {
  static constexpr IID kIID{0x0000000C, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
  // Reads up to `size` bytes at the position; `read` gets the count (may be
  // short at the end). S_OK when all were read, S_FALSE when fewer.
  virtual HRESULT Read(void* buffer, uint32_t size, uint32_t* read) = 0;
  // Writes at the position, growing the stream as needed.
  virtual HRESULT Write(const void* data, uint32_t size, uint32_t* written) = 0;
  // Moves the position; seeking before the start fails. The new position is
  // returned through `new_pos` when given.
  virtual HRESULT Seek(int64_t move, uint32_t origin, uint64_t* new_pos) = 0;
  // Sets the size; the position is kept, even past the new end.
  virtual HRESULT SetSize(uint64_t size) = 0;
  // The size in bytes (the cbSize of Stat).
  virtual HRESULT GetSize(uint64_t* size) = 0;

 protected:
  ~IStream() = default;
};

// The memory-backed stream. Its bytes are the "global memory block" that
// GetHGlobalFromStream hands out: the whole content, contiguous. `Bytes` is
// the vector that holds them: a plain one, or SecretBytes for a stream that
// holds a secret (every block it gives up, growing or going, is wiped).
template <typename Bytes>
class BasicMemStream final : public IStream {
 public:
  HRESULT QueryInterface(const IID& iid, void** out) override;
  uint32_t AddRef() override { return refs_.Add(); }
  uint32_t Release() override;

  HRESULT Read(void* buffer, uint32_t size, uint32_t* read) override;
  HRESULT Write(const void* data, uint32_t size, uint32_t* written) override;
  HRESULT Seek(int64_t move, uint32_t origin, uint64_t* new_pos) override;
  HRESULT SetSize(uint64_t size) override;
  HRESULT GetSize(uint64_t* size) override;

  Bytes& Block() { return bytes_; }
  uint64_t Position() const { return pos_; }

  // A new stream with one reference for the caller; null without memory.
  static BasicMemStream* New();

 private:
  BasicMemStream() = default;
  ~BasicMemStream() = default;

  RefCount refs_;
  Bytes bytes_;
  uint64_t pos_ = 0;
};

using CMemStream = BasicMemStream<std::vector<uint8_t>>;
using CSecretMemStream = BasicMemStream<SecretBytes>;

// Creates an empty memory stream with one reference for the caller. The
// first argument must be null (no initial block); the memory always goes
// with the stream.
HRESULT CreateStreamOnHGlobal(void* block, bool delete_on_release, IStream** out);
inline ComPtr<IStream> NewMemStream() {
  IStream* s = nullptr;
  CreateStreamOnHGlobal(nullptr, true, &s);
  return ComPtr<IStream>::Attach(s);
}

// An empty memory stream for a secret (a decrypted password): its memory
// is wiped whenever it is given up. It has no block for
// GetHGlobalFromStream.
ComPtr<IStream> NewSecretMemStream();

// The memory block of a memory stream; E_INVALIDARG for any other stream.
HRESULT GetHGlobalFromStream(IStream* stream, std::vector<uint8_t>** block);

}  // namespace platform
