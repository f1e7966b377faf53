// The writer's compression (see zip_writer.h): entries read whole deflated
// in one call by libdeflate, larger ones streamed through zlib, and the
// compressors kept from one archive to the next on the same thread.
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "zip/zip_compressors.h"
#include "zip/zip_sources.h"
#include "zip/zip_writer.h"

namespace {

// Deflate at level 8 with a 32 KiB window and no zlib wrapper.
constexpr int kDeflateLevel = 8;
constexpr int kRawDeflateWindowBits = -15;
constexpr int kDeflateMemLevel = 8;
// Entries up to this size are deflated whole by libdeflate: at level 7 it
// packs the documentation corpus slightly tighter than zlib at 8 (7.90 MB
// against 7.91 MB for 311 articles) in about half of zlib's time
// (bench/article_package_bench). Larger entries are streamed, so an entry
// never costs more than about twice this in memory. The limit is above the
// largest single pages met in practice (8.4 MB), which streamed through
// zlib took longer than all other pages of the corpus together.
constexpr size_t kWholeDeflateLimit = 16u << 20;
constexpr int kWholeDeflateLevel = 7;
// Below this libdeflate stores a few bytes as they are where zlib's fixed
// codes take fewer (one byte: 6 against 3), and speed does not matter.
constexpr uint64_t kWholeDeflateMin = 1024;

}  // namespace

namespace {

// Buffers larger than this are not kept between archives: one large entry
// must not keep its size in memory for the rest of the process.
constexpr size_t kKeptBufferLimit = 1u << 20;

// The compressors of the thread's last closed writer. An upload packs one
// small archive per article; allocating and touching the compressors' tables
// (about 300 KB for zlib, more for libdeflate) for each took more time than
// deflating the article. A reset compressor gives the same output as a
// fresh one.
thread_local std::unique_ptr<ZipWriter::Deflater> t_spare_deflater;
thread_local std::unique_ptr<ZipWriter::WholeDeflater> t_spare_whole_deflater;

// The whole-entry compressor in `w`: the writer's own, the thread's spare,
// or a new one; false when none can be had.
bool HaveWholeDeflater(std::unique_ptr<ZipWriter::WholeDeflater>& w) {
  if (!w) w = std::move(t_spare_whole_deflater);
  if (w) return true;
  auto fresh = std::make_unique<ZipWriter::WholeDeflater>();
  fresh->compressor = libdeflate_alloc_compressor(kWholeDeflateLevel);
  if (!fresh->compressor) return false;
  w = std::move(fresh);
  return true;
}

}  // namespace

ZipFailure ZipWriter::Deflate(ZipSource& source, uint64_t declared_size) {
  if (declared_size >= kWholeDeflateMin && source.Whole()) return DeflateInMemory(source.Whole(), declared_size);
  if (declared_size > kWholeDeflateLimit || declared_size < kWholeDeflateMin)
    return DeflateStreamed(source, nullptr, 0);
  if (!HaveWholeDeflater(whole_deflater_)) return ZipFailure::kWriteError;
  WholeDeflater& w = *whole_deflater_;
  // Read straight into the input, with room for one byte more than the
  // source declared, so that a source that grew is seen without another
  // read; one that grew past the limit goes on streamed.
  size_t have = 0;
  if (!w.input.Reserve(static_cast<size_t>(declared_size) + 1, 0)) return ZipFailure::kWriteError;
  for (;;) {
    if (have == w.input.capacity) {
      if (have > kWholeDeflateLimit) return DeflateStreamed(source, w.input.data.get(), have);
      if (!w.input.Reserve(std::min(have * 2, kWholeDeflateLimit + 1), have)) return ZipFailure::kWriteError;
    }
    ptrdiff_t n = source.ReadInto(w.input.data.get() + have, w.input.capacity - have);
    if (n < 0) return ZipFailure::kReadError;
    if (n == 0) break;
    crc_ = libdeflate_crc32(crc_, w.input.data.get() + have, static_cast<size_t>(n));
    have += static_cast<size_t>(n);
    bytes_read_ += static_cast<uint64_t>(n);
    if (bytes_read_ > limits_.max_entry_size) return ZipFailure::kFormatLimit;
  }
  if (!w.output.Reserve(libdeflate_deflate_compress_bound(w.compressor, have), 0)) return ZipFailure::kWriteError;
  size_t size =
      libdeflate_deflate_compress(w.compressor, w.input.data.get(), have, w.output.data.get(), w.output.capacity);
  if (size == 0) return ZipFailure::kWriteError;
  uint64_t data_size = 0;
  return OutputData(w.output.data.get(), size, &data_size);
}

