// Applies one checked upload entry to the store and the book folders: the
// first entry of a web book claims it for the uploading user, entries for a
// book of another user are refused, and an entry already applied under the
// same sn with the same content is confirmed again without a second
// application (the worker re-sends an entry when it stopped between the
// server's "OK" and deleting the entry on its side).
//
// When given a search follow-up, the applier keeps the index current: an
// article's new content is indexed with its text, a changed title is
// updated, deleted nodes leave it. The index follows the store after each
// commit; the transaction marks the nodes it changes, so an update that
// did not happen is made when an entry of the book is re-sent or at the
// next start (search_sync.h), and the publication stands meanwhile.
//
// New content and its records change together. The staged folder (S) and
// the node's folder (N) go through these states, the records (R) being
// committed or not:
//
//   1 S new, N old, R old   extracted and shared; a failure here removes S
//   2 N new, S old, R old   swapped in the transaction (one rename)
//   3 N new, S old, R new   committed: S (the old content) is removed
//   2'N old, S new, R old   the commit failed after the swap: swapped back,
//                           then S (the new content) is removed
//
// Only state 2 shows new files under old records, for the moment between
// the swap and the commit; a process stopped there leaves the entry
// unrecorded, so the worker sends it again and reaches state 3. An
// attachment's file goes the same way.
//
// Safe to call from several threads at once. Slow work (extracting an
// archive, removing old files) runs outside any transaction; only the
// records and the one rename that swaps new content in are inside one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "server/files/book_folders.h"
#include "server/files/zip_extract.h"
#include "server/publish/upload_entry.h"
#include "server/publish/search_sync.h"
#include "server/store/server_store.h"

namespace qs::server {

struct QSApplyResult {
  int http_status = 200;
  std::string status;  // "OK" or a short reason
};

// What one user may keep on the server; 0 sets no limit. Bytes are the
// article files and attachments as stored (inflated).
struct QSQuotas {
  uint64_t bytes = 10ull << 30;
  int64_t books = 1000;
  int64_t nodes = 200000;
};

// The archive limits that agree with what a server takes: its entries and
// the whole archive may inflate as far as the user may store (the byte
// quota; where none is set, four times the upload limit, a bound for an
// archive that inflates without end), so an entry the upload limit admits
// is not refused again by a smaller limit of its archive (a 200 MB
// attachment under a 1 GiB upload limit once was, after its whole body
// came, at every publication). The room left in the quota still stops an
// extraction where it runs out.
QSZipLimits ArchiveLimitsFor(uint64_t max_upload_bytes, const QSQuotas& quotas);

struct QSPublishLimits {
  QSZipLimits zip;
  QSQuotas quotas;
  // Levels of a book's tree. The index page nests one list per level, and
  // browsers stop nesting elements a few hundred deep, so a deeper tree
  // could not be shown as a tree anyway.
  int64_t max_tree_depth = 200;
  // Who may read a book its first entry makes (the operator's default;
  // its owner changes it later).
  QSVisibility new_book_visibility = QSVisibility::kPublic;
};

class CEntryApplier {
 public:
  // The store, folders and search follow-up (none when null) outlive the
  // applier.
  CEntryApplier(IServerStore& store, const CBookFolders& folders, QSPublishLimits limits,
                CSearchSync* search = nullptr)
      : store_(store), folders_(folders), limits_(limits), search_(search) {}

  QSApplyResult Apply(int64_t user_id, const QSUploadEntry& entry);

  // A refusal for an upload whose declared body is `declared` bytes, or
  // nothing when it may go on; for the HTTP layer, from the request's head
  // once the user is known. Any entry may replace the user's largest
  // content, so only a body larger than the whole byte quota is known not
  // to fit before the entry is read.
  std::optional<QSApplyResult> RefuseDeclaredSize(int64_t user_id, uint64_t declared);

 private:
  // The book, claimed for the user when new and within their books quota.
  QSApplyResult ClaimBook(int64_t user_id, const std::string& book);
  // Inside a transaction: a refusal when the entry would add a node over
  // the user's nodes quota.
  bool OverNodesQuota(int64_t user_id, const std::string& book, const std::string& node, QSApplyResult* refusal);
  // The bytes the user may still store when `freed` bytes of theirs go;
  // the maximum for no quota.
  uint64_t ByteRoom(int64_t user_id, uint64_t freed);
  // Inside a transaction: a refusal when storing `bytes` in place of
  // `freed` would pass the user's byte quota.
  bool OverByteQuota(int64_t user_id, uint64_t freed, uint64_t bytes, QSApplyResult* refusal);
  // The extraction limits within `room`; `*quota_binds` tells whether the
  // quota lowered them.
  QSZipLimits ZipLimitsWithin(uint64_t room, bool* quota_binds) const;
  QSApplyResult ByteQuotaRefusal(int64_t user_id);

  QSApplyResult ApplyRecords(int64_t user_id, const QSUploadEntry& e, const std::string& fingerprint);
  QSApplyResult ApplyNodeData(int64_t user_id, const QSUploadEntry& e, const std::string& fingerprint);
  QSApplyResult ApplyAttachmentData(int64_t user_id, const QSUploadEntry& e, const std::string& fingerprint);

  IServerStore& store_;
  const CBookFolders& folders_;
  QSPublishLimits limits_;
  CSearchSync* search_;
};

}  // namespace qs::server
