// The ten entry types applied to the store and the book folders, within
// the users' quotas.
#include "server/publish/entry_applier.h"

#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

#include "server/text/page_text.h"
#include "server/text/size_text.h"

namespace qs::server {
namespace {

QSApplyResult Ok() { return {200, "OK"}; }
QSApplyResult Failed(const char* text) { return {500, text}; }
QSApplyResult Refused(int status, std::string text) { return {status, std::move(text)}; }

constexpr char kCannotStoreChange[] = "The server cannot store the change.";
constexpr char kCannotStoreData[] = "The server cannot store the data.";
constexpr char kCannotStoreBook[] = "The server cannot store the book.";

// Stored bytes answer 413, like a body over the server's cap; counts 422.
constexpr int kByteQuotaStatus = 413;
constexpr int kCountQuotaStatus = 422;

uint64_t Unsigned(int64_t n) { return n > 0 ? static_cast<uint64_t>(n) : 0; }

}  // namespace

QSApplyResult CEntryApplier::Apply(int64_t user_id, const QSUploadEntry& e) {
  QSApplyResult claimed = ClaimBook(user_id, e.book);
  if (claimed.http_status != 200) return claimed;

  std::string fingerprint = e.Fingerprint();
  auto applied = store_.FindAppliedEntry(e.book, e.sn);
  if (applied && *applied == fingerprint) {
    // The worker sends an entry again when it stopped after the apply;
    // the search index may have been left behind at that moment too.
    if (search_) search_->SyncPending(e.book);
    return Ok();
  }

  switch (e.type) {
    case QSEntryType::kNodeDataModified: return ApplyNodeData(user_id, e, fingerprint);
    case QSEntryType::kAttachmentDataModified: return ApplyAttachmentData(user_id, e, fingerprint);
    default: return ApplyRecords(user_id, e, fingerprint);
  }
}

std::optional<QSApplyResult> CEntryApplier::RefuseDeclaredSize(int64_t user_id, uint64_t declared) {
  uint64_t quota = limits_.quotas.bytes;
  if (quota == 0 || declared <= quota) return std::nullopt;
  auto user = store_.FindUserUsage(user_id);
  if (!user) return std::nullopt;  // the session's check answers for a user that is gone
  return Refused(kByteQuotaStatus, OverByteQuotaText(user->name, declared, quota));
}

QSApplyResult CEntryApplier::ClaimBook(int64_t user_id, const std::string& guid) {
  std::optional<QSBookRecord> book = store_.FindBook(guid);
  if (!book) {
    // Counted and claimed in one transaction, so two new books at once
    // cannot together pass the quota.
    QSApplyResult refusal;
    store_.Atomically([&] {
      int64_t quota = limits_.quotas.books;
      if (quota > 0 && !store_.FindBook(guid)) {
        auto user = store_.FindUserUsage(user_id);
        if (!user) return false;
        if (user->usage.books >= quota) {
          refusal = Refused(kCountQuotaStatus, OverCountQuotaText(user->name, "books", Unsigned(user->usage.books) + 1,
                                                                  Unsigned(quota)));
          return false;
        }
      }
      book = store_.ClaimBook(guid, user_id, limits_.new_book_visibility);
      return book.has_value();
    });
    if (!refusal.status.empty()) return refusal;
    if (!book) return Failed(kCannotStoreBook);
  }
  if (book->owner != user_id) return Refused(403, "This web book belongs to another user.");
  return Ok();
}

bool CEntryApplier::OverNodesQuota(int64_t user_id, const std::string& book, const std::string& node,
                                   QSApplyResult* refusal) {
  int64_t quota = limits_.quotas.nodes;
  if (quota <= 0 || store_.FindNode(book, node)) return false;
  auto user = store_.FindUserUsage(user_id);
  if (!user || user->usage.nodes < quota) return false;
  *refusal = Refused(kCountQuotaStatus,
                     OverCountQuotaText(user->name, "nodes", Unsigned(user->usage.nodes) + 1, Unsigned(quota)));
  return true;
}

uint64_t CEntryApplier::ByteRoom(int64_t user_id, uint64_t freed) {
  uint64_t quota = limits_.quotas.bytes;
  if (quota == 0) return std::numeric_limits<uint64_t>::max();
  auto user = store_.FindUserUsage(user_id);
  uint64_t kept = user ? Unsigned(user->usage.bytes) : 0;
  uint64_t others = kept > freed ? kept - freed : 0;
  return quota > others ? quota - others : 0;
}

bool CEntryApplier::OverByteQuota(int64_t user_id, uint64_t freed, uint64_t bytes, QSApplyResult* refusal) {
  uint64_t quota = limits_.quotas.bytes;
  if (quota == 0) return false;
  auto user = store_.FindUserUsage(user_id);
  if (!user) return false;
  uint64_t kept = Unsigned(user->usage.bytes);
  uint64_t would_store = (kept > freed ? kept - freed : 0) + bytes;
  if (would_store <= quota) return false;
  *refusal = Refused(kByteQuotaStatus, OverByteQuotaText(user->name, would_store, quota));
  return true;
}

QSZipLimits ArchiveLimitsFor(uint64_t max_upload_bytes, const QSQuotas& quotas) {
  QSZipLimits zip;
  uint64_t most = quotas.bytes > 0 ? quotas.bytes : 4 * max_upload_bytes;
  zip.max_entry_bytes = most;
  zip.max_total_bytes = most;
  return zip;
}

QSZipLimits CEntryApplier::ZipLimitsWithin(uint64_t room, bool* quota_binds) const {
  QSZipLimits zip = limits_.zip;
  *quota_binds = room < zip.max_total_bytes;
  zip.max_total_bytes = std::min(zip.max_total_bytes, room);
  return zip;
}

QSApplyResult CEntryApplier::ByteQuotaRefusal(int64_t user_id) {
  auto user = store_.FindUserUsage(user_id);
  // Extraction stopped at the room left, so the archive would have stored
  // more than the quota by an amount nobody counted.
  return Refused(kByteQuotaStatus,
                 OverByteQuotaText(user ? user->name : std::string(), 0, limits_.quotas.bytes, true));
}

QSApplyResult CEntryApplier::ApplyRecords(int64_t user_id, const QSUploadEntry& e, const std::string& fingerprint) {
  std::vector<std::string> removed_nodes;
  // A delete's folders go aside inside its transaction, then away.
  CScopedPath aside(e.type == QSEntryType::kNodeDeleted ? folders_.MakeStagingFolder(e.book) : std::string());
  if (e.type == QSEntryType::kNodeDeleted && aside.path().empty()) return Failed(kCannotStoreChange);
  std::vector<std::string> moved;
  QSApplyResult refusal;
  const int64_t mark = CSearchSync::NewMark();
  bool ok = store_.Atomically([&] {
    switch (e.type) {
      case QSEntryType::kBookCreated:
      case QSEntryType::kBookModified:
        if (!store_.SetBookTitle(e.book, e.title)) return false;
        break;
      case QSEntryType::kNodeCreated:
      case QSEntryType::kNodeModified: {
        // Checked with the write lock held, so two entries at once cannot
        // together pass the limits.
        if (OverNodesQuota(user_id, e.book, e.node, &refusal)) return false;
        if (store_.PlacedTreeDepth(e.book, e.node, e.parent, limits_.max_tree_depth) > limits_.max_tree_depth) {
          refusal = Refused(422, "The tree is too deep: this server takes at most " +
                                     std::to_string(limits_.max_tree_depth) + " levels.");
          return false;
        }
        QSNodeRecord n;
        n.guid = e.node;
        n.parent = e.parent;
        n.position = e.position;
        n.type = e.node_type;
        n.title = e.title;
        n.url = e.url;
        if (!store_.PutNode(e.book, n) || (search_ && !store_.MarkSearchPending(e.book, e.node, 0, mark)))
          return false;
        break;
      }
      case QSEntryType::kNodeDeleted:
        if (!store_.DeleteNodeTree(e.book, e.node, &removed_nodes)) return false;
        for (const auto& node : removed_nodes) {
          if (search_ && !store_.MarkSearchPending(e.book, node, 0, mark)) return false;
        }
        for (const auto& node : removed_nodes) {
          if (!folders_.MoveNodeFolderAside(e.book, node, aside.path() + "/" + node)) return false;
          moved.push_back(node);
        }
        break;
      case QSEntryType::kAttachmentCreated:
      case QSEntryType::kAttachmentModified:
        if (!store_.PutAttachment(e.book, e.attachment_id, e.attachment_name)) return false;
        break;
      case QSEntryType::kAttachmentDeleted:
        if (!store_.DeleteAttachment(e.book, e.attachment_id)) return false;
        break;
      default:
        break;
    }
    return store_.RecordAppliedEntry(e.book, e.sn, fingerprint);
  });
  if (!ok) {
    // The records stay, so their folders come back; one that cannot is
    // kept aside (swept at the next start) rather than lost.
    for (const auto& node : moved) {
      if (!folders_.MoveNodeFolderBack(e.book, node, aside.path() + "/" + node)) aside.Release();
    }
  }
  if (!refusal.status.empty()) return refusal;
  if (!ok) return Failed(kCannotStoreChange);
  // Out of reach since the transaction; a removal that fails here leaves
  // a staging folder, which the next start sweeps.
  aside.Remove();
  if (!moved.empty()) folders_.NoteRemoval();
  for (const auto& node : removed_nodes) folders_.DropNodeCompressedCopies(e.book, node);
  if (search_) {
    if (e.type == QSEntryType::kNodeCreated || e.type == QSEntryType::kNodeModified)
      search_->SyncNode(e.book, e.node, 0, mark);
    if (e.type == QSEntryType::kNodeDeleted) search_->SyncRemoved(e.book, removed_nodes, mark);
  }
  if (e.type == QSEntryType::kAttachmentDeleted) folders_.RemoveAttachmentFile(e.book, e.attachment_id);
  return Ok();
}

QSApplyResult CEntryApplier::ApplyNodeData(int64_t user_id, const QSUploadEntry& e, const std::string& fingerprint) {
  CScopedPath staging(folders_.MakeStagingFolder(e.book));
  if (staging.path().empty()) return Failed(kCannotStoreData);
  // The room left, counting the content this replaces as freed, is the
  // most the archive may inflate to: extraction stops there, before
  // anything beyond it is written.
  auto before = store_.FindNode(e.book, e.node);
  bool quota_binds = false;
  QSZipLimits zip = ZipLimitsWithin(ByteRoom(user_id, before ? Unsigned(before->content_bytes) : 0), &quota_binds);
  std::string reason;
  if (!ExtractZipToFolder(QSZipSource::File(e.data_fd), staging.path(), zip, &reason)) {
    if (quota_binds && reason == kZipExpandsTooFar) return ByteQuotaRefusal(user_id);
    return Refused(422, reason);
  }
  // Quotas count the bytes as the user stored them, whether or not other
  // articles share them.
  uint64_t bytes = FolderFileBytes(staging.path());
  // Shared before the swap: the folder swapped in is already links only.
  if (!folders_.ShareContent(staging.path())) return Failed(kCannotStoreData);
  // Read from the staging folder, before the swap and outside the
  // transaction: it holds exactly this entry's content.
  std::string text = search_ ? ArticleText(staging.path()) : std::string();
  const int64_t mark = CSearchSync::NewMark();
  const int64_t changed = static_cast<int64_t>(std::time(nullptr));

  QSApplyResult refusal;
  bool swapped = false;
  bool ok = store_.Atomically([&] {
    // Counted again with the write lock held: other uploads of the user
    // may have stored bytes since the room was measured.
    auto node = store_.FindNode(e.book, e.node);
    if (OverByteQuota(user_id, node ? Unsigned(node->content_bytes) : 0, bytes, &refusal)) return false;
    if (!node) {
      // Content for a node the server has not heard of yet (its creation
      // was lost or is still to come): keep it at the top level under the
      // title the entry gives, until a NodeModified places it.
      if (OverNodesQuota(user_id, e.book, e.node, &refusal)) return false;
      QSNodeRecord n;
      n.guid = e.node;
      n.type = 1;
      n.position = 0x7FFFFFFF;
      n.title = e.title;
      if (!store_.PutNode(e.book, n)) return false;
    }
    // The swap comes last: the commit is then the only step that can
    // still fail after it (state 2 above).
    return store_.SetNodeContent(e.book, e.node, true, static_cast<int64_t>(bytes)) &&
           store_.RecordAppliedEntry(e.book, e.sn, fingerprint) &&
           (!search_ || store_.MarkSearchPending(e.book, e.node, changed, mark)) &&
           (swapped = folders_.ReplaceNodeFolder(e.book, e.node, staging.path()));
  });
  // State 2': the old content back under its records. Should even that
  // fail, the old content is kept at the staging name (swept at the next
  // start) and the entry, unrecorded, is applied again when re-sent.
  if (!ok && swapped && !folders_.RestoreNodeFolder(e.book, e.node, staging.path())) staging.Release();
  if (!ok) {
    // The new content's blobs may be linked by nothing else.
    staging.Remove();
    folders_.NoteRemoval();
  }
  if (!refusal.status.empty()) return refusal;
  if (!ok) return Failed(kCannotStoreData);
  folders_.DropNodeCompressedCopies(e.book, e.node);
  // State 3: the staging name holds the old content (nothing when the node
  // had none), removed now that the transaction is over.
  staging.Remove();
  if (before && before->has_content) folders_.NoteRemoval();
  if (search_) search_->SyncNode(e.book, e.node, changed, mark, &text);
  return Ok();
}

QSApplyResult CEntryApplier::ApplyAttachmentData(int64_t user_id, const QSUploadEntry& e,
                                                 const std::string& fingerprint) {
  std::string file = folders_.MakeStagingFileName(e.book);
  if (file.empty()) return Failed(kCannotStoreData);
  CScopedPath staging(file.substr(0, file.rfind('/')));
  auto stored_size = [&]() -> uint64_t {
    auto a = store_.FindAttachment(e.book, e.attachment_id);
    return a && a->has_data ? Unsigned(a->size) : 0;
  };
  bool quota_binds = false;
  QSZipLimits zip = ZipLimitsWithin(ByteRoom(user_id, stored_size()), &quota_binds);
  uint64_t size = 0;
  std::string reason;
  if (!ExtractSingleZipEntry(QSZipSource::File(e.data_fd), std::to_string(e.attachment_id), file, zip, &size, &reason)) {
    if (quota_binds && reason == kZipExpandsTooFar) return ByteQuotaRefusal(user_id);
    return Refused(422, reason);
  }
  if (!folders_.ShareFile(file)) return Failed(kCannotStoreData);

  QSApplyResult refusal;
  bool swapped = false;
  bool ok = store_.Atomically([&] {
    if (OverByteQuota(user_id, stored_size(), size, &refusal)) return false;
    if (!store_.FindAttachment(e.book, e.attachment_id) &&
        !store_.PutAttachment(e.book, e.attachment_id, e.attachment_name))
      return false;
    return store_.SetAttachmentData(e.book, e.attachment_id, static_cast<int64_t>(size)) &&
           store_.RecordAppliedEntry(e.book, e.sn, fingerprint) &&
           (swapped = folders_.ReplaceAttachmentFile(e.book, e.attachment_id, file));
  });
  if (!ok && swapped && !folders_.RestoreAttachmentFile(e.book, e.attachment_id, file)) staging.Release();
  if (!refusal.status.empty()) return refusal;
  if (!ok) return Failed(kCannotStoreData);
  folders_.DropAttachmentCompressedCopies(e.book, e.attachment_id);
  // The staging name holds the replaced file now.
  staging.Remove();
  folders_.NoteRemoval();
  return Ok();
}

}  // namespace qs::server
