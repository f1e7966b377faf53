// Making the modification log ready before it is counted and sent. While
// tracking is off the book has no entries the server could build it from,
// so the desktop application is asked for the entries that create the book,
// every node and every attachment, and tracking is switched on only after
// all of them were asked for: a run that fails or is cancelled before that
// leaves tracking off, and the next run starts again by clearing them.
#include "i18n/string_table.h"
#include "uploader/qs_book_web_uploader.h"
#include "util/kel_global.h"
#include "util/text_utils.h"

using platform::ComPtr;
using platform::Failed;
using platform::IUnknown;
using platform::WString;
using namespace qs::host;

bool CQSBookWebUploader::InitModificationLogs() {
  ReportStatus(IDS_INITIALIZING_LOGS);

  bool tracking = false;
  if (Failed(book2_->GetTrackModification(&tracking))) {
    ReportSystemError(u"Failed to get param: TrackModification!");
    return false;
  }
  if (tracking) {
    InitRelativeArticleModificationLogs();
    return true;
  }

  if (Failed(book2_->ClearModificationLogs(2147483647))) {
    ReportSystemError(u"Failed to clear old modification logs!");
    return false;
  }
  if (Failed(book2_->GenCreateBookModificationLogs())) {
    ReportSystemError(u"Failed to generate CreateBookModificationLogs!");
    return false;
  }

  ComPtr<IUnknown> node;
  if (Failed(book_->GetFirstNode(node.Put()))) {
    ReportSystemError(u"Failed to get first node!");
    return false;
  }
  while (node) {
    if (IsCanceled()) return true;
    if (auto n = node.As<IQSNode>()) {
      WString title;
      if (Failed(n->GetTitle(&title))) title.clear();
      EndEntryReads();
      events_->OnStatus(title);
    }
    if (Failed(book2_->GenCreateNodeModificationLogs(node.Get()))) {
      ReportSystemError(u"Failed to call GenCreateNodeModificationLogs!");
      return false;
    }
    ComPtr<IUnknown> next;
    if (Failed(book_->GetNextNode(node.Get(), next.Put()))) {
      ReportSystemError(u"Failed to get next node!");
      return false;
    }
    node = std::move(next);
  }

  // A null object with success fails the step that would use it, with that
  // step's text.
  ComPtr<IUnknown> attachments;
  if (Failed(book_->GetAttachments(attachments.Put()))) {
    ReportSystemError(u"Failed to get book attachments!");
    return false;
  }
  auto collection = attachments.As<IQSAttachmentCollection>();
  if (!collection) {
    ReportSystemError(u"Failed to query ingerface IQSAttachmentCollection!");
    return false;
  }
  int32_t count = 0;
  if (Failed(collection->GetCount(&count))) {
    ReportSystemError(u"Failed to get book attachment count!");
    return false;
  }
  for (int32_t i = 0; i < count; ++i) {
    if (IsCanceled()) return true;
    ComPtr<IUnknown> item;
    if (Failed(collection->GetItem(i, item.Put()))) {
      ReportSystemError(FormatText1(u"Failed to get attachment: %1!", IntToText(i)));
      return false;
    }
    if (auto attachment = item.As<IQSAttachment>()) {
      WString name;
      if (Failed(attachment->GetDisplayName(&name))) name.clear();
      EndEntryReads();
      events_->OnStatus(name);
    }
    if (!item || Failed(book2_->GenCreateAttachmentModificationLogs(item.Get()))) {
      ReportSystemError(u"Failed to call GenCreateAttachmentModificationLogs!");
      return false;
    }
  }

  if (Failed(book2_->SetTrackModification(true))) {
    ReportSystemError(u"Failed to set param: TrackModification!");
    return false;
  }
  return true;
}

bool CQSBookWebUploader::InitRelativeArticleModificationLogs() {
  KelWriteLog(u"InitRelativeArticleModificationLogs()");
  // Each node's reads share one view of the book where the book offers
  // that (for a node whose links did not change the answer is then a
  // lookup, instead of a lock, a journal check and an unlock per read);
  // the view ends before the node's report, whose handler may edit the
  // book.
  BeginEntryReads();
  std::vector<ComPtr<IQSNode>> nodes;
  if (!GetAllNodes(nodes)) return false;
  const auto n = static_cast<int32_t>(nodes.size());
  for (int32_t i = 0; i < n; ++i) {
    BeginEntryReads();
    int32_t type = 0;
    if (Failed(nodes[i]->GetNodeType(&type))) type = 0;
    if (type == kQSNodeTypeArticle && Failed(book2_->GenChangeNodeRelativeArticleModificationLogs(nodes[i].Get())))
      ReportWarning(u"Failed to call GenChangeNodeRelativeArticleModificationLogs");
    EndEntryReads();
    events_->OnDetailProgress(i + 1, n);
  }
  EndEntryReads();
  return true;
}

bool CQSBookWebUploader::GetAllNodes(std::vector<ComPtr<IQSNode>>& nodes) {
  ComPtr<IUnknown> collection;
  if (Failed(book_->GetAllNodes(collection.Put()))) {
    ReportSystemError(u"Failed to get book nodes!");
    return false;
  }
  if (!collection || !NodeCollectionToNodeArray(collection.Get(), nodes)) {
    ReportSystemError(u"Failed to call NodeCollectionToNodeArray!");
    return false;
  }
  return true;
}

bool NodeCollectionToNodeArray(IUnknown* collection, std::vector<ComPtr<IQSNode>>& nodes) {
  auto list = ComPtr<IUnknown>(collection).As<IQSNodeCollection>();
  if (!list) return false;
  int32_t count = 0;
  list->GetCount(&count);
  for (int32_t i = 0; i < count; ++i) {
    ComPtr<IUnknown> item;
    if (Failed(list->GetItem(i, item.Put())) || !item) continue;
    if (auto node = item.As<IQSNode>()) nodes.push_back(std::move(node));
  }
  return true;
}
