// GetStreamSize and LoadFileIntoStream (see stream_file.h).
#include "zip/stream_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <new>

#include "platform/native_path.h"
#include "util/file_utils.h"

using platform::IStream;

uint64_t GetStreamSize(IStream* stream) {
  if (!stream) return 0;
  uint64_t position = 0, size = 0;
  if (platform::Failed(stream->Seek(0, platform::STREAM_SEEK_CUR, &position))) return 0;
  if (platform::Failed(stream->Seek(0, platform::STREAM_SEEK_END, &size))) return 0;
  if (platform::Failed(stream->Seek(static_cast<int64_t>(position), platform::STREAM_SEEK_SET, nullptr))) return 0;
  return size;
}

namespace {

// A file descriptor closed on every path.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

bool LoadFileIntoStream(IStream* stream, platform::WStringView path) {
  if (!stream) return false;
  if (platform::Failed(stream->Seek(0, platform::STREAM_SEEK_SET, nullptr)) ||
      platform::Failed(stream->SetSize(0)))
    return false;
  uint32_t size = FileSizeOfPath(path);
  std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[size ? size : 1]);
  if (!bytes) return false;
  Fd fd(open(platform::PathToNative(path).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  struct stat st {};
  if (fd.get() < 0 || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  uint32_t have = 0;
  while (have < size) {
    ssize_t n = read(fd.get(), bytes.get() + have, size - have);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    have += static_cast<uint32_t>(n);
  }
  uint32_t written = 0;
  if (have > 0 && platform::Failed(stream->Write(bytes.get(), have, &written))) return false;
  return written == size;
}
