// Opening a file to serve below a folder without ever leaving it: no
// component of the relative path may be a link, "." or "..", and only a
// regular file is answered. The kernel resolves the whole path in one call
// (openat2 with RESOLVE_BENEATH and RESOLVE_NO_SYMLINKS) where it can; a
// kernel without openat2 gets the same rule by a walk, one component at a
// time with O_NOFOLLOW.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qs::server {

// A folder kept open for the server's life, so files below it are opened
// relative to it without looking up its own path again.
class CServingRoot {
 public:
  CServingRoot() = default;
  ~CServingRoot();
  CServingRoot(const CServingRoot&) = delete;
  CServingRoot& operator=(const CServingRoot&) = delete;
  bool Open(const std::string& path);
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// An open read-only file descriptor that closes itself, with the facts of
// the file read when it was opened.
class CServedFile {
 public:
  CServedFile() = default;
  ~CServedFile();
  CServedFile(const CServedFile&) = delete;
  CServedFile& operator=(const CServedFile&) = delete;
  // `relative` below the folder `root`.
  bool Open(const std::string& root, std::string_view relative);
  // `relative` below the open folder `root`.
  bool OpenBelow(const CServingRoot& root, std::string_view relative) { return OpenBelow(root.fd(), relative); }
  int fd() const { return fd_; }
  uint64_t size() const { return size_; }
  int64_t mtime_ns() const { return mtime_ns_; }  // since 1970
  uint64_t inode() const { return inode_; }

  // Whether the one-call resolution is used (false after the kernel
  // refused it); tests turn it off to check the walk.
  static bool OneCallResolution();
  static void SetOneCallResolution(bool on);

 private:
  bool OpenBelow(int root, std::string_view relative);
  bool Keep(int fd);

  int fd_ = -1;
  uint64_t size_ = 0;
  int64_t mtime_ns_ = 0;
  uint64_t inode_ = 0;
};

}  // namespace qs::server
