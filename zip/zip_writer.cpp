// The one-pass ZIP writer: local headers written provisionally and patched
// once an entry's CRC and sizes are known, the output buffer, and the
// central directory with the end record at Close. The records' bytes are
// built in zip_header_bytes.*, the entries' bytes come from zip_sources.h,
// and they are deflated in zip_deflate.cpp (libdeflate for entries read
// whole, zlib streamed for large ones).
#include "zip/zip_writer.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <libdeflate.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "platform/native_path.h"
#include "zip/zip_compressors.h"
#include "zip/zip_fields.h"
#include "zip/zip_header_bytes.h"
#include "zip/zip_sources.h"

using platform::WString;
using platform::WStringView;
using zip_sources::FileSource;
using zip_sources::MemorySource;
using namespace zip_bytes;
namespace zf = zip_format;

namespace {

// The archive's bytes are gathered here and written when it is full and at
// the end of each entry and of the archive: an article's archive of a few
// small files is then one write per entry and one for the central
// directory, where each header, each piece of data, the header's patch
// (with its two seeks) and each directory record was a system call.
constexpr size_t kOutputBufferSize = 64 * 1024;

}  // namespace

std::unique_ptr<ZipWriter> ZipWriter::Create(WStringView path, const ZipLimits& limits) {
  std::string p = platform::PathToNative(path);
  if (p.empty()) return nullptr;
  int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  // A link planted at the path must not make the archive land in, and
  // change the mode of, whatever file it points to.
  if (fd < 0 && errno == EEXIST) fd = open(p.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return nullptr;
  // Nobody else may write the archive while it is being built; a second
  // writer on the same path is refused rather than interleaved.
  struct stat st {};
  if (flock(fd, LOCK_EX | LOCK_NB) != 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      fchmod(fd, 0600) != 0 || ftruncate(fd, 0) != 0) {
    close(fd);
    return nullptr;
  }
  auto writer = std::unique_ptr<ZipWriter>(new ZipWriter(fd, limits));
  writer->device_ = st.st_dev;
  writer->inode_ = st.st_ino;
  return writer;
}

std::unique_ptr<ZipWriter> ZipWriter::CreateInMemory(const ZipLimits& limits) {
  return std::unique_ptr<ZipWriter>(new ZipWriter(-1, limits));
}

ZipWriter::ZipWriter(int fd, const ZipLimits& limits)
    : fd_(fd),
      in_memory_(fd < 0),
      limits_(limits),
      transfer_(new uint8_t[kTransferSize]),
      output_(new uint8_t[kOutputBufferSize]) {}

ZipWriter::~ZipWriter() { Close(); }

bool ZipWriter::AddFile(WStringView name, WStringView source_path) {
  FileSource source(source_path);
  return Add(name, source);
}

bool ZipWriter::AddBuffer(WStringView name, const void* data, size_t size) {
  MemorySource source(data, size, MemorySource::Kind::kBuffer);
  return Add(name, source);
}

bool ZipWriter::AddEmptyEntry(WStringView name) {
  MemorySource source(nullptr, 0, MemorySource::Kind::kEmpty);
  return Add(name, source);
}

bool ZipWriter::AddAsNewFile(WStringView name, const void* data, size_t size) {
  MemorySource source(data, size, MemorySource::Kind::kAsNewFile, name);
  return Add(name, source);
}

bool ZipWriter::Add(WStringView name, ZipSource& source) {
  auto attempt = [&]() -> ZipFailure {
    if (failed_) return ZipFailure::kAlreadyFailed;
    if (ended_) return ZipFailure::kAlreadyClosed;
    if (entries_.size() >= limits_.max_entries) return ZipFailure::kFormatLimit;

    // Names are C strings to the callers: the name ends at a terminator.
    name = name.substr(0, name.find(u'\0'));
    if (name.empty() || name.size() > zf::kMaxNameUnits) return ZipFailure::kBadArguments;
    WString stored_name(name);
    for (char16_t& c : stored_name)
      if (c == u'\\') c = u'/';
    ZipEntryRecord entry;
    entry.name = platform::WideToUtf8(stored_name);
    if (entry.name.size() > zf::kMaxNameBytes) return ZipFailure::kBadArguments;
    entry.method = IsStoredName(stored_name) ? zf::kMethodStored : zf::kMethodDeflated;

    ZipSource::Info info;
    if (ZipFailure f = source.Open(&info); f != ZipFailure::kNone) return f;
    // The archive read into itself would grow as fast as it is read.
    if (!in_memory_ && info.is_file && info.device == device_ && info.inode == inode_)
      return ZipFailure::kCannotOpenSource;
    if (info.declared_size > limits_.max_entry_size || written_ > limits_.max_offset)
      return ZipFailure::kFormatLimit;

    entry.flags = entry.local_flags = zf::kFlagDataDescriptor;
    entry.dos_time_stamp = info.dos_time_stamp;
    entry.uncompressed_size = static_cast<uint32_t>(info.declared_size);
    entry.compressed_size = entry.method == zf::kMethodStored ? entry.uncompressed_size : 0;
    BuildExtraFields(entry, info.modified, info.accessed, info.created);
    entry.external_attributes = info.external_attributes;
    entry.local_header_offset = static_cast<uint32_t>(written_);

    uint64_t offset = written_;
    ZipFailure f = AddEntry(entry, source);
    if (f != ZipFailure::kNone) {
      Rollback(offset);
      return f;
    }
    entries_.push_back(std::move(entry));
    return ZipFailure::kNone;
  };
  last_failure_ = attempt();
  return last_failure_ == ZipFailure::kNone;
}

ZipFailure ZipWriter::AddEntry(ZipEntryRecord& entry, ZipSource& source) {
  uint8_t header[kMaxLocalBlock];
  size_t header_size = BuildLocalHeader(entry, header);
  if (ZipFailure f = Output(header, header_size); f != ZipFailure::kNone) return f;

  crc_ = 0;  // the CRC-32 of nothing
  bytes_read_ = 0;
  ZipFailure f = entry.method == zf::kMethodStored ? CopyStored(source) : Deflate(source, entry.uncompressed_size);
  if (f != ZipFailure::kNone) return f;
  uint64_t data_size = written_ - entry.local_header_offset - header_size;

  entry.crc32 = crc_;
  entry.compressed_size = static_cast<uint32_t>(data_size);
  entry.uncompressed_size = static_cast<uint32_t>(bytes_read_);
  entry.flags = entry.method == zf::kMethodDeflated ? zf::kFlagMaximumCompression : 0;
  entry.local_flags = entry.flags;
  entry.external_attributes |= source.learnt_attributes;

  // Patch the header in place; its length has not changed. A header is
  // never split between the file and the buffer (Buffer flushes before a
  // block that does not fit), so it is patched in one or the other.
  BuildLocalHeader(entry, header);
  if (entry.local_header_offset >= flushed_) {
    std::memcpy(output_.get() + (entry.local_header_offset - flushed_), header, header_size);
  } else if (in_memory_) {
    std::memcpy(memory_.data() + entry.local_header_offset, header, header_size);
  } else {
    ssize_t n;
    do {
      n = pwrite(fd_, header, header_size, static_cast<off_t>(entry.local_header_offset));
    } while (n < 0 && errno == EINTR);
    if (n < 0 && errno == ESPIPE) return ZipFailure::kSeekError;
    if (n != static_cast<ssize_t>(header_size)) return ZipFailure::kWriteError;
  }
  // An entry reported added is in the file: a full disk fails its own add,
  // never a later one or the close.
  return Flush() ? ZipFailure::kNone : ZipFailure::kWriteError;
}

ZipFailure ZipWriter::CopyStored(ZipSource& source) {
  uint64_t data_size = 0;
  for (;;) {
    const uint8_t* piece = nullptr;
    ptrdiff_t n = source.Next(&piece);
    if (n < 0) return ZipFailure::kReadError;
    if (n == 0) return ZipFailure::kNone;
    crc_ = libdeflate_crc32(crc_, piece, static_cast<size_t>(n));
    bytes_read_ += static_cast<uint64_t>(n);
    if (bytes_read_ > limits_.max_entry_size) return ZipFailure::kFormatLimit;
    if (ZipFailure f = OutputData(piece, static_cast<size_t>(n), &data_size); f != ZipFailure::kNone) return f;
  }
}

ZipFailure ZipWriter::Output(const void* data, size_t size) {
  // Nothing of an entry may lie past the largest offset the central
  // directory can name.
  if (written_ + size > limits_.max_offset) return ZipFailure::kFormatLimit;
  return Buffer(data, size) ? ZipFailure::kNone : ZipFailure::kWriteError;
}

bool ZipWriter::Buffer(const void* data, size_t size) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  if (buffered_ + size > kOutputBufferSize) {
    if (!Flush()) return false;
    // A block as large as the buffer goes out as it is, uncopied.
    if (size >= kOutputBufferSize) {
      const uint64_t before = flushed_;
      const bool ok = WriteAll(p, size);
      written_ += flushed_ - before;
      return ok;
    }
  }
  std::memcpy(output_.get() + buffered_, p, size);
  buffered_ += size;
  written_ += size;
  return true;
}

