// Reading a file with the system's reason for a failure (see
// system_reason.h).
#include "util/system_reason.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Closes the descriptor on every way out.
class CFileDescriptor {
 public:
  explicit CFileDescriptor(int fd) : fd_(fd) {}
  ~CFileDescriptor() {
    if (fd_ >= 0) close(fd_);
  }
  CFileDescriptor(const CFileDescriptor&) = delete;
  CFileDescriptor& operator=(const CFileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::string SystemReason(int error_number) { return std::strerror(error_number); }

bool ReadFileWithReason(const std::filesystem::path& path, std::string* bytes, std::string* reason) {
  CFileDescriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    *reason = SystemReason(errno);
    return false;
  }
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) {
    *reason = SystemReason(errno);
    return false;
  }
  // A folder opens for reading but reads nothing a user would call its
  // bytes.
  if (S_ISDIR(st.st_mode)) {
    *reason = SystemReason(EISDIR);
    return false;
  }
  bytes->clear();
  if (S_ISREG(st.st_mode) && st.st_size > 0) bytes->reserve(static_cast<size_t>(st.st_size));
  char buffer[64 * 1024];
  for (;;) {
    ssize_t n = read(fd.get(), buffer, sizeof buffer);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      *reason = SystemReason(errno);
      return false;
    }
    bytes->append(buffer, static_cast<size_t>(n));
  }
}
