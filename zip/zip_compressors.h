// The writer's two compressors, kept from entry to entry and from one
// writer to the thread's next: zlib's stream for large entries, libdeflate
// with its input and output buffers for entries read whole.
#pragma once

#include <libdeflate.h>
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "zip/zip_writer.h"

struct ZipWriter::Deflater {
  z_stream stream{};
  bool used = false;
  ~Deflater() { deflateEnd(&stream); }
};

// A byte buffer that grows without initialising its bytes (a vector would
// zero every byte it grows by, for each entry).
struct GrowBuffer {
  std::unique_ptr<uint8_t[]> data;
  size_t capacity = 0;
  // At least `size` bytes of room, keeping the first `keep`. False when
  // memory cannot be had.
  bool Reserve(size_t size, size_t keep) {
    if (size <= capacity) return true;
    std::unique_ptr<uint8_t[]> bigger(new (std::nothrow) uint8_t[size]);
    if (!bigger) return false;
    if (keep > 0) std::memcpy(bigger.get(), data.get(), keep);
    data = std::move(bigger);
    capacity = size;
    return true;
  }
  void Release() {
    data.reset();
    capacity = 0;
  }
};

struct ZipWriter::WholeDeflater {
  libdeflate_compressor* compressor = nullptr;
  GrowBuffer input;
  GrowBuffer output;
  ~WholeDeflater() { libdeflate_free_compressor(compressor); }
};
