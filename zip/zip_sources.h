// Where an entry's bytes come from: a file, read piece by piece, or a
// caller's bytes in memory (ZipSource, FileSource, MemorySource), with what
// the entry records of each (size, attributes, times). The writer's own.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>

#include "platform/native_path.h"
#include "platform/wide.h"
#include "zip/zip_fields.h"
#include "zip/zip_format.h"
#include "zip/zip_writer.h"

// Pieces in which sources are read and compressed data is written.
constexpr size_t kTransferSize = 16 * 1024;

// The permission bits a new file gets (the umask's), so that the finished
// archive is as readable as any other file the user creates.
mode_t NewFileMode();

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

namespace zip_sources {

using platform::WStringView;
namespace zf = zip_format;

// Seconds since 1970 of a statx time stamp.
inline int64_t Seconds(const struct statx_timestamp& t) { return t.tv_sec; }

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

}  // namespace zip_sources