ZipFailure ZipWriter::DeflateInMemory(const uint8_t* data, uint64_t size) {
  if (size > limits_.max_entry_size) return ZipFailure::kFormatLimit;
  if (!HaveWholeDeflater(whole_deflater_)) return ZipFailure::kWriteError;
  crc_ = libdeflate_crc32(crc_, data, static_cast<size_t>(size));
  bytes_read_ += size;
  const size_t bound = libdeflate_deflate_compress_bound(whole_deflater_->compressor, static_cast<size_t>(size));
  // An entry of a page's size uses the kept output buffer, as the entries
  // read from files do: a fresh block for each would be mapped and faulted
  // in page by page every time. A larger one gets its own, left
  // uninitialised: only the pages the compressor writes are ever touched,
  // so it costs about its compressed size on top of the caller's bytes,
  // and the buffer goes with this call.
  std::unique_ptr<uint8_t[]> own;
  uint8_t* output = nullptr;
  if (size <= kWholeDeflateLimit) {
    if (!whole_deflater_->output.Reserve(bound, 0)) return ZipFailure::kWriteError;
    output = whole_deflater_->output.data.get();
  } else {
    own.reset(new (std::nothrow) uint8_t[bound]);
    if (!own) return ZipFailure::kWriteError;
    output = own.get();
  }
  size_t packed =
      libdeflate_deflate_compress(whole_deflater_->compressor, data, static_cast<size_t>(size), output, bound);
  if (packed == 0) return ZipFailure::kWriteError;
  uint64_t data_size = 0;
  return OutputData(output, packed, &data_size);
}

ZipFailure ZipWriter::DeflateStreamed(ZipSource& source, const uint8_t* prefix, size_t prefix_size) {
  if (!deflater_) deflater_ = std::move(t_spare_deflater);
  if (!deflater_) {
    auto d = std::make_unique<Deflater>();
    if (deflateInit2(&d->stream, kDeflateLevel, Z_DEFLATED, kRawDeflateWindowBits, kDeflateMemLevel,
                     Z_DEFAULT_STRATEGY) != Z_OK)
      return ZipFailure::kWriteError;
    deflater_ = std::move(d);
  } else if (deflater_->used && deflateReset(&deflater_->stream) != Z_OK) {
    return ZipFailure::kWriteError;
  }
  deflater_->used = true;
  z_stream& z = deflater_->stream;

  uint64_t data_size = 0;
  bool first = true;
  for (;;) {
    const uint8_t* piece = nullptr;
    ptrdiff_t n = 0;
    if (first && prefix_size > 0) {
      // Read and counted already.
      piece = prefix;
      n = static_cast<ptrdiff_t>(prefix_size);
    } else {
      n = source.Next(&piece);
      if (n < 0) return ZipFailure::kReadError;
      crc_ = libdeflate_crc32(crc_, piece, static_cast<size_t>(n));
      bytes_read_ += static_cast<uint64_t>(n);
      if (bytes_read_ > limits_.max_entry_size) return ZipFailure::kFormatLimit;
    }
    first = false;
    int flush = n == 0 ? Z_FINISH : Z_NO_FLUSH;
    z.next_in = const_cast<Bytef*>(piece);
    z.avail_in = static_cast<uInt>(n);
    int rc;
    do {
      z.next_out = transfer_.get();
      z.avail_out = kTransferSize;
      rc = deflate(&z, flush);
      if (rc == Z_STREAM_ERROR) return ZipFailure::kWriteError;
      size_t have = kTransferSize - z.avail_out;
      if (have > 0) {
        if (ZipFailure f = OutputData(transfer_.get(), have, &data_size); f != ZipFailure::kNone) return f;
      }
    } while (z.avail_out == 0);
    if (flush == Z_FINISH) return rc == Z_STREAM_END ? ZipFailure::kNone : ZipFailure::kWriteError;
  }
}

void ZipWriter::KeepCompressorsForTheNextWriter() {
  if (whole_deflater_) {
    if (whole_deflater_->input.capacity > kKeptBufferLimit) whole_deflater_->input.Release();
    if (whole_deflater_->output.capacity > kKeptBufferLimit) whole_deflater_->output.Release();
  }
  t_spare_deflater = std::move(deflater_);
  t_spare_whole_deflater = std::move(whole_deflater_);
}
