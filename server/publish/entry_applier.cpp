// The ten entry types applied to the store and the book folders.
#include "server/publish/entry_applier.h"

#include <vector>

namespace qs::server {
namespace {

QSApplyResult Ok() { return {200, "OK"}; }
QSApplyResult Failed(const char* text) { return {500, text}; }
QSApplyResult Refused(int status, std::string text) { return {status, std::move(text)}; }

constexpr char kCannotStoreChange[] = "The server cannot store the change.";
constexpr char kCannotStoreData[] = "The server cannot store the data.";

}  // namespace

QSApplyResult CEntryApplier::Apply(int64_t user_id, const QSUploadEntry& e) {
  auto book = store_.ClaimBook(e.book, user_id);
  if (!book) return Failed("The server cannot store the book.");
  if (book->owner != user_id) return Refused(403, "This web book belongs to another user.");

  std::string fingerprint = e.Fingerprint();
  auto applied = store_.FindAppliedEntry(e.book, e.sn);
  if (applied && *applied == fingerprint) return Ok();

  switch (e.type) {
    case QSEntryType::kNodeDataModified: return ApplyNodeData(e, fingerprint);
    case QSEntryType::kAttachmentDataModified: return ApplyAttachmentData(e, fingerprint);
    default: return ApplyRecords(e, fingerprint);
  }
}

QSApplyResult CEntryApplier::ApplyRecords(const QSUploadEntry& e, const std::string& fingerprint) {
  std::vector<std::string> removed_nodes;
  QSApplyResult refusal;
  bool ok = store_.Atomically([&] {
    switch (e.type) {
      case QSEntryType::kBookCreated:
      case QSEntryType::kBookModified:
        if (!store_.SetBookTitle(e.book, e.title)) return false;
        break;
      case QSEntryType::kNodeCreated:
      case QSEntryType::kNodeModified: {
        // Checked with the write lock held, so two entries at once cannot
        // together pass the limit.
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
        if (!store_.PutNode(e.book, n)) return false;
        break;
      }
      case QSEntryType::kNodeDeleted:
        if (!store_.DeleteNodeTree(e.book, e.node, &removed_nodes)) return false;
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
  if (!refusal.status.empty()) return refusal;
  if (!ok) return Failed(kCannotStoreChange);
  // Files go after the records: a folder left behind by a failed removal
  // is never served, since only recorded nodes are.
  for (const auto& node : removed_nodes) folders_.RemoveNodeFolder(e.book, node);
  if (e.type == QSEntryType::kAttachmentDeleted) folders_.RemoveAttachmentFile(e.book, e.attachment_id);
  return Ok();
}

QSApplyResult CEntryApplier::ApplyNodeData(const QSUploadEntry& e, const std::string& fingerprint) {
  CScopedPath staging(folders_.MakeStagingFolder(e.book));
  if (staging.path().empty()) return Failed(kCannotStoreData);
  std::string reason;
  if (!ExtractZipToFolder(QSZipSource::File(e.data_fd), staging.path(), limits_.zip, &reason)) return Refused(422, reason);

  bool ok = store_.Atomically([&] {
    if (!store_.FindNode(e.book, e.node)) {
      // Content for a node the server has not heard of yet (its creation
      // was lost or is still to come): keep it at the top level under the
      // title the entry gives, until a NodeModified places it.
      QSNodeRecord n;
      n.guid = e.node;
      n.type = 1;
      n.position = 0x7FFFFFFF;
      n.title = e.title;
      if (!store_.PutNode(e.book, n)) return false;
    }
    return store_.SetNodeContent(e.book, e.node, true) && store_.RecordAppliedEntry(e.book, e.sn, fingerprint) &&
           folders_.ReplaceNodeFolder(e.book, e.node, staging.path());
  });
  // The staging name now holds the old content (or nothing, or the new
  // content when the records failed): it is removed with the scoped path,
  // after the transaction.
  return ok ? Ok() : Failed(kCannotStoreData);
}

QSApplyResult CEntryApplier::ApplyAttachmentData(const QSUploadEntry& e, const std::string& fingerprint) {
  std::string file = folders_.MakeStagingFileName(e.book);
  if (file.empty()) return Failed(kCannotStoreData);
  CScopedPath staging(file.substr(0, file.rfind('/')));
  uint64_t size = 0;
  std::string reason;
  if (!ExtractSingleZipEntry(QSZipSource::File(e.data_fd), std::to_string(e.attachment_id), file, limits_.zip, &size, &reason))
    return Refused(422, reason);

  bool ok = store_.Atomically([&] {
    if (!store_.FindAttachment(e.book, e.attachment_id) &&
        !store_.PutAttachment(e.book, e.attachment_id, e.attachment_name))
      return false;
    return store_.SetAttachmentData(e.book, e.attachment_id, static_cast<int64_t>(size)) &&
           store_.RecordAppliedEntry(e.book, e.sn, fingerprint) &&
           folders_.ReplaceAttachmentFile(e.book, e.attachment_id, file);
  });
  return ok ? Ok() : Failed(kCannotStoreData);
}

}  // namespace qs::server
