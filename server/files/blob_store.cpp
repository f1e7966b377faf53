// The content-addressed blob store: naming files by their SHA-256, linking
// them in once, and collecting blobs nothing links to.
#include "server/files/blob_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <random>
#include <system_error>
#include <vector>

#include "server/files/ensure_folder.h"
#include "server/text/hex_text.h"

namespace fs = std::filesystem;

namespace qs::server {
namespace {

constexpr char kSweepPrefix[] = ".sweep-";
constexpr char kSharePrefix[] = ".share-";

// A name in `folder` that nothing else picks: the process, a counter and a
// random part, so instances sharing the folder over a network never meet.
std::string UniqueName(const std::string& folder, const char* prefix) {
  static std::atomic<uint64_t> counter{0};
  thread_local std::mt19937_64 random{std::random_device{}()};
  return folder + "/" + prefix + std::to_string(getpid()) + "-" + std::to_string(counter++) + "-" +
         std::to_string(random());
}

struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) close(fd);
  }
};

bool IsBlobName(const std::string& name) {
  if (name.size() != 62) return false;
  for (char c : name) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

std::string FileSha256Hex(int fd) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return {};
  std::vector<char> buffer(1 << 16);
  off_t at = 0;
  for (;;) {
    ssize_t n = pread(fd, buffer.data(), buffer.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {};
    if (n == 0) break;
    if (EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<size_t>(n)) != 1) return {};
    at += n;
  }
  uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &size) != 1) return {};
  return HexText(digest, size);
}

CBlobStore::CBlobStore(std::string files_dir) : root_(std::move(files_dir) + "/blobs") {}

std::string CBlobStore::BlobPath(const std::string& hex) const {
  return root_ + "/" + hex.substr(0, 2) + "/" + hex.substr(2);
}

bool CBlobStore::Prepare() const {
  if (!EnsureFolder(root_)) return false;
  std::error_code ec;
  std::vector<fs::path> leftovers;
  for (const auto& item : fs::directory_iterator(root_, ec)) {
    if (item.path().filename().string().rfind(kSweepPrefix, 0) == 0) leftovers.push_back(item.path());
  }
  // A blob left half-collected either had no other link (garbage) or had
  // one made just before the move: that file keeps its bytes through its
  // own link, so removing the name costs at most its sharing.
  for (const auto& p : leftovers) unlink(p.c_str());
  return !ec;
}

bool CBlobStore::TakeOverBlobName(const std::string& path, const std::string& blob) const {
  // The blob has as many links as the file system allows (65,000 on
  // ext4): this file becomes the blob of its bytes instead, by a link
  // renamed over the blob's name in one step. The files linked to the old
  // blob keep their bytes through their own links; it goes with the last
  // of them, since no name of the store holds it any more.
  std::string temp = UniqueName(blob.substr(0, blob.rfind('/')), kSharePrefix);
  if (link(path.c_str(), temp.c_str()) != 0) return false;
  if (rename(temp.c_str(), blob.c_str()) != 0) {
    unlink(temp.c_str());
    return false;
  }
  return true;
}

bool CBlobStore::ShareFile(const std::string& path, std::string* hex_out) const {
  FdCloser file{open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
  if (file.fd < 0) return false;
  struct stat st{};
  if (fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  std::string hex = FileSha256Hex(file.fd);
  if (hex.empty()) return false;
  if (hex_out) *hex_out = hex;
  // Read-only before it can get its blob name: nothing may change a blob.
  if (fchmod(file.fd, 0444) != 0) return false;

  std::string blob = BlobPath(hex);
  if (!EnsureFolder(root_ + "/" + hex.substr(0, 2))) return false;
  std::string folder = path.substr(0, path.rfind('/'));
  // Few rounds are ever needed: a round is lost only when a collection
  // removes the existing blob between the two links.
  for (int round = 0; round < 8; ++round) {
    if (link(path.c_str(), blob.c_str()) == 0) return true;  // a new blob
    if (errno != EEXIST) return false;
    struct stat existing{};
    if (lstat(blob.c_str(), &existing) == 0 && existing.st_ino == st.st_ino && existing.st_dev == st.st_dev)
      return true;  // already this file (shared before)
    // The blob exists: link it beside the file and rename that over the
    // file, so the name never lacks a complete file.
    std::string temp = UniqueName(folder, kSharePrefix);
    if (link(blob.c_str(), temp.c_str()) != 0) {
      if (errno == ENOENT) continue;  // collected meanwhile: store ours
      if (errno == EMLINK) return TakeOverBlobName(path, blob);
      return false;
    }
    if (rename(temp.c_str(), path.c_str()) != 0) {
      unlink(temp.c_str());
      return false;
    }
    return true;
  }
  return false;
}

bool CBlobStore::ShareFolder(const std::string& folder) const {
  std::error_code ec;
  std::vector<std::string> files;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code file_ec;
    if (it->is_symlink(file_ec) || !it->is_regular_file(file_ec)) continue;
    files.push_back(it->path().string());
  }
  if (ec) return false;
  // Collected first: renaming over a file while walking its folder could
  // make the walk see it twice.
  for (const auto& f : files) {
    if (!ShareFile(f)) return false;
  }
  return true;
}

QSBlobSweep CBlobStore::Sweep() const {
  QSBlobSweep result;
  std::error_code ec;
  for (const auto& shard : fs::directory_iterator(root_, ec)) {
    std::string shard_name = shard.path().filename().string();
    if (shard_name.size() != 2 || shard.is_symlink(ec) || !shard.is_directory(ec)) continue;
    std::vector<std::string> names;
    std::error_code shard_ec;
    for (const auto& item : fs::directory_iterator(shard.path(), shard_ec)) {
      std::string name = item.path().filename().string();
      if (IsBlobName(name)) names.push_back(name);
    }
    for (const auto& name : names) {
      std::string blob = shard.path().string() + "/" + name;
      struct stat st{};
      if (lstat(blob.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      if (st.st_nlink > 1) {
        ++result.blobs_kept;
        continue;
      }
      // Out of reach first: once the blob has no name, no writer can link
      // it, so the count read at the private name is final.
      std::string moved = UniqueName(root_, kSweepPrefix);
      if (rename(blob.c_str(), moved.c_str()) != 0) continue;  // another collector took it
      struct stat now{};
      if (lstat(moved.c_str(), &now) == 0 && now.st_nlink > 1) {
        // Linked between the look and the move: back under its name (or,
        // when a writer stored the bytes anew meanwhile, that blob stays).
        link(moved.c_str(), blob.c_str());
        unlink(moved.c_str());
        ++result.blobs_kept;
        continue;
      }
      if (unlink(moved.c_str()) == 0) {
        ++result.blobs_removed;
        result.bytes_removed += static_cast<uint64_t>(now.st_size);
      }
    }
    // An emptied shard folder stays: a writer may be about to use it.
  }
  return result;
}

}  // namespace qs::server
