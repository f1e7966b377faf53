// The one-pass ZIP writer: local headers written provisionally and patched
// once an entry's CRC and sizes are known, raw deflate (libdeflate for
// entries read whole, zlib streamed for large ones), and the central
// directory with the end record at Close.
#include "zip/zip_writer.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <libdeflate.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>

#include "platform/native_path.h"
#include "zip/zip_fields.h"

using platform::WString;
using platform::WStringView;
namespace zf = zip_format;

namespace {

// Pieces in which sources are read and compressed data is written.
constexpr size_t kTransferSize = 16 * 1024;
// The archive's bytes are gathered here and written when it is full and at
// the end of each entry and of the archive: an article's archive of a few
// small files is then one write per entry and one for the central
// directory, where each header, each piece of data, the header's patch
// (with its two seeks) and each directory record was a system call.
constexpr size_t kOutputBufferSize = 64 * 1024;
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

void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The "UT" fields: the local one with all three times, the central one with
// its first nine bytes and the data size cut to 5.
void BuildExtraFields(ZipEntryRecord& entry, int64_t modified, int64_t accessed, int64_t created) {
  uint8_t* local = entry.local_extra;
  Put16(local, zf::kExtraTimestampTag);
  Put16(local + 2, zf::kLocalExtraSize - 4);
  local[4] = zf::kExtraTimestampFlags;
  // Only the low 32 bits of each time fit the field.
  Put32(local + 5, static_cast<uint32_t>(modified));
  Put32(local + 9, static_cast<uint32_t>(accessed));
  Put32(local + 13, static_cast<uint32_t>(created));
  std::memcpy(entry.central_extra, local, zf::kCentralExtraSize);
  Put16(entry.central_extra + 2, zf::kCentralExtraSize - 4);
}

// Local header, name and local extra field, as one block.
size_t BuildLocalHeader(const ZipEntryRecord& e, uint8_t* out) {
  Put32(out, zf::kLocalHeaderSignature);
  Put16(out + 4, e.version_needed);
  Put16(out + 6, e.local_flags);
  Put16(out + 8, e.method);
  Put32(out + 10, e.dos_time_stamp);  // time, then date
  Put32(out + 14, e.crc32);
  Put32(out + 18, e.compressed_size);
  Put32(out + 22, e.uncompressed_size);
  Put16(out + 26, static_cast<uint16_t>(e.name.size()));
  Put16(out + 28, zf::kLocalExtraSize);
  std::memcpy(out + zf::kLocalHeaderSize, e.name.data(), e.name.size());
  std::memcpy(out + zf::kLocalHeaderSize + e.name.size(), e.local_extra, zf::kLocalExtraSize);
  return zf::kLocalHeaderSize + e.name.size() + zf::kLocalExtraSize;
}

size_t BuildCentralHeader(const ZipEntryRecord& e, uint8_t* out) {
  Put32(out, zf::kCentralHeaderSignature);
  Put16(out + 4, e.version_made_by);
  Put16(out + 6, e.version_needed);
  Put16(out + 8, e.flags);
  Put16(out + 10, e.method);
  Put32(out + 12, e.dos_time_stamp);
  Put32(out + 16, e.crc32);
  Put32(out + 20, e.compressed_size);
  Put32(out + 24, e.uncompressed_size);
  Put16(out + 28, static_cast<uint16_t>(e.name.size()));
  Put16(out + 30, zf::kCentralExtraSize);
  Put16(out + 32, 0);  // comment length
  Put16(out + 34, e.disk_number);
  Put16(out + 36, e.internal_attributes);
  Put32(out + 38, e.external_attributes);
  Put32(out + 42, e.local_header_offset);
  std::memcpy(out + zf::kCentralHeaderSize, e.name.data(), e.name.size());
  std::memcpy(out + zf::kCentralHeaderSize + e.name.size(), e.central_extra, zf::kCentralExtraSize);
  return zf::kCentralHeaderSize + e.name.size() + zf::kCentralExtraSize;
}

constexpr size_t kMaxLocalBlock = zf::kLocalHeaderSize + zf::kMaxNameBytes + zf::kLocalExtraSize;
constexpr size_t kMaxCentralBlock = zf::kCentralHeaderSize + zf::kMaxNameBytes + zf::kCentralExtraSize;

// The permission bits a new file gets, so that the finished archive is as
// readable as any other file the user creates. Read once per process (the
// programs never change their umask): it cost four system calls per
// archive, one archive per article.
mode_t ReadNewFileMode() {
  mode_t mask = 022;
  if (FILE* f = std::fopen("/proc/self/status", "re")) {
    char line[256];
    unsigned value = 0;
    while (std::fgets(line, sizeof line, f)) {
      if (std::sscanf(line, "Umask: %o", &value) == 1) {
        mask = static_cast<mode_t>(value);
        break;
      }
    }
    std::fclose(f);
  }
  return 0666 & ~mask;
}

mode_t NewFileMode() {
  static const mode_t mode = ReadNewFileMode();
  return mode;
}

// Seconds since 1970 of a statx time stamp.
int64_t Seconds(const struct statx_timestamp& t) { return t.tv_sec; }

}  // namespace

