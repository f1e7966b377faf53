// ZIP extraction on libarchive (central-directory reader), with the name,
// type and size checks of zip_extract.h done here.
#include "server/files/zip_extract.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <vector>

#include "util/relative_path.h"

namespace qs::server {

const char kZipExpandsTooFar[] = "The ZIP archive expands beyond the allowed size.";
namespace {

class CFd {
 public:
  explicit CFd(int fd = -1) : fd_(fd) {}
  ~CFd() {
    if (fd_ >= 0) close(fd_);
  }
  CFd(const CFd&) = delete;
  CFd& operator=(const CFd&) = delete;
  CFd(CFd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  CFd& operator=(CFd&& o) noexcept {
    if (this != &o) {
      if (fd_ >= 0) close(fd_);
      fd_ = o.fd_;
      o.fd_ = -1;
    }
    return *this;
  }
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  // Closes now, reporting whether the close (the last write-back) worked.
  bool Close() {
    int fd = fd_;
    fd_ = -1;
    return fd < 0 || close(fd) == 0;
  }

 private:
  int fd_;
};

class CArchiveReader {
 public:
  CArchiveReader() : a_(archive_read_new()) {}
  ~CArchiveReader() {
    if (a_) archive_read_free(a_);
  }
  CArchiveReader(const CArchiveReader&) = delete;
  CArchiveReader& operator=(const CArchiveReader&) = delete;
  // Only ZIP, read through its central directory, which alone carries the
  // entry types (a link is a mode in the external attributes).
  bool Open(const QSZipSource& source) {
    if (!a_ || archive_read_support_format_zip_seekable(a_) != ARCHIVE_OK) return false;
    if (source.fd < 0) return archive_read_open_memory(a_, source.bytes.data(), source.bytes.size()) == ARCHIVE_OK;
    // The reader seeks on its own (the central directory is at the end),
    // starting from wherever the descriptor stands.
    return lseek(source.fd, 0, SEEK_SET) == 0 && archive_read_open_fd(a_, source.fd, 64 * 1024) == ARCHIVE_OK;
  }
  archive* get() const { return a_; }

