// Named mutexes on flock. A lock belongs to the open file description, so
// a second CreateMutexW in the same process conflicts with the first just as
// one in another process does.
#include "platform/mutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <unordered_set>

#include "platform/runtime_folder.h"
#include "platform/wide.h"

namespace platform {

namespace {

struct MutexObject {
  int fd;  // -1 for an unnamed mutex
};

// Handles given out and not yet closed, so CloseHandle can refuse others.
class Live {
 public:
  void Add(MutexObject* m) {
    std::lock_guard lock(mutex_);
    set_.insert(m);
  }
  bool Remove(MutexObject* m) {
    std::lock_guard lock(mutex_);
    return set_.erase(m) > 0;
  }

 private:
  std::mutex mutex_;
  std::unordered_set<MutexObject*> set_;
};

Live& TheLive() {
  static Live* live = new Live;  // outlives static destructors
  return *live;
}

HANDLE Hand(int fd) {
  auto* m = new MutexObject{fd};
  TheLive().Add(m);
  return m;
}

}  // namespace

HANDLE CreateMutexW(const void*, BOOL, const char16_t* name) {
  if (!name || !*name) {
    SetLastError(ERROR_SUCCESS);
    return Hand(-1);
  }
  std::string utf8 = WideToUtf8(name);
  if (utf8.find('/') != std::string::npos || utf8 == "." || utf8 == "..") {
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  std::string folder = RuntimeSubFolder("mutex");
  if (folder.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return nullptr;
  }
  int fd = open((folder + utf8).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    SetLastError(errno == ENAMETOOLONG ? ERROR_INVALID_NAME : ERROR_ACCESS_DENIED);
    return nullptr;
  }
  int rc;
  do {
    rc = flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0 && errno != EWOULDBLOCK) {
    close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  // Held elsewhere: the handle stands for the existing mutex without
  // owning it; closing it leaves the owner's lock alone.
  HANDLE h = Hand(fd);
  SetLastError(rc == 0 ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS);
  return h;
}

BOOL CloseHandle(HANDLE handle) {
  auto* m = static_cast<MutexObject*>(handle);
  if (!handle || !TheLive().Remove(m)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (m->fd >= 0) close(m->fd);
  delete m;
  return TRUE;
}

}  // namespace platform
