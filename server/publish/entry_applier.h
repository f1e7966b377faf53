// Applies one checked upload entry to the store and the book folders: the
// first entry of a web book claims it for the uploading user, entries for a
// book of another user are refused, and an entry already applied under the
// same sn with the same content is confirmed again without a second
// application (the worker re-sends an entry when it stopped between the
// server's "OK" and deleting the entry on its side).
//
// When given a search index, the applier keeps it current: an article's
// new content is indexed with its text, a changed title is updated, deleted
// nodes leave it. The index follows the store after each commit; a failed
// index update leaves search behind but the publication stands.
//
// Safe to call from several threads at once. Slow work (extracting an
// archive, removing old files) runs outside any transaction; only the
// records and the one rename that swaps new content in are inside one.
#pragma once

#include <cstdint>
#include <string>

#include "server/files/book_folders.h"
#include "server/files/zip_extract.h"
#include "server/publish/upload_entry.h"
#include "server/store/search_index.h"
#include "server/store/server_store.h"

namespace qs::server {

struct QSApplyResult {
  int http_status = 200;
  std::string status;  // "OK" or a short reason
};

struct QSPublishLimits {
  QSZipLimits zip;
  // Levels of a book's tree. The index page nests one list per level, and
  // browsers stop nesting elements a few hundred deep, so a deeper tree
  // could not be shown as a tree anyway.
  int64_t max_tree_depth = 200;
};

class CEntryApplier {
 public:
  // The store, folders and index (none when null) outlive the applier.
  CEntryApplier(IServerStore& store, const CBookFolders& folders, QSPublishLimits limits,
                ISearchIndex* index = nullptr)
      : store_(store), folders_(folders), limits_(limits), index_(index) {}

  QSApplyResult Apply(int64_t user_id, const QSUploadEntry& entry);

 private:
  QSApplyResult ApplyRecords(const QSUploadEntry& e, const std::string& fingerprint);
  QSApplyResult ApplyNodeData(const QSUploadEntry& e, const std::string& fingerprint);
  QSApplyResult ApplyAttachmentData(const QSUploadEntry& e, const std::string& fingerprint);

  IServerStore& store_;
  const CBookFolders& folders_;
  QSPublishLimits limits_;
  ISearchIndex* index_;
};

}  // namespace qs::server
