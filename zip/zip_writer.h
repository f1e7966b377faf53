// ZipWriter: writes one ZIP archive to a new disk file, or into memory, in
// a single pass, entry by entry, and the central directory at the end. CKelZipFile
// (kel_zip_file.h) is the face the rest of the system holds; tests use the
// writer directly to see why an add failed and to lower the format limits.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/wide.h"
#include "zip/zip_format.h"

// The bytes of one entry, a file or a caller's buffer (zip_writer.cpp).
class ZipSource;

// Why an add was refused. Whatever the kind, the entry list is unchanged, so
// the central directory never names a broken entry.
enum class ZipFailure {
  kNone,
  kBadArguments,      // empty or too long name, absent data, zero-length buffer
  kCannotOpenSource,  // missing, unreadable, not a regular file, or the archive itself
  kReadError,         // the source failed while being read
  kWriteError,        // a write to the archive came short, or the compressor failed
  kSeekError,         // the local header could not be patched in place
  kFormatLimit,       // the entry or the archive would outgrow the 32-bit format
  kAlreadyFailed,     // the writer lost its output earlier
  kAlreadyClosed,     // the central directory has been written
};

// The limits the writer enforces so that nothing wraps in a 16- or 32-bit
// field. The defaults are those of the format; tests lower them to reach
// the limits without writing gigabytes.
struct ZipLimits {
  uint32_t max_entries = zip_format::kMaxEntries;
  // Largest uncompressed or compressed size of one entry.
  uint64_t max_entry_size = zip_format::kMaxSize;
  // Largest offset a local header or the central directory may start at;
  // no entry's bytes are written beyond it.
  uint64_t max_offset = zip_format::kMaxOffset;
};

// What the central directory needs of each entry added successfully.
struct ZipEntryRecord {
  uint16_t version_made_by = zip_format::kVersionMadeBy;
  uint16_t version_needed = zip_format::kVersionNeeded;
  uint16_t flags = 0;
  uint16_t method = 0;
  uint32_t dos_time_stamp = 0;  // time in the low half, date in the high half
  uint32_t crc32 = 0;
  uint32_t compressed_size = 0;
  uint32_t uncompressed_size = 0;
  uint16_t disk_number = 0;
  uint16_t internal_attributes = 0;
  uint16_t local_flags = 0;
  uint32_t external_attributes = 0;
  uint32_t local_header_offset = 0;
  std::string name;  // UTF-8, '/' separators, at most 259 bytes
  uint8_t local_extra[zip_format::kLocalExtraSize] = {};
  uint8_t central_extra[zip_format::kCentralExtraSize] = {};
};

class ZipWriter {
 public:
  // Creates the archive file at `path` (mode 0600, replacing any file there)
  // and holds it under an exclusive lock until Close. Null when the file
  // cannot be created or another writer holds it.
  static std::unique_ptr<ZipWriter> Create(platform::WStringView path, const ZipLimits& limits = {});
  // Builds the archive in memory instead, for one that is wanted in memory
  // anyway: no file to create, lock, write, read back and delete.
  static std::unique_ptr<ZipWriter> CreateInMemory(const ZipLimits& limits = {});
  // Closes the archive if Close has not been called.
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // Adds the whole file at `source_path` under `name` ('\' or '/' as
  // separators). The entry takes the file's times and attributes.
  bool AddFile(platform::WStringView name, platform::WStringView source_path);
  // Adds `size` bytes at `data` under `name`; stamped with the wall clock.
  // A zero size is refused.
  bool AddBuffer(platform::WStringView name, const void* data, size_t size);
  // Adds an entry of no bytes under `name`, stamped with the wall clock.
  // AddBuffer refuses a zero size because an empty entry is usually a
  // mistake; this is for callers to whom an empty file is real content.
  bool AddEmptyEntry(platform::WStringView name);
  // Adds `size` bytes at `data` (none is fine) under `name` as the entry
  // AddFile would make of a file just written with them: the attributes
  // of a new file of this process, its times now. A caller that made the
  // bytes need not write them out and read them back to archive them.
  bool AddAsNewFile(platform::WStringView name, const void* data, size_t size);

