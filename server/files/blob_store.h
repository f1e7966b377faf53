// Every uploaded file stored once, under the SHA-256 of its bytes:
//
//   <files>/blobs/<first 2 hex digits>/<other 62 hex digits>   a blob, mode 0444
//   <files>/blobs/.sweep-XXXXXX                                a blob being collected
//
// A published book's files are hard links to these blobs (see
// book_folders.h), so the same theme file of three hundred articles takes
// its bytes once, and a web server can serve the books' folders straight
// from disk. A blob's name is its content: a blob is never written after it
// got its name, only linked to and, once nothing links it, removed.
//
// The store is a plain folder that several server instances share (on one
// machine or over a network file system that keeps hard links and link
// counts). It needs exactly these operations, so an object store could take
// its place: "put if absent" (link a finished file under its name; the
// first writer wins and later writers of the same bytes link the winner),
// "get by name", and "delete when unreferenced" (here the link count; an
// object store would count references in the database instead).
//
// Concurrency: a blob gets its name with link(2), which fails when the name
// exists, so two writers of the same bytes never see a half-written blob
// and never both win. Collection moves a blob whose link count is 1 (the
// blob's own name only) to a private name first and checks the count again
// there: a writer that linked the blob in between keeps it (it is put back
// under its name), a writer that comes after the move finds no blob and
// stores its own. No lock is shared between processes; the worst a race
// costs is one blob stored twice, never a lost file.
//
// Sharing is an optimisation, never a failure: a blob that cannot take
// another link (the file system's limit per file) hands its name to the
// next file of its bytes, which is stored as a fresh blob.
#pragma once

#include <cstdint>
#include <string>

namespace qs::server {

// What one collection did.
struct QSBlobSweep {
  uint64_t blobs_kept = 0;
  uint64_t blobs_removed = 0;
  uint64_t bytes_removed = 0;
};

class CBlobStore {
 public:
  // `files_dir` is the shared files folder; the blobs live in its `blobs`.
  explicit CBlobStore(std::string files_dir);

  // Creates the blobs folder when missing and removes blobs a collection
  // left half-moved when its process stopped.
  bool Prepare() const;

  std::string Root() const { return root_; }
  // Where the blob of the digest `hex` (64 lower-case hex digits) lives.
  std::string BlobPath(const std::string& hex) const;

  // Makes the finished regular file at `path` a link to the blob of its
  // bytes: the file itself becomes the blob when the blob is new, else it is
  // replaced (by rename, in one step) with a link to the existing blob.
  // `hex` receives the digest when given. The file must not be written to
  // afterwards; it is made read-only.
  bool ShareFile(const std::string& path, std::string* hex = nullptr) const;

  // ShareFile for every regular file below `folder` (links are not
  // followed; extraction writes none).
  bool ShareFolder(const std::string& folder) const;

  // Removes the blobs nothing links to any more. Safe while other threads
  // and processes share files and collect at the same time.
  QSBlobSweep Sweep() const;

 private:
  // Makes the file at `path` the blob named `blob` in place of one that
  // cannot take another link.
  bool TakeOverBlobName(const std::string& path, const std::string& blob) const;

  std::string root_;
};

// The SHA-256 of the bytes of the open file `fd`, read from its start, as
// 64 lower-case hex digits; empty when it cannot be read.
std::string FileSha256Hex(int fd);

}  // namespace qs::server
