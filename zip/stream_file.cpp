// GetStreamSize and LoadFileIntoStream (see stream_file.h).
#include "zip/stream_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
  Fd fd(open(platform::PathToNative(path).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  struct stat st {};
  if (fd.get() < 0 || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // The stream gets room for the whole file first and the bytes come in
  // pieces: a whole copy beside the stream would double the memory an
  // archive of tens of megabytes takes.
  constexpr uint32_t kPieceBytes = 1u << 20;
  std::unique_ptr<uint8_t[]> piece(new (std::nothrow) uint8_t[std::min(size, kPieceBytes) + 1]);
  if (!piece || platform::Failed(stream->SetSize(size))) return false;
  uint32_t have = 0;
  while (have < size) {
    ssize_t n = read(fd.get(), piece.get(), std::min(size - have, kPieceBytes));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    uint32_t written = 0;
    if (platform::Failed(stream->Write(piece.get(), static_cast<uint32_t>(n), &written)) ||
        written != static_cast<uint32_t>(n))
      return false;
    have += static_cast<uint32_t>(n);
  }
  if (have == size) return true;
  // The file shrank while it was read: the stream holds what there was.
  stream->SetSize(have);
  return false;
}
