// The instance's mark: made with a unique name, held with flock, removed at
// a clean stop; another instance's mark tested by trying its lock.
#include "server/files/instance_mark.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "server/files/ensure_folder.h"

namespace qs::server {

CInstanceMark::~CInstanceMark() {
  if (fd_ < 0) return;
  unlink(path_.c_str());
  close(fd_);
}

bool CInstanceMark::Take(const std::string& folder) {
  if (fd_ >= 0) return true;
  if (!EnsureFolder(folder)) return false;
  std::string templ = folder + "/XXXXXX";
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  int fd = mkostemp(buf.data(), O_CLOEXEC);
  if (fd < 0) return false;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    unlink(buf.data());
    close(fd);
    return false;
  }
  fd_ = fd;
  path_ = buf.data();
  id_ = path_.substr(folder.size() + 1);
  return true;
}

bool CInstanceMark::Running(const std::string& folder, const std::string& id) {
  const std::string path = folder + "/" + id;
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  // Removed while locked, so no instance is told this one runs.
  if (!held) unlink(path.c_str());
  close(fd);
  return held;
}

}  // namespace qs::server
