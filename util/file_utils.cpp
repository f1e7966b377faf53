// File finding, sizes, long paths, folder emptying and UTF-8 text files on
// the POSIX file functions.
#include "util/file_utils.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "platform/folders.h"
#include "platform/native_path.h"

using platform::DWORD;
using platform::WString;
using platform::WStringView;

namespace {

// The 1,024-unit buffers long paths and delete patterns went through.
constexpr size_t kLongPathBuffer = 1024;

struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};

enum class EntryKind { kFile, kFolder, kOther };

// The kind of a folder entry. Links count as what they point to, except
// that a link to a folder is not one to walk into (it may lead back up).
EntryKind KindOf(const std::string& folder, const dirent* e) {
  unsigned char type = e->d_type;
  if (type == DT_REG) return EntryKind::kFile;
  if (type == DT_DIR) return EntryKind::kFolder;
  if (type != DT_LNK && type != DT_UNKNOWN) return EntryKind::kOther;
  std::string path = folder + e->d_name;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return EntryKind::kOther;
  if (S_ISDIR(st.st_mode)) return EntryKind::kFolder;
  if (S_ISREG(st.st_mode)) return EntryKind::kFile;
  if (!S_ISLNK(st.st_mode) || stat(path.c_str(), &st) != 0) return EntryKind::kOther;
  return S_ISREG(st.st_mode) ? EntryKind::kFile : EntryKind::kOther;
}

bool MasksMatch(WStringView masks, WStringView name) {
  if (platform::EqualsNoCase(masks, u"*.*")) return true;
  WString ext = ExtractFileExt(name);
  if (ext.empty()) return false;
  return platform::FindNoCase(masks, u"*" + ext) != WStringView::npos;
}

WStringView WithoutTrailingSeparator(WStringView p) {
  if (!p.empty() && IsPathSeparator(p.back())) p.remove_suffix(1);
  return p;
}

}  // namespace

void FindFiles(const WString& folder_text, WStringView masks, std::vector<WString>& list, uint32_t flags) {
  if (!PathWithinLimits(folder_text)) return;
  WString folder = folder_text;
  AppendBackslash(folder);
  std::string folder8 = platform::PathToNative(folder);
  std::unique_ptr<DIR, DirCloser> dir(opendir(folder8.empty() ? "." : folder8.c_str()));
  if (!dir) return;
  while (const dirent* e = readdir(dir.get())) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    WString name = platform::PathFromNative(e->d_name);
    EntryKind kind = KindOf(folder8, e);
    if (kind == EntryKind::kFolder) {
      if (flags & kFindSubfolders) FindFiles(folder + name + u"/", masks, list, flags);
      continue;
    }
    if (kind != EntryKind::kFile) continue;
    if (name[0] == u'.' && !(flags & kFindHidden)) continue;
    if (MasksMatch(masks, name)) list.push_back(folder + name);
  }
}

uint32_t FileSizeOfPath(WStringView path) {
  if (path.empty() || !PathWithinLimits(path)) return 0;
  struct stat st;
  if (stat(platform::PathToNative(path).c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return 0;
  return static_cast<uint32_t>(static_cast<uint64_t>(st.st_size));
}

WString LongPathOf(WStringView path) {
  if (path.empty() || !PathWithinLimits(path)) return WString(path);
  WString in(path);  // zero-terminated for the call
  char16_t buffer[kLongPathBuffer];
  DWORD n = platform::GetLongPathNameW(in.c_str(), buffer, kLongPathBuffer);
  if (n == 0 || n >= kLongPathBuffer) return in;
  return WString(buffer, n);
}

int ComparePaths(WStringView a, WStringView b) {
  WString la = LongPathOf(a);
  WString lb = LongPathOf(b);
  return platform::CompareNoCase(WithoutTrailingSeparator(la), WithoutTrailingSeparator(lb));
}

namespace {

// Empties the folder open at `fd` (taken over), depth first. Every name is
// taken relative to its folder's descriptor: no path is walked again for
// each file, and a link met on the way is removed itself, never followed.
void EmptyFolderAt(int fd) {
  std::unique_ptr<DIR, DirCloser> dir(fdopendir(fd));
  if (!dir) {
    close(fd);
    return;
  }
  // The names first: a folder changed while it is read may list an entry
  // twice or not at all.
  std::vector<std::pair<std::string, unsigned char>> entries;
  while (const dirent* e = readdir(dir.get())) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) entries.emplace_back(e->d_name, e->d_type);
  }
  const int at = dirfd(dir.get());
  for (const auto& [name, type] : entries) {
    if (type != DT_DIR && (unlinkat(at, name.c_str(), 0) == 0 || errno != EISDIR)) continue;
    int sub = openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) continue;
    EmptyFolderAt(sub);
    unlinkat(at, name.c_str(), AT_REMOVEDIR);
  }
}

}  // namespace

void DeleteFolderContents(WStringView folder_text) {
  // An empty text would mean the current folder, whatever that is.
  if (folder_text.empty() || !PathWithinLimits(folder_text)) return;
  WString folder(folder_text);
  AppendBackslash(folder);
  if (folder.size() + 3 + 2 > kLongPathBuffer) return;  // "*.*" and two zeros
  int fd = open(platform::PathToNative(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) EmptyFolderAt(fd);
}

std::string Utf8TextFileBytes(const char* utf8) {
  // Sized once and copied a line at a time: pages of megabytes went out a
  // character at a time into a growing string.
  const size_t length = utf8 ? std::strlen(utf8) : 0;
  size_t lines = 0;
  for (const char* p = utf8; p && (p = static_cast<const char*>(std::memchr(p, '\n', length - (p - utf8)))); ++p)
    ++lines;
  std::string bytes;
  bytes.reserve(3 + length + lines);
  bytes = "\xEF\xBB\xBF";
  for (const char *p = utf8, *end = utf8 + length; p && p < end;) {
    const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    const char* stop = nl ? nl : end;
    bytes.append(p, stop);
    if (!nl) break;
    bytes += "\r\n";
    p = nl + 1;
  }
  return bytes;
}

bool WriteUtf8TextFile(WStringView path, const char* utf8) {
  if (path.empty() || !PathWithinLimits(path)) return false;
  // One write, not through the stream library's buffer.
  const std::string bytes = Utf8TextFileBytes(utf8);
  int fd = ::open(platform::PathToNative(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  bool ok = true;
  for (const char *p = bytes.data(), *end = p + bytes.size(); ok && p < end;) {
    ssize_t n = ::write(fd, p, static_cast<size_t>(end - p));
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) p += n;
  }
  // A file cut short is a failure too, not only one that cannot be opened.
  ok = (::close(fd) == 0) && ok;
  return ok;
}