  // Writes the central directory and the end record unless done already,
  // then closes the file. The archive file's mode becomes the one a new file
  // gets from the umask, as the lock and the 0600 mode only guard it while
  // it is being written. Calling it again does nothing.
  void Close();

  // After Close, the archive of a writer made by CreateInMemory, handed
  // over once (empty after that, and for a file's writer).
  std::vector<uint8_t> TakeMemory();

  // The reason the last add failed; kNone after a successful add.
  ZipFailure last_failure() const { return last_failure_; }
  // Bytes in the archive so far: where the next entry will start.
  uint64_t written() const { return written_; }
  const std::vector<ZipEntryRecord>& entries() const { return entries_; }

 private:
  ZipWriter(int fd, const ZipLimits& limits);

  bool Add(platform::WStringView name, ZipSource& source);
  ZipFailure AddEntry(ZipEntryRecord& entry, ZipSource& source);
  ZipFailure CopyStored(ZipSource& source);
  // Entries of 1 KiB up to kWholeDeflateLimit bytes are read whole and
  // deflated in one call (libdeflate), and so is a caller's buffer of 1 KiB
  // or more whatever its size (its bytes are in memory already); larger
  // files, and sources that turn out larger than they said, are streamed
  // through zlib, so memory stays bounded, and so are tiny entries.
  ZipFailure Deflate(ZipSource& source, uint64_t declared_size);
  // zlib's streamed deflate of `prefix` (already read and counted), then
  // the rest of `source`.
  ZipFailure DeflateStreamed(ZipSource& source, const uint8_t* prefix, size_t prefix_size);
  // A caller's buffer of any size, deflated in one call: its bytes are in
  // memory already, so only the compressed output is added.
  ZipFailure DeflateInMemory(const uint8_t* data, uint64_t size);
  ZipFailure Output(const void* data, size_t size);
  // Adds bytes to the output buffer (a block as large as the buffer is
  // written directly, after what is buffered). False when a write failed.
  bool Buffer(const void* data, size_t size);
  // Writes what is buffered; what a failed write left stays buffered.
  bool Flush();
  bool WriteAll(const uint8_t* data, size_t size);
  ZipFailure OutputData(const void* data, size_t size, uint64_t* data_size);
  // Drops the bytes of an entry that failed, so that a full disk has room
  // again for the central directory and later offsets stay small.
  void Rollback(uint64_t entry_offset);
  bool WriteCentralDirectory();
  // Leaves the compressors (their large buffers freed) to the thread's next
  // writer (zip_deflate.cpp).
  void KeepCompressorsForTheNextWriter();

  // The archive file; -1 for an archive in memory.
  int fd_;
  const bool in_memory_;
  bool closed_ = false;
  // An archive in memory: the bytes "written" so far.
  std::vector<uint8_t> memory_;
  // The archive file's identity, so that it is never added to itself.
  dev_t device_ = 0;
  ino_t inode_ = 0;
  const ZipLimits limits_;
  // Bytes accepted so far: those in the file (`flushed_`, also the file
  // position) and those still in `output_` (`buffered_`).
  uint64_t written_ = 0;
  uint64_t flushed_ = 0;
  size_t buffered_ = 0;
  bool failed_ = false;
  bool ended_ = false;
  ZipFailure last_failure_ = ZipFailure::kNone;
  std::vector<ZipEntryRecord> entries_;
  // Running state of the entry being added.
  uint32_t crc_ = 0;
  uint64_t bytes_read_ = 0;
  // Serves as the copy buffer of stored entries and as the compressor's
  // output buffer.
  std::unique_ptr<uint8_t[]> transfer_;
  std::unique_ptr<uint8_t[]> output_;
  // Created on the first deflated entry (or taken from the thread's last
  // closed writer) and reset for the next ones, so an archive of many small
  // files does not allocate the compressor's 300 KB of tables per file.
 public:
  struct Deflater;
  struct WholeDeflater;

 private:
  std::unique_ptr<Deflater> deflater_;
  // The whole-entry compressor and its buffers, kept for the next entries.
  std::unique_ptr<WholeDeflater> whole_deflater_;
};