// The bytes of one entry: a file or a caller's buffer, handed out piece by
// piece.
class ZipSource {
 public:
  // What an entry needs to know of its source before the first byte is read.
  struct Info {
    uint64_t declared_size = 0;
    uint32_t external_attributes = 0;
    uint32_t dos_time_stamp = 0;
    int64_t accessed = 0, modified = 0, created = 0;
    // Identity of a file source, to recognise the archive itself.
    bool is_file = false;
    dev_t device = 0;
    ino_t inode = 0;
  };
  virtual ~ZipSource() = default;
  // Opens the source and describes it; anything but kNone ends the add
  // before a byte is written.
  virtual ZipFailure Open(Info* info) = 0;
  // The next piece of at most kTransferSize bytes through `piece`; 0 at the
  // end, -1 when reading failed.
  virtual ptrdiff_t Next(const uint8_t** piece) = 0;
  // Like Next, but into the caller's `capacity` bytes at `into`: an entry
  // read whole then needs no copy of each piece.
  virtual ptrdiff_t ReadInto(uint8_t* into, size_t capacity) {
    const uint8_t* piece = nullptr;
    ptrdiff_t n = Next(&piece);
    if (n > 0) {
      n = std::min<ptrdiff_t>(n, static_cast<ptrdiff_t>(capacity));
      std::memcpy(into, piece, static_cast<size_t>(n));
    }
    return n;
  }
  // All the bytes at once when the source already holds them in memory
  // (after Open; `size` is the declared size), else null.
  virtual const uint8_t* Whole() const { return nullptr; }
  // Extra attribute bits learnt while reading.
  uint32_t learnt_attributes = 0;
};

namespace {

class FileSource final : public ZipSource {
 public:
  explicit FileSource(WStringView path) : path_(path), buffer_(new uint8_t[kTransferSize]) {}
  ~FileSource() override {
    if (fd_ >= 0) close(fd_);
  }

  ZipFailure Open(ZipSource::Info* info) override {
    // Non-blocking, so that a FIFO at the path cannot hang the add; only
    // regular files are archived.
    fd_ = open(platform::PathToNative(path_).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd_ < 0) return ZipFailure::kCannotOpenSource;
    struct statx st {};
    if (statx(fd_, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &st) != 0 || !S_ISREG(st.stx_mode))
      return ZipFailure::kCannotOpenSource;
    size_t slash = path_.find_last_of(u"/\\");
    WStringView file_name = slash == WStringView::npos ? path_ : path_.substr(slash + 1);
    info->is_file = true;
    info->device = makedev(st.stx_dev_major, st.stx_dev_minor);
    info->inode = st.stx_ino;
    info->declared_size = st.stx_size;
    info->external_attributes = ExternalAttributesOf(st.stx_mode, file_name);
    info->modified = Seconds(st.stx_mtime);
    info->accessed = Seconds(st.stx_atime);
    // A file system without birth times: the last write is the latest the
    // file can have been created.
    info->created = (st.stx_mask & STATX_BTIME) ? Seconds(st.stx_btime) : info->modified;
    info->dos_time_stamp = DosTimeStampOfUtc(info->modified);
    return ZipFailure::kNone;
  }

  ptrdiff_t Next(const uint8_t** piece) override {
    *piece = buffer_.get();
    return ReadInto(buffer_.get(), kTransferSize);
  }

