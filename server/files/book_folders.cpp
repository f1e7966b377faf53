// The web books' folders on disk: staging, swapping in and removing.
#include "server/files/book_folders.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <vector>

#include "server/files/ensure_folder.h"

namespace fs = std::filesystem;

namespace qs::server {
namespace {

constexpr char kStagingPrefix[] = ".staging-";
// The compressed copies' temporary files (gzip_variant.cpp).
constexpr char kCopyTempPrefix[] = ".tmp-";

bool RemoveTree(const std::string& path) {
  std::error_code ec;
  // remove_all removes links themselves and never follows them.
  fs::remove_all(path, ec);
  return !ec;
}

}  // namespace

uint64_t FolderFileBytes(const std::string& folder) {
  uint64_t total = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code file_ec;
    if (it->is_symlink(file_ec) || !it->is_regular_file(file_ec)) continue;
    uintmax_t size = it->file_size(file_ec);
    if (!file_ec) total += size;
  }
  return total;
}

CScopedPath::~CScopedPath() { Remove(); }

void CScopedPath::Remove() {
  if (!path_.empty()) RemoveTree(path_);
  path_.clear();
}

CBlobCollector::CBlobCollector(const CBlobStore& blobs) : blobs_(blobs), thread_([this] { Run(); }) {}

CBlobCollector::~CBlobCollector() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void CBlobCollector::Request() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    requested_ = true;
  }
  wake_.notify_all();
}

uint64_t CBlobCollector::Collections() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return collections_;
}

void CBlobCollector::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return requested_ || stopping_; });
    if (stopping_) return;
    requested_ = false;
    lock.unlock();
    blobs_.Sweep();
    lock.lock();
    ++collections_;
  }
}

CBookFolders::CBookFolders(std::string files_dir) : files_dir_(std::move(files_dir)), blobs_(files_dir_) {}

bool CBookFolders::Prepare() {
  if (!EnsureFolder(files_dir_) || !EnsureFolder(BooksRoot()) || !blobs_.Prepare()) return false;
  if (!mark_.Take(InstancesRoot())) return false;
  std::error_code ec;
  for (const auto& book : fs::directory_iterator(BooksRoot(), ec)) {
    if (!book.is_directory(ec) || book.is_symlink(ec)) continue;
    std::vector<fs::path> leftovers;
    for (const auto& item : fs::directory_iterator(book.path(), ec)) {
      const std::string name = item.path().filename().string();
      if (name.rfind(kStagingPrefix, 0) != 0) continue;
      // ".staging-<id>-XXXXXX"; a name without an id is from a server that
      // ran alone.
      const std::string rest = name.substr(sizeof kStagingPrefix - 1);
      const size_t dash = rest.find('-');
      const std::string owner = dash == std::string::npos ? std::string() : rest.substr(0, dash);
      if (owner == mark_.id()) continue;
      if (!owner.empty() && owner.find('/') == std::string::npos && CInstanceMark::Running(InstancesRoot(), owner))
        continue;
      leftovers.push_back(item.path());
    }
    for (const auto& p : leftovers) RemoveTree(p.string());
  }
  SweepAbandonedCopies();
  // Marks of instances gone without staging behind them.
  std::vector<std::string> marks;
  for (const auto& item : fs::directory_iterator(InstancesRoot(), ec)) marks.push_back(item.path().filename().string());
  for (const auto& id : marks)
    if (id != mark_.id()) CInstanceMark::Running(InstancesRoot(), id);
  return true;
}

std::string CBookFolders::MakeStagingFolder(const std::string& book) const {
  if (!EnsureFolder(BookFolder(book))) return {};
  const std::string owner = mark_.id().empty() ? std::string() : mark_.id() + "-";
  std::string templ = BookFolder(book) + "/" + kStagingPrefix + owner + "XXXXXX";
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) return {};
  chmod(buf.data(), 0755);
  return buf.data();
}

std::string CBookFolders::MakeStagingFileName(const std::string& book) const {
  std::string folder = MakeStagingFolder(book);
  // A private folder makes the file's name unguessable and the folder goes
  // with it; the caller removes the folder once the file was moved out.
  return folder.empty() ? std::string() : folder + "/data";
}

