// Making and finding the compressed copies of served files.
#include "server/files/gzip_variant.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

namespace qs::server {
namespace {

// A temporary file that is unlinked unless kept.
class CTempFile {
 public:
  explicit CTempFile(const std::string& folder) : path_(folder + "/.tmp-XXXXXX") {
    fd_ = mkostemp(path_.data(), O_CLOEXEC);
    if (fd_ < 0) path_.clear();
  }
  ~CTempFile() {
    if (fd_ >= 0) close(fd_);
    if (!path_.empty()) unlink(path_.c_str());
  }
  CTempFile(const CTempFile&) = delete;
  CTempFile& operator=(const CTempFile&) = delete;
  int fd() const { return fd_; }
  // Moves the file to `target` (replacing what is there) and keeps it.
  bool KeepAs(const std::string& target) {
    if (close(fd_) != 0 || rename(path_.c_str(), target.c_str()) != 0) {
      fd_ = -1;
      return false;
    }
    fd_ = -1;
    path_.clear();
    return true;
  }

 private:
  std::string path_;
  int fd_ = -1;
};

bool WriteAll(int fd, const unsigned char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Compresses `size` bytes of `source` into `target` as one gzip member.
bool Compress(int source, uint64_t size, int target) {
  z_stream z{};
  // 15 window bits plus 16: a gzip header and trailer rather than zlib's.
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  struct End {
    z_stream* z;
    ~End() { deflateEnd(z); }
  } end{&z};
  std::vector<unsigned char> in(64 * 1024), out(64 * 1024);
  uint64_t offset = 0;
  for (;;) {
    ssize_t n = 0;
    if (offset < size) {
      n = pread(source, in.data(), in.size(), static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;  // the file shrank or cannot be read
      offset += static_cast<uint64_t>(n);
    }
    int flush = offset >= size ? Z_FINISH : Z_NO_FLUSH;
    z.next_in = in.data();
    z.avail_in = static_cast<uInt>(n);
    int rc;
    do {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      rc = deflate(&z, flush);
      if (rc == Z_STREAM_ERROR) return false;
      if (!WriteAll(target, out.data(), out.size() - z.avail_out)) return false;
    } while (z.avail_out == 0);
    if (flush == Z_FINISH) return rc == Z_STREAM_END;
  }
}

// Whether the file still has the facts it was compressed by and is still
// linked: content replaced meanwhile has had its copies removed, and a copy
// made from its old file would only lie there unused.
bool Unchanged(int fd, const QSFileFacts& file) {
  struct stat st{};
  QSFileFacts now;
  return fstat(fd, &st) == 0 && st.st_nlink > 0 && FileFactsOf(fd, file.content_type, &now) &&
         now.size == file.size && now.mtime_ns == file.mtime_ns && now.inode == file.inode;
}

}  // namespace

std::string DeflateBytes(std::string_view data, int level, int window_bits) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&z, Z_FINISH);
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  return rc == Z_STREAM_END ? out : std::string();
}

std::string GzipCopyName(const QSFileFacts& file) {
  // The tag is hexadecimal digits and dashes in quotes: a plain file name.
  std::string tag = FileETag(file);
  return tag.substr(1, tag.size() - 2) + ".gz";
}

bool FindGzipCopy(const QSFileFacts& file, const std::string& cache_folder, CServedFile* out) {
  return out->Open(cache_folder, GzipCopyName(file)) && out->size() < file.size;
}

bool MakeGzipCopy(int source, const QSFileFacts& file, const std::string& cache_folder) {
  std::error_code ec;
  std::filesystem::create_directories(cache_folder, ec);
  if (ec) return false;
  CTempFile temp(cache_folder);
  if (temp.fd() < 0 || !Compress(source, file.size, temp.fd()) || !Unchanged(source, file)) return false;
  // A copy that is not smaller is kept all the same, so the next request
  // learns that from its size instead of compressing again.
  return temp.KeepAs(cache_folder + "/" + GzipCopyName(file));
}

bool GzipVariant(int source, const QSFileFacts& file, const std::string& cache_folder, CServedFile* out) {
  if (out->Open(cache_folder, GzipCopyName(file))) return out->size() < file.size;
  return MakeGzipCopy(source, file, cache_folder) && FindGzipCopy(file, cache_folder, out);
}

}  // namespace qs::server
