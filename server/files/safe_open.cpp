// Resolving a served file's path below its folder: openat2 in one call, or
// a walk with O_NOFOLLOW at every step where the kernel lacks it.
#include "server/files/safe_open.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

namespace qs::server {
namespace {

// Cleared for good once the kernel answers ENOSYS (before 5.6, or a
// sandbox that filters the call).
std::atomic<bool> one_call{true};

// Every component a plain name: not empty, ".", ".." or holding a NUL.
bool PlainComponents(std::string_view relative) {
  if (relative.empty()) return false;
  size_t start = 0;
  for (;;) {
    size_t end = relative.find('/', start);
    std::string_view part = relative.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (part.empty() || part == "." || part == ".." || part.find('\0') != std::string_view::npos) return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

// The file by openat2: -1 with errno set when refused.
int OpenInOneCall(int root, const std::string& relative) {
  struct open_how how{};
  how.flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  int fd;
  do {
    fd = static_cast<int>(syscall(SYS_openat2, root, relative.c_str(), &how, sizeof how));
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// The file by a walk from `root` (left open), one component at a time.
int OpenByWalk(int root, std::string_view relative) {
  int dir = root;
  size_t start = 0;
  for (;;) {
    size_t end = relative.find('/', start);
    bool last = end == std::string_view::npos;
    std::string part(relative.substr(start, last ? std::string_view::npos : end - start));
    int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (last ? O_NONBLOCK : O_DIRECTORY);
    int next = openat(dir, part.c_str(), flags);
    if (dir != root) close(dir);
    if (next < 0 || last) return next;
    dir = next;
    start = end + 1;
  }
}

}  // namespace

CServingRoot::~CServingRoot() {
  if (fd_ >= 0) close(fd_);
}

bool CServingRoot::Open(const std::string& path) {
  if (fd_ >= 0) return false;
  fd_ = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return fd_ >= 0;
}

CServedFile::~CServedFile() {
  if (fd_ >= 0) close(fd_);
}

bool CServedFile::OneCallResolution() { return one_call.load(std::memory_order_relaxed); }

void CServedFile::SetOneCallResolution(bool on) { one_call.store(on, std::memory_order_relaxed); }

bool CServedFile::Open(const std::string& root, std::string_view relative) {
  if (fd_ >= 0) return false;
  CServingRoot folder;
  return folder.Open(root) && OpenBelow(folder, relative);
}

bool CServedFile::OpenBelow(int root, std::string_view relative) {
  if (fd_ >= 0 || root < 0 || !PlainComponents(relative)) return false;
  if (OneCallResolution()) {
    int fd = OpenInOneCall(root, std::string(relative));
    if (fd >= 0 || errno != ENOSYS) return fd >= 0 && Keep(fd);
    SetOneCallResolution(false);
  }
  int fd = OpenByWalk(root, relative);
  return fd >= 0 && Keep(fd);
}

bool CServedFile::Keep(int fd) {
  struct stat st{};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return false;
  }
  fd_ = fd;
  size_ = static_cast<uint64_t>(st.st_size);
  mtime_ns_ = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  inode_ = static_cast<uint64_t>(st.st_ino);
  return true;
}

}  // namespace qs::server