namespace {

// Puts `staging` at `target`: exchanged in one step with what is there, or
// moved when nothing is.
bool SwapIn(const std::string& staging, const std::string& target) {
  if (renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) return true;
  if (errno != ENOENT) return false;
  return rename(staging.c_str(), target.c_str()) == 0;
}

// Undoes SwapIn: exchanged back, or, when the staging name is empty (there
// was nothing to exchange with), moved back to it.
bool SwapOut(const std::string& staging, const std::string& target) {
  if (access(staging.c_str(), F_OK) == 0)
    return renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0;
  return rename(target.c_str(), staging.c_str()) == 0;
}

}  // namespace

bool CBookFolders::ReplaceNodeFolder(const std::string& book, const std::string& node,
                                     const std::string& staging) const {
  // The old content then sits at the staging name and is removed with it.
  return SwapIn(staging, NodeFolder(book, node));
}

bool CBookFolders::RestoreNodeFolder(const std::string& book, const std::string& node,
                                     const std::string& staging) const {
  return SwapOut(staging, NodeFolder(book, node));
}

void CBookFolders::SweepAbandonedCopies() const {
  // gzip-cache/<book>/<node>/.tmp-* and gzip-cache/<book>/attachments/<id>/.tmp-*
  const time_t before = time(nullptr) - kAbandonedCopyAge;
  std::error_code ec;
  std::vector<fs::path> folders;
  for (const auto& book : fs::directory_iterator(CompressedRoot(), ec)) {
    if (book.is_symlink(ec) || !book.is_directory(ec)) continue;
    for (const auto& item : fs::directory_iterator(book.path(), ec)) {
      if (item.is_symlink(ec) || !item.is_directory(ec)) continue;
      if (item.path().filename() != "attachments") {
        folders.push_back(item.path());
        continue;
      }
      for (const auto& attachment : fs::directory_iterator(item.path(), ec)) {
        if (!attachment.is_symlink(ec) && attachment.is_directory(ec)) folders.push_back(attachment.path());
      }
    }
  }
  for (const auto& folder : folders) {
    for (const auto& item : fs::directory_iterator(folder, ec)) {
      if (item.path().filename().string().rfind(kCopyTempPrefix, 0) != 0) continue;
      struct stat st{};
      if (lstat(item.path().c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_mtime < before)
        unlink(item.path().c_str());
    }
  }
}

bool CBookFolders::MoveNodeFolderAside(const std::string& book, const std::string& node,
                                       const std::string& aside) const {
  return rename(NodeFolder(book, node).c_str(), aside.c_str()) == 0 || errno == ENOENT;
}

bool CBookFolders::MoveNodeFolderBack(const std::string& book, const std::string& node,
                                      const std::string& aside) const {
  return rename(aside.c_str(), NodeFolder(book, node).c_str()) == 0 || errno == ENOENT;
}

bool CBookFolders::RemoveNodeFolder(const std::string& book, const std::string& node) const {
  bool removed = RemoveTree(NodeFolder(book, node));
  NoteRemoval();
  return DropNodeCompressedCopies(book, node) && removed;
}

bool CBookFolders::DropNodeCompressedCopies(const std::string& book, const std::string& node) const {
  return RemoveTree(NodeCompressedFolder(book, node));
}

bool CBookFolders::DropAttachmentCompressedCopies(const std::string& book, int64_t id) const {
  return RemoveTree(AttachmentCompressedFolder(book, id));
}

bool CBookFolders::ReplaceAttachmentFile(const std::string& book, int64_t id, const std::string& staging) const {
  if (!EnsureFolder(BookFolder(book) + "/attachments")) return false;
  return SwapIn(staging, AttachmentFile(book, id));
}

bool CBookFolders::RestoreAttachmentFile(const std::string& book, int64_t id, const std::string& staging) const {
  return SwapOut(staging, AttachmentFile(book, id));
}

bool CBookFolders::RemoveAttachmentFile(const std::string& book, int64_t id) const {
  std::string path = AttachmentFile(book, id);
  bool removed = unlink(path.c_str()) == 0 || errno == ENOENT;
  NoteRemoval();
  return DropAttachmentCompressedCopies(book, id) && removed;
}

bool CBookFolders::RemoveBookFolder(const std::string& book) const {
  bool removed = RemoveTree(BookFolder(book));
  NoteRemoval();
  return RemoveTree(CompressedRoot() + "/" + book) && removed;
}

}  // namespace qs::server