  ptrdiff_t ReadInto(uint8_t* into, size_t capacity) override {
    ssize_t n;
    do {
      n = read(fd_, into, capacity);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return -1;
    if (first_ && n > 0 && LooksLikeProgramImage(into, static_cast<size_t>(n)))
      learnt_attributes |= zf::kUnixOwnerExecute;
    first_ = false;
    return n;
  }

 private:
  WStringView path_;
  int fd_ = -1;
  bool first_ = true;
  std::unique_ptr<uint8_t[]> buffer_;
};

class MemorySource final : public ZipSource {
 public:
  enum class Kind {
    kBuffer,     // a caller's bytes, at least one, stamped as a memory entry
    kEmpty,      // no bytes, stamped as a memory entry
    kAsNewFile,  // any bytes, recorded as a file just written with them
  };
  MemorySource(const void* data, size_t size, Kind kind, WStringView name = {})
      : data_(static_cast<const uint8_t*>(data)), size_(size), kind_(kind), name_(name) {}

  ZipFailure Open(ZipSource::Info* info) override {
    if (kind_ == Kind::kBuffer && (!data_ || size_ == 0)) return ZipFailure::kBadArguments;
    if (!data_ && size_ > 0) return ZipFailure::kBadArguments;
    info->declared_size = size_;
    if (kind_ == Kind::kAsNewFile) {
      // What FileSource would read of the file: mode from the umask, all
      // three times the moment of writing, the stamp in UTC.
      const int64_t now = static_cast<int64_t>(std::time(nullptr));
      size_t slash = name_.find_last_of(u"/\\");
      info->external_attributes =
          ExternalAttributesOf(S_IFREG | NewFileMode(), slash == WStringView::npos ? name_ : name_.substr(slash + 1));
      info->accessed = info->modified = info->created = now;
      info->dos_time_stamp = DosTimeStampOfUtc(now);
      if (size_ > 0 && LooksLikeProgramImage(data_, std::min(size_, kTransferSize)))
        learnt_attributes |= zf::kUnixOwnerExecute;
      return ZipFailure::kNone;
    }
    WallClockStamp now = WallClockNow();
    info->external_attributes = zf::kMemoryEntryAttributes;
    info->dos_time_stamp = now.dos_time_stamp;
    info->accessed = info->modified = info->created = now.extended_time;
    return ZipFailure::kNone;
  }

  ptrdiff_t Next(const uint8_t** piece) override {
    size_t n = std::min(kTransferSize, size_ - pos_);
    *piece = data_ + pos_;
    pos_ += n;
    return static_cast<ptrdiff_t>(n);
  }

  const uint8_t* Whole() const override { return data_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  Kind kind_;
  WStringView name_;
};

}  // namespace

struct ZipWriter::Deflater {
  z_stream stream{};
  bool used = false;
  ~Deflater() { deflateEnd(&stream); }
};

namespace {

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

}  // namespace

struct ZipWriter::WholeDeflater {
  libdeflate_compressor* compressor = nullptr;
  GrowBuffer input;
  GrowBuffer output;
  ~WholeDeflater() { libdeflate_free_compressor(compressor); }
};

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

ZipFailure ZipWriter::Deflate(ZipSource& source, uint64_t declared_size) {
  if (declared_size >= kWholeDeflateMin && source.Whole()) return DeflateInMemory(source.Whole(), declared_size);
  if (declared_size > kWholeDeflateLimit || declared_size < kWholeDeflateMin)
    return DeflateStreamed(source, nullptr, 0);
  if (!whole_deflater_) whole_deflater_ = std::move(t_spare_whole_deflater);
  if (!whole_deflater_) {
    auto w = std::make_unique<WholeDeflater>();
    w->compressor = libdeflate_alloc_compressor(kWholeDeflateLevel);
    if (!w->compressor) return ZipFailure::kWriteError;
    whole_deflater_ = std::move(w);
  }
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
  if (!whole_deflater_) whole_deflater_ = std::move(t_spare_whole_deflater);
  if (!whole_deflater_) {
    auto w = std::make_unique<WholeDeflater>();
    w->compressor = libdeflate_alloc_compressor(kWholeDeflateLevel);
    if (!w->compressor) return ZipFailure::kWriteError;
    whole_deflater_ = std::move(w);
  }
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
  if (whole_deflater_) {
    if (whole_deflater_->input.capacity > kKeptBufferLimit) whole_deflater_->input.Release();
    if (whole_deflater_->output.capacity > kKeptBufferLimit) whole_deflater_->output.Release();
  }
  t_spare_deflater = std::move(deflater_);
  t_spare_whole_deflater = std::move(whole_deflater_);
}
