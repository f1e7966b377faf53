// Walking to a served file with O_NOFOLLOW at every step.
#include "server/files/safe_open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace qs::server {

CServedFile::~CServedFile() {
  if (fd_ >= 0) close(fd_);
}

bool CServedFile::Open(const std::string& root, std::string_view relative) {
  if (fd_ >= 0 || relative.empty()) return false;
  int dir = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return false;
  size_t start = 0;
  for (;;) {
    size_t end = relative.find('/', start);
    bool last = end == std::string_view::npos;
    std::string part(relative.substr(start, last ? std::string_view::npos : end - start));
    if (part.empty() || part == "." || part == ".." || part.find('\0') != std::string::npos) {
      close(dir);
      return false;
    }
    int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (last ? O_NONBLOCK : O_DIRECTORY);
    int next = openat(dir, part.c_str(), flags);
    close(dir);
    if (next < 0) return false;
    if (last) {
      struct stat st{};
      if (fstat(next, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(next);
        return false;
      }
      fd_ = next;
      size_ = static_cast<uint64_t>(st.st_size);
      return true;
    }
    dir = next;
    start = end + 1;
  }
}

}  // namespace qs::server
