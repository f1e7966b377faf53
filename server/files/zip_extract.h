// Safe extraction of the data.zip archives that uploads carry. An archive
// comes from the network, so nothing in it is trusted: every entry name is
// checked before anything is written (no absolute path, no "..", no
// backslash, no empty or over-long component, valid UTF-8), only regular
// files and folders are accepted (links and devices refuse the whole
// archive), and the entry count, each entry's size and the total size are
// capped by the bytes actually inflated, not by what the headers claim, so
// a zip bomb stops at the cap. Files are created below the target folder
// only, never following a link; a name given twice keeps the later entry.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qs::server {

struct QSZipLimits {
  uint32_t max_entries = 10000;
  uint64_t max_entry_bytes = 128ull << 20;
  uint64_t max_total_bytes = 256ull << 20;
};

// The reason given when an entry's or the archive's inflated bytes pass
// their limit; callers that lowered a limit for their own reasons (a
// quota) tell by it that their limit was met.
extern const char kZipExpandsTooFar[];

// Whether `name` may be written below a folder: a path IsSafeRelativePath
// allows (util/relative_path.h), or one with a '/' after it (a folder
// entry), and no component longer than 255 bytes, no control character or
// drive prefix, valid UTF-8, at most 1024 bytes.
bool IsSafeEntryName(std::string_view name);

// An archive to read: bytes in memory, or an open file (read from its
// start; the descriptor stays the caller's).
struct QSZipSource {
  QSZipSource(std::string_view in_memory) : bytes(in_memory) {}  // NOLINT: implicit on purpose
  QSZipSource(const std::string& in_memory) : bytes(in_memory) {}  // NOLINT
  static QSZipSource File(int fd) {
    QSZipSource s(std::string_view{});
    s.fd = fd;
    return s;
  }
  std::string_view bytes;
  int fd = -1;
};

// Extracts every entry of the archive `zip` into `folder`, which
// exists and is empty. On failure returns false with a short reason for the
// uploader; the caller removes the partly filled folder.
bool ExtractZipToFolder(const QSZipSource& zip, const std::string& folder, const QSZipLimits& limits,
                        std::string* reason);

// Extracts the one entry of an attachment archive, which must be named
// `entry_name`, into the new file `file_path`; `size` receives its length.
// An archive with any other entry, or none, is refused.
bool ExtractSingleZipEntry(const QSZipSource& zip, std::string_view entry_name, const std::string& file_path,
                           const QSZipLimits& limits, uint64_t* size, std::string* reason);

}  // namespace qs::server