bool ZipWriter::WriteAll(const uint8_t* p, size_t size) {
  if (in_memory_) {
    try {
      memory_.insert(memory_.end(), p, p + size);
    } catch (const std::bad_alloc&) {
      return false;
    }
    flushed_ += size;
    return true;
  }
  while (size > 0) {
    ssize_t n = write(fd_, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    flushed_ += static_cast<uint64_t>(n);
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool ZipWriter::Flush() {
  if (buffered_ == 0) return true;
  const uint64_t start = flushed_;
  bool ok = WriteAll(output_.get(), buffered_);
  // What did reach the file leaves the buffer; the rest stays in order.
  const size_t done = static_cast<size_t>(flushed_ - start);
  std::memmove(output_.get(), output_.get() + done, buffered_ - done);
  buffered_ -= done;
  return ok;
}

ZipFailure ZipWriter::OutputData(const void* data, size_t size, uint64_t* data_size) {
  if (*data_size + size > limits_.max_entry_size) return ZipFailure::kFormatLimit;
  *data_size += size;
  return Output(data, size);
}

void ZipWriter::Rollback(uint64_t entry_offset) {
  if (written_ == entry_offset) return;
  if (entry_offset >= flushed_) {
    // The failed entry never left the buffer.
    buffered_ = static_cast<size_t>(entry_offset - flushed_);
    written_ = entry_offset;
    return;
  }
  buffered_ = 0;
  if (in_memory_) {
    memory_.resize(static_cast<size_t>(entry_offset));
    written_ = flushed_ = entry_offset;
    return;
  }
  off_t offset = static_cast<off_t>(entry_offset);
  if (ftruncate(fd_, offset) == 0 && lseek(fd_, offset, SEEK_SET) == offset) {
    written_ = flushed_ = entry_offset;
    return;
  }
  // The failed entry's bytes stay; the next entry starts wherever the file
  // position is, and without one the archive cannot be continued.
  off_t position = lseek(fd_, 0, SEEK_CUR);
  if (position >= 0)
    written_ = flushed_ = static_cast<uint64_t>(position);
  else
    failed_ = true;
}

bool ZipWriter::WriteCentralDirectory() {
  uint64_t start = written_;
  uint8_t block[kMaxCentralBlock];
  for (const ZipEntryRecord& entry : entries_) {
    if (!Buffer(block, BuildCentralHeader(entry, block))) return false;
  }
  uint8_t end[zf::kEndRecordSize];
  uint16_t count = static_cast<uint16_t>(entries_.size());
  Put32(end, zf::kEndRecordSignature);
  Put16(end + 4, 0);
  Put16(end + 6, 0);
  Put16(end + 8, count);
  Put16(end + 10, count);
  Put32(end + 12, static_cast<uint32_t>(written_ - start));
  Put32(end + 16, static_cast<uint32_t>(start));
  Put16(end + 20, 0);
  return Buffer(end, sizeof end) && Flush();
}

std::vector<uint8_t> ZipWriter::TakeMemory() {
  std::vector<uint8_t> bytes;
  if (in_memory_ && closed_) bytes.swap(memory_);
  return bytes;
}

void ZipWriter::Close() {
  if (closed_) return;
  closed_ = true;
  // A writer that lost track of its position would point the directory at
  // the wrong bytes; its archive is left without one.
  if (!ended_ && !failed_) WriteCentralDirectory();
  ended_ = true;
  if (fd_ >= 0) {
    fchmod(fd_, NewFileMode());
    close(fd_);  // also releases the lock
    fd_ = -1;
  }
  KeepCompressorsForTheNextWriter();
}
