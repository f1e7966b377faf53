// The durable copy of the registry store and the state file beside it (see
// registry_save.h).
#include "platform/registry_save.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace platform::registry_store {

namespace {

std::string SavedPath(const std::string& live) { return live + "-saved"; }
std::string StatePath(const std::string& live) { return live + "-state"; }
std::string FolderOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

// Reads a whole small file; empty when it cannot be read.
std::string ReadSmallFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text;
  char buf[256];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || text.size() > 4096) break;
    text.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return text;
}

bool WriteAll(int fd, const char* p, size_t n) {
  while (n) {
    ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Flushes a folder, so that a rename in it is on disk.
void SyncFolder(const std::string& folder) {
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

// Identifies this run of the machine; empty when the system does not say.
const std::string& BootId() {
  static const std::string id = [] {
    std::string text = ReadSmallFile("/proc/sys/kernel/random/boot_id");
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
  }();
  return id;
}

struct RawState {
  std::string boot;
  uint64_t saved_txn = 0;
};

RawState ReadRawState(const std::string& live) {
  RawState s;
  std::string text = ReadSmallFile(StatePath(live));
  size_t nl = text.find('\n');
  if (nl == std::string::npos) return s;
  s.boot = text.substr(0, nl);
  s.saved_txn = std::strtoull(text.c_str() + nl + 1, nullptr, 10);
  return s;
}

// Replaced whole through a rename, so a crash never leaves half a state.
// Not flushed: after a power cut a lost or older state only names another
// boot, which is what it should say then anyway.
bool WriteState(const std::string& live, uint64_t saved_txn) {
  std::string text = BootId() + "\n" + std::to_string(saved_txn) + "\n";
  std::string tmp = StatePath(live) + ".tmp";
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, text.data(), text.size());
  ok = close(fd) == 0 && ok;
  if (ok && rename(tmp.c_str(), StatePath(live).c_str()) == 0) return true;
  unlink(tmp.c_str());
  return false;
}

// Copies `from` to a new file and renames it over `to`.
bool ReplaceWithCopy(const std::string& from, const std::string& to) {
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  std::string tmp = to + ".restore";
  int out = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  bool ok = out >= 0;
  char buf[64 * 1024];
  while (ok) {
    ssize_t n = read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    ok = WriteAll(out, buf, static_cast<size_t>(n));
  }
  close(in);
  if (out >= 0) ok = close(out) == 0 && ok;
  if (ok && rename(tmp.c_str(), to.c_str()) == 0) return true;
  unlink(tmp.c_str());
  return false;
}

}  // namespace

SaveLock::SaveLock(const std::string& folder) {
  fd_ = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) return;
  int rc;
  do {
    rc = flock(fd_, LOCK_EX);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    close(fd_);
    fd_ = -1;
  }
}

SaveLock::~SaveLock() {
  if (fd_ >= 0) close(fd_);  // closing releases the lock
}

SaveState ReadSaveState(const std::string& live) {
  RawState raw = ReadRawState(live);
  SaveState s;
  s.this_boot = raw.boot == BootId();
  s.saved_txn = raw.saved_txn;
  return s;
}

bool HasSavedCopy(const std::string& live) { return access(SavedPath(live).c_str(), F_OK) == 0; }

bool PrepareLiveFile(const std::string& live) {
  RawState raw = ReadRawState(live);
  if (raw.boot == BootId() && !raw.boot.empty()) return true;
  // Without a way to tell a restart, the live file is all there is.
  if (BootId().empty()) return true;
  // Nobody has opened the live file since the machine started (everyone who
  // does records this boot first, under the same lock), so nobody maps it
  // while it is replaced.
  if (HasSavedCopy(live) && !ReplaceWithCopy(SavedPath(live), live)) return false;
  return WriteState(live, raw.saved_txn);
}

bool SaveCopy(MDB_env* env, const std::string& live, uint64_t txn) {
  std::string tmp = SavedPath(live) + ".tmp";
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  bool ok = mdb_env_copyfd(env, fd) == MDB_SUCCESS && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  if (!ok || rename(tmp.c_str(), SavedPath(live).c_str()) != 0) {
    unlink(tmp.c_str());
    return false;
  }
  SyncFolder(FolderOf(live));
  return WriteState(live, txn);
}

}  // namespace platform::registry_store
