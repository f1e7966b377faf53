// The ten entry types applied to the store and the book folders.
#include "server/entry_applier.h"

#include <vector>

namespace qs::server {
namespace {

QSApplyResult Ok() { return {200, "OK"}; }
QSApplyResult Failed(const char* text) { return {500, text}; }
QSApplyResult Refused(int status, std::string text) { return {status, std::move(text)}; }

}  // namespace

QSApplyResult CEntryApplier::Apply(int64_t user_id, const QSUploadEntry& e) {
  auto book = store_.FindBook(e.book);
  if (book && book->owner != user_id) return Refused(403, "This web book belongs to another user.");
  if (!book && !store_.AddBook(e.book, user_id)) return Failed("The server cannot store the book.");

  std::string fingerprint = e.Fingerprint();
  auto applied = store_.FindAppliedEntry(e.book, e.sn);
  if (applied && *applied == fingerprint) return Ok();

  QSApplyResult result = Ok();
  switch (e.type) {
    case QSEntryType::kNodeDataModified:
      result = ApplyNodeData(e);
      break;
    case QSEntryType::kAttachmentDataModified:
      result = ApplyAttachmentData(e);
      break;
    default: {
      CServerTransaction t(store_.Database());
      std::vector<std::string> removed_nodes;
      bool ok = t.Began();
      switch (e.type) {
        case QSEntryType::kBookCreated:
        case QSEntryType::kBookModified:
          ok = ok && store_.SetBookTitle(e.book, e.title);
          break;
        case QSEntryType::kNodeCreated:
        case QSEntryType::kNodeModified: {
          QSNodeRecord n;
          n.guid = e.node;
          n.parent = e.parent;
          n.position = e.position;
          n.type = e.node_type;
          n.title = e.title;
          n.url = e.url;
          ok = ok && store_.PutNode(e.book, n);
          break;
        }
        case QSEntryType::kNodeDeleted:
          ok = ok && store_.DeleteNodeTree(e.book, e.node, &removed_nodes);
          break;
        case QSEntryType::kAttachmentCreated:
        case QSEntryType::kAttachmentModified:
          ok = ok && store_.PutAttachment(e.book, e.attachment_id, e.attachment_name);
          break;
        case QSEntryType::kAttachmentDeleted:
          ok = ok && store_.DeleteAttachment(e.book, e.attachment_id);
          break;
        default:
          break;
      }
      ok = ok && store_.RecordAppliedEntry(e.book, e.sn, fingerprint) && t.Commit();
      if (!ok) return Failed("The server cannot store the change.");
      // Files go after the records: a folder left behind by a failed removal
      // is never served, since only recorded nodes are.
      for (const auto& node : removed_nodes) folders_.RemoveNodeFolder(e.book, node);
      if (e.type == QSEntryType::kAttachmentDeleted) folders_.RemoveAttachmentFile(e.book, e.attachment_id);
      return Ok();
    }
  }
  if (result.status != "OK") return result;
  if (!store_.RecordAppliedEntry(e.book, e.sn, fingerprint)) return Failed("The server cannot store the change.");
  return result;
}

QSApplyResult CEntryApplier::ApplyNodeData(const QSUploadEntry& e) {
  CScopedPath staging(folders_.MakeStagingFolder(e.book));
  if (staging.path().empty()) return Failed("The server cannot store the data.");
  std::string reason;
  if (!ExtractZipToFolder(e.data, staging.path(), limits_, &reason)) return Refused(422, reason);

  CServerTransaction t(store_.Database());
  if (!t.Began()) return Failed("The server cannot store the data.");
  auto node = store_.FindNode(e.book, e.node);
  if (!node) {
    // Content for a node the server has not heard of yet (its creation was
    // lost or is still to come): keep it at the top level under the title
    // the entry gives, until a NodeModified places it.
    QSNodeRecord n;
    n.guid = e.node;
    n.type = 1;
    n.position = 0x7FFFFFFF;
    n.title = e.title;
    if (!store_.PutNode(e.book, n)) return Failed("The server cannot store the data.");
  }
  if (!store_.SetNodeContent(e.book, e.node, true)) return Failed("The server cannot store the data.");
  if (!folders_.ReplaceNodeFolder(e.book, e.node, staging.path())) return Failed("The server cannot store the data.");
  // The staging name now holds the old content (or nothing): it goes with
  // the scoped path.
  if (!t.Commit()) return Failed("The server cannot store the data.");
  return Ok();
}

QSApplyResult CEntryApplier::ApplyAttachmentData(const QSUploadEntry& e) {
  std::string file = folders_.MakeStagingFileName(e.book);
  if (file.empty()) return Failed("The server cannot store the data.");
  CScopedPath staging(file.substr(0, file.rfind('/')));
  uint64_t size = 0;
  std::string reason;
  if (!ExtractSingleZipEntry(e.data, std::to_string(e.attachment_id), file, limits_, &size, &reason))
    return Refused(422, reason);

  CServerTransaction t(store_.Database());
  if (!t.Began()) return Failed("The server cannot store the data.");
  if (!store_.FindAttachment(e.book, e.attachment_id) &&
      !store_.PutAttachment(e.book, e.attachment_id, e.attachment_name))
    return Failed("The server cannot store the data.");
  if (!store_.SetAttachmentData(e.book, e.attachment_id, static_cast<int64_t>(size)) ||
      !folders_.ReplaceAttachmentFile(e.book, e.attachment_id, file) || !t.Commit())
    return Failed("The server cannot store the data.");
  return Ok();
}

}  // namespace qs::server