 private:
  archive* a_;
};

bool IsValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n;
    uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      n = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + n >= s.size()) return false;
    for (size_t k = 1; k <= n; ++k) {
      unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF.
    if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n + 1;
  }
  return true;
}

// Splits a checked name into its components; `is_folder` when it ends in
// "/".
std::vector<std::string> Components(std::string_view name, bool* is_folder) {
  *is_folder = !name.empty() && name.back() == '/';
  if (*is_folder) name.remove_suffix(1);
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    parts.emplace_back(name.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// Opens (creating when missing) the folder `parts[0..count)` below `root`,
// one component at a time and never through a link.
CFd OpenFolderPath(int root, const std::vector<std::string>& parts, size_t count) {
  CFd dir(fcntl(root, F_DUPFD_CLOEXEC, 0));
  for (size_t i = 0; i < count && dir.ok(); ++i) {
    if (mkdirat(dir.get(), parts[i].c_str(), 0755) != 0 && errno != EEXIST) return CFd();
    dir = CFd(openat(dir.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  return dir;
}

// Creates the file `name` in the folder `dir`, never through a link. A
// name given twice in one archive (the worker writes that when an article
// holds two files of one name in different folders) leaves the later entry:
// the earlier file goes first. Only a regular file is replaced, and only
// one this extraction wrote, since the folder started empty; a file where a
// folder is, or a folder where a file is, still clashes.
CFd CreateEntryFile(int dir, const std::string& name) {
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  CFd out(openat(dir, name.c_str(), kFlags, 0644));
  if (out.ok() || errno != EEXIST) return out;
  struct stat st{};
  if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
      unlinkat(dir, name.c_str(), 0) != 0)
    return CFd();
  return CFd(openat(dir, name.c_str(), kFlags, 0644));
}

// Walks the archive: checks each entry, then hands it to `on_entry` with its
// name and whether it is a folder. `on_entry` reads the data itself through
// CopyEntryData.
bool WalkArchive(const QSZipSource& zip, const QSZipLimits& limits, std::string* reason,
                 const std::function<bool(archive*, const std::string&, bool, uint64_t*)>& on_entry) {
  CArchiveReader reader;
  if (!reader.Open(zip)) {
    *reason = "The data is not a ZIP archive.";
    return false;
  }
  uint32_t count = 0;
  uint64_t total = 0;
  for (;;) {
    archive_entry* entry = nullptr;
    int rc = archive_read_next_header(reader.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK) {
      *reason = "The ZIP archive is damaged.";
      return false;
    }
    if (++count > limits.max_entries) {
      *reason = "The ZIP archive has too many entries.";
      return false;
    }
    const char* raw = archive_entry_pathname(entry);
    std::string name = raw ? raw : "";
    if (!IsSafeEntryName(name)) {
      *reason = "The ZIP archive holds an unsafe entry name.";
      return false;
    }
    mode_t type = archive_entry_filetype(entry);
    bool is_folder = type == AE_IFDIR;
    if ((type != AE_IFREG && !is_folder) || archive_entry_symlink(entry) || archive_entry_hardlink(entry)) {
      *reason = "The ZIP archive holds an entry that is not a file.";
      return false;
    }
    if (archive_entry_is_encrypted(entry)) {
      *reason = "The ZIP archive holds an encrypted entry.";
      return false;
    }
    if (archive_entry_size_is_set(entry) && static_cast<uint64_t>(archive_entry_size(entry)) > limits.max_entry_bytes) {
      *reason = "A ZIP entry is too large.";
      return false;
    }
    if (is_folder && name.back() != '/') name += '/';
    uint64_t budget = std::min(limits.max_entry_bytes, limits.max_total_bytes - total);
    uint64_t written = budget;  // the callback lowers it to what it used
    if (!on_entry(reader.get(), name, is_folder, &written)) {
      if (reason->empty()) *reason = "The ZIP archive cannot be extracted.";
      return false;
    }
    total += written;
  }
  return true;
}

// Copies the current entry's data to `fd`, at most
// `*budget` bytes; `*budget` becomes the count copied.
bool CopyEntryData(archive* a, int fd, uint64_t* budget, std::string* reason) {
  std::vector<char> buffer(64 * 1024);
  uint64_t copied = 0;
  for (;;) {
    la_ssize_t n = archive_read_data(a, buffer.data(), buffer.size());
    if (n == 0) break;
    if (n < 0) {
      *reason = "The ZIP archive is damaged.";
      return false;
    }
    copied += static_cast<uint64_t>(n);
    if (copied > *budget) {
      *reason = kZipExpandsTooFar;
      return false;
    }
    for (la_ssize_t done = 0; done < n;) {
      ssize_t w = write(fd, buffer.data() + done, static_cast<size_t>(n - done));
      if (w <= 0) {
        if (w < 0 && errno == EINTR) continue;
        *reason = "The server cannot store the data.";
        return false;
      }
      done += w;
    }
  }
  *budget = copied;
  return true;
}

}  // namespace

bool IsSafeEntryName(std::string_view name) {
  // The programs' one rule for a path inside its folder, a folder entry's
  // '/' at the end aside, and an archive from elsewhere's limits on top.
  std::string_view path = name;
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (!IsSafeRelativePath(path)) return false;
  if (name.size() > 1024 || !IsValidUtf8(name)) return false;
  if (name.size() >= 2 && name[1] == ':' && ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
    return false;
  for (char c : name) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return false;
  }
  bool is_folder = false;
  for (const auto& part : Components(name, &is_folder)) {
    if (part.size() > 255) return false;
  }
  return true;
}

bool ExtractZipToFolder(const QSZipSource& zip, const std::string& folder, const QSZipLimits& limits,
                        std::string* reason) {
  reason->clear();
  CFd root(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!root.ok()) {
    *reason = "The server cannot store the data.";
    return false;
  }
  return WalkArchive(zip, limits, reason,
                     [&](archive* a, const std::string& name, bool is_folder, uint64_t* budget) {
                       bool folder_entry = false;
                       std::vector<std::string> parts = Components(name, &folder_entry);
                       size_t dirs = is_folder ? parts.size() : parts.size() - 1;
                       CFd dir = OpenFolderPath(root.get(), parts, dirs);
                       if (!dir.ok()) {
                         *reason = "The ZIP archive holds clashing entry names.";
                         return false;
                       }
                       if (is_folder) {
                         *budget = 0;
                         return true;
                       }
                       CFd out = CreateEntryFile(dir.get(), parts.back());
                       if (!out.ok()) {
                         *reason = "The ZIP archive holds clashing entry names.";
                         return false;
                       }
                       if (!CopyEntryData(a, out.get(), budget, reason)) return false;
                       if (!out.Close()) {
                         *reason = "The server cannot store the data.";
                         return false;
                       }
                       return true;
                     });
}

bool ExtractSingleZipEntry(const QSZipSource& zip, std::string_view entry_name, const std::string& file_path,
                           const QSZipLimits& limits, uint64_t* size, std::string* reason) {
  reason->clear();
  bool seen = false;
  bool ok = WalkArchive(zip, limits, reason,
                        [&](archive* a, const std::string& name, bool is_folder, uint64_t* budget) {
                          if (is_folder || name != entry_name) {
                            *reason = "The attachment archive must hold one entry named by the attachment ID.";
                            return false;
                          }
                          // The name again: the later entry wins, as it does
                          // in an article's archive.
                          if (seen) unlink(file_path.c_str());
                          seen = true;
                          CFd out(open(file_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
                          if (!out.ok()) {
                            *reason = "The server cannot store the data.";
                            return false;
                          }
                          if (!CopyEntryData(a, out.get(), budget, reason)) return false;
                          *size = *budget;
                          if (!out.Close()) {
                            *reason = "The server cannot store the data.";
                            return false;
                          }
                          return true;
                        });
  if (ok && !seen) {
    *reason = "The attachment archive must hold one entry named by the attachment ID.";
    return false;
  }
  return ok;
}

}  // namespace qs::server
