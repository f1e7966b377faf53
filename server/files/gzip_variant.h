// Compressed copies of served text files, made once per file version and
// kept in a cache folder apart from the books' folders (see
// book_folders.h), named by the file's ETag: a new version of a file has a
// new tag, so a stale copy is never sent; copies go when their node or
// attachment is replaced or removed.
#pragma once

#include <string>
#include <string_view>

#include "server/files/file_reply.h"
#include "server/files/safe_open.h"

namespace qs::server {

// The name of the copy of a file with these facts.
std::string GzipCopyName(const QSFileFacts& file);
// The kept copy, opened into `out`: true when there is one and it is
// smaller than the file.
bool FindGzipCopy(const QSFileFacts& file, const std::string& cache_folder, CServedFile* out);
// Makes the copy of the open file `source` in `cache_folder` (created when
// missing) through a temporary file and a rename, so parallel requests
// never see half a copy; kept even when not smaller, so the next request
// learns that from its size. False when it cannot be made, or the file
// changed or went meanwhile.
bool MakeGzipCopy(int source, const QSFileFacts& file, const std::string& cache_folder);

// The compressed copy of the open file `source` (whose facts are `file`),
// opened into `out`: taken from `cache_folder` when made before, else made
// there now (the folder is created when missing) through a temporary file
// and a rename, so parallel requests never see half a copy. False when it
// cannot be made, or when it would not be smaller than the file (the file
// then goes out as it is).
bool GzipVariant(int source, const QSFileFacts& file, const std::string& cache_folder, CServedFile* out);

// `data` deflated at zlib's `level` (1 fastest, 9 smallest) with zlib's
// `window_bits`: 15 + 16 for a gzip member, -15 for the raw deflate a ZIP
// entry holds. Empty when zlib fails.
std::string DeflateBytes(std::string_view data, int level, int window_bits);

// `data` as one gzip member: for the pages the server writes itself,
// compressed as they are sent.
inline std::string GzipBytes(std::string_view data, int level) { return DeflateBytes(data, level, 15 + 16); }

}  // namespace qs::server
