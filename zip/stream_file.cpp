// GetStreamSize and LoadFileIntoStream (see stream_file.h).
#include "zip/stream_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>
#include <vector>

#include "platform/native_path.h"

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
  Fd fd(open(platform::PathToNative(path).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  struct stat st {};
  if (fd.get() < 0 || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<uint64_t>(st.st_size) > UINT32_MAX)
    return false;
  const auto size = static_cast<uint32_t>(st.st_size);
  auto read_some = [&](uint8_t* into, uint32_t want) {
    ssize_t n;
    do {
      n = read(fd.get(), into, want);
    } while (n < 0 && errno == EINTR);
    return n;
  };
  uint32_t have = 0;
  // The stream gets room for the whole file first. A memory stream's own
  // bytes are read into directly; any other stream takes the bytes in
  // pieces. Either way there is no whole copy beside the stream, which
  // would double the memory an archive of tens of megabytes takes.
  std::vector<uint8_t>* block = nullptr;
  if (platform::Failed(stream->SetSize(size))) return false;
  if (platform::Succeeded(platform::GetHGlobalFromStream(stream, &block)) && block && block->size() == size) {
    while (have < size) {
      ssize_t n = read_some(block->data() + have, size - have);
      if (n <= 0) break;
      have += static_cast<uint32_t>(n);
    }
    if (platform::Failed(stream->Seek(have, platform::STREAM_SEEK_SET, nullptr))) return false;
  } else {
    constexpr uint32_t kPieceBytes = 1u << 20;
    std::unique_ptr<uint8_t[]> piece(new (std::nothrow) uint8_t[std::min(size, kPieceBytes) + 1]);
    if (!piece) return false;
    while (have < size) {
      ssize_t n = read_some(piece.get(), std::min(size - have, kPieceBytes));
      if (n <= 0) break;
      uint32_t written = 0;
      if (platform::Failed(stream->Write(piece.get(), static_cast<uint32_t>(n), &written)) ||
          written != static_cast<uint32_t>(n))
        return false;
      have += static_cast<uint32_t>(n);
    }
  }
  if (have == size) return true;
  // The file shrank while it was read: the stream holds what there was.
  stream->SetSize(have);
  return false;
}
