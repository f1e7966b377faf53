// Applies one checked upload entry to the store and the book folders: the
// first entry of a web book claims it for the uploading user, entries for a
// book of another user are refused, and an entry already applied under the
// same sn with the same content is confirmed again without a second
// application (the worker re-sends an entry when it stopped between the
// server's "OK" and deleting the entry on its side).
#pragma once

#include <cstdint>
#include <string>

#include "server/book_folders.h"
#include "server/server_store.h"
#include "server/upload_entry.h"
#include "server/zip_extract.h"

namespace qs::server {

struct QSApplyResult {
  int http_status = 200;
  std::string status;  // "OK" or a short reason
};

class CEntryApplier {
 public:
  // The store and folders outlive the applier; the caller serializes calls.
  CEntryApplier(CServerStore& store, const CBookFolders& folders, QSZipLimits limits)
      : store_(store), folders_(folders), limits_(limits) {}

  QSApplyResult Apply(int64_t user_id, const QSUploadEntry& entry);

 private:
  QSApplyResult ApplyNodeData(const QSUploadEntry& e);
  QSApplyResult ApplyAttachmentData(const QSUploadEntry& e);

  CServerStore& store_;
  const CBookFolders& folders_;
  QSZipLimits limits_;
};

}  // namespace qs::server
