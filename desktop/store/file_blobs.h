// The book store's one copy of each article file's bytes: article_files
// names a blob by its id, file_blobs holds each distinct content once,
// known by its SHA-256 digest, however many articles hold it (a site's
// fonts and style sheets, in every page of the site). A blob lives while an
// article file names it: whoever drops or repoints article files frees
// the blobs they named that nothing else names, in the same transaction.
//
//   article_files(node, path) --blob--> file_blobs(id, hash UNIQUE, data)
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "sqlite/sqlite_db.h"

namespace qs::desktop {

// The id of the blob holding `bytes`: the one already stored with their
// digest, else a new one. False when the store cannot be read or written.
bool StoreBlob(sqlite::CQSDatabase& db, std::string_view bytes, int64_t* id);

// The blobs the node's article files name now, to be freed after the
// files are dropped or replaced.
bool ArticleBlobs(sqlite::CQSDatabase& db, int64_t node, std::vector<int64_t>* ids);

// Removes those of `ids` that no article file names any more.
bool FreeUnheldBlobs(sqlite::CQSDatabase& db, const std::vector<int64_t>& ids);

}  // namespace qs::desktop
