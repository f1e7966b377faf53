// Opening a file to serve below a folder without ever leaving it: the
// relative path is walked one component at a time, no component may be a
// link, "." or "..", and only a regular file is answered.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qs::server {

// An open read-only file descriptor that closes itself.
class CServedFile {
 public:
  CServedFile() = default;
  ~CServedFile();
  CServedFile(const CServedFile&) = delete;
  CServedFile& operator=(const CServedFile&) = delete;
  bool Open(const std::string& root, std::string_view relative);
  int fd() const { return fd_; }
  uint64_t size() const { return size_; }

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
};

}  // namespace qs::server
