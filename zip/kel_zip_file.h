// CKelZipFile: the archive object the rest of the system holds. It owns the
// ZipWriter of one archive between Create and Close and reports success or
// failure, and why the last add failed; callers print their own messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/wide.h"
#include "zip/zip_writer.h"

class CKelZipFile {
 public:
  CKelZipFile();
  // Closes the archive if it is still open, so that it always ends with a
  // central directory.
  virtual ~CKelZipFile();
  CKelZipFile(const CKelZipFile&) = delete;
  CKelZipFile& operator=(const CKelZipFile&) = delete;

  // Creates the archive file at `path`, replacing any file there; nobody else
  // can write it while it is open. Fails when the file cannot be created or
  // this object already holds an archive.
  virtual bool Create(platform::WStringView path);
  // Writes the central directory and closes the file. Always succeeds; a
  // no-op when nothing is open.
  virtual bool Close();
  // Creates the archive in memory instead of a file. Fails when this
  // object already holds an archive.
  bool CreateInMemory();
  // Closes an archive made by CreateInMemory and hands its bytes over
  // through `bytes`. False (and `bytes` untouched) when no such archive is
  // open.
  bool CloseInto(std::vector<uint8_t>* bytes);

  // Adds the whole file at `source_path` as the entry `archive_name` ('\'
  // or '/' between folders). Fails when no archive is open.
  bool AddFile(platform::WStringView archive_name, platform::WStringView source_path);
  // Adds `size` bytes at `data` as the entry `archive_name`. A zero size
  // fails and leaves the archive as it was.
  bool AddBuffer(platform::WStringView archive_name, const void* data, size_t size);
  // Adds an entry of no bytes. Fails when no archive is open.
  bool AddEmptyEntry(platform::WStringView archive_name);
  // Adds `size` bytes at `data` as the entry `archive_name`, recorded as a
  // file just written with those bytes (ZipWriter::AddAsNewFile).
  bool AddAsNewFile(platform::WStringView archive_name, const void* data, size_t size);
  // Why the last add failed (ZipFailure::kNone after a successful one, and
  // kAlreadyClosed when no archive is open).
  ZipFailure LastFailure() const;

  bool IsOpen() const { return writer_ != nullptr; }

 private:
  std::unique_ptr<ZipWriter> writer_;
  bool in_memory_ = false;
};
