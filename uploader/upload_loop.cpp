// The run: set-up, the pending entries counted, the login, then every entry
// sent as one multipart post and deleted once the server confirmed it. The
// first failure ends the run; entries already sent stay deleted, the failed
// one and all after it stay in the book for a later run.
#include "crypto/md5.h"
#include "http/multipart_form_data.h"
#include "i18n/string_table.h"
#include "i18n/translations.h"
#include "host/qs_host_errors.h"
#include "host/qs_worker_channel.h"
#include "uploader/book_reads.h"
#include "uploader/qs_book_web_uploader.h"
#include "util/kel_global.h"
#include "util/text_utils.h"

using platform::ComPtr;
using platform::Failed;
using platform::IStream;
using platform::IUnknown;
using platform::WString;
using namespace qs::host;

namespace {

constexpr char16_t kUploadPath[] = u"/qsweb/api/upload.jsp";

// How an entry's type name is sent.
enum class EEntryKind { kPlain, kNodeData, kAttachmentData, kUnknown };

EEntryKind KindOf(const WString& type) {
  for (const char16_t* plain : {kLogBookCreated, kLogBookModified, kLogNodeCreated, kLogNodeModified,
                                kLogNodeDeleted, kLogAttachmentCreated, kLogAttachmentModified,
                                kLogAttachmentDeleted})
    if (platform::EqualsNoCase(type, plain)) return EEntryKind::kPlain;
  if (platform::EqualsNoCase(type, kLogNodeDataModified)) return EEntryKind::kNodeData;
  if (platform::EqualsNoCase(type, kLogAttachmentDataModified)) return EEntryKind::kAttachmentData;
  return EEntryKind::kUnknown;
}

uint64_t StreamSize(IStream* stream) {
  uint64_t size = 0;
  if (!stream || Failed(stream->GetSize(&size))) return 0;
  return size;
}

}  // namespace

bool CQSBookWebUploader::Run() {
  events_->ClearMessages();
  DeleteLeftoversOfEarlierRuns();
  if (!InitParams()) {
    ReportSystemError(u"Failed to init params");
    return false;
  }
  if (IsCanceled()) return true;

  // A null object with success fails the step that would use it, with that
  // step's text.
  ComPtr<IUnknown> logs;
  if (Failed(book2_->GetModificationLogs(0, logs.Put()))) {
    ReportSystemError(u"Failed to GetModificationLogs");
    return false;
  }
  auto collection = logs.As<IQSModificationCollection>();
  if (!collection) {
    ReportSystemError(u"Failed to query interface IQSModificationCollection");
    return false;
  }
  int32_t count = 0;
  collection->GetCount(&count);
  if (count <= 0) {
    ReportStatus(IDS_NO_LOG_TO_UPLOAD);
    return true;
  }

  if (!Login()) {
    ReportNetworkError(LoadTranslatedString(IDS_FAILED_TO_LOGIN));
    return false;
  }
  if (IsCanceled()) return true;

  for (int32_t i = 0; i < count; ++i) {
    if (IsCanceled()) return true;
    ComPtr<IUnknown> item;
    if (Failed(collection->GetItem(i, item.Put()))) {
      ReportSystemError(u"Failed to get log item");
      return false;
    }
    auto entry = item.As<IQSModificationLog>();
    if (!entry) {
      ReportSystemError(u"Failed to query interface IQSModificationLog");
      return false;
    }
    if (!UploadAndDeleteLog(entry.Get())) {
      ReportSystemError(u"Failed to upload log");
      return false;
    }
    EndEntryReads();
    events_->OnMasterProgress(i + 1, count);
  }
  return true;
}

bool CQSBookWebUploader::UploadAndDeleteLog(IQSModificationLog* entry) {
  if (!UploadLog(entry)) {
    ReportSystemError(u"Failed to upload log!");
    return false;
  }
  if (Failed(entry->Delete())) {
    ReportSystemError(u"Failed to delete log");
    return false;
  }
  return true;
}

bool CQSBookWebUploader::UploadLog(IQSModificationLog* entry) {
  ReportStatus(IDS_UPLOADING_LOGS);

  WString text;
  if (Failed(entry->GetLogData(&text))) {
    ReportSystemError(u"Failed to get log data");
    return false;
  }
  WString type;
  if (Failed(entry->GetType(&type))) {
    ReportSystemError(u"Failed to get log Type");
    return false;
  }
  int32_t id = 0;
  if (Failed(entry->GetID(&id))) {
    ReportSystemError(u"Failed to get log ID");
    return false;
  }
  const WString sn = HexText8(static_cast<uint32_t>(id));

  const EEntryKind kind = KindOf(type);
  if (kind == EEntryKind::kUnknown) return true;
  if (kind == EEntryKind::kPlain) return PostEntry(type, sn, text, nullptr);

  int32_t data_id = 0;
  if (Failed(entry->GetDataID(&data_id))) {
    ReportSystemError(u"Failed to get log data id");
    return false;
  }

  ComPtr<IStream> archive;
  // The entry's reads: the node or attachment, its fields, its files; they
  // end at the first report, and at the latest when the entry is done.
  BeginEntryReads();
  struct CEndReads {
    CQSBookWebUploader* engine;
    ~CEndReads() { engine->EndEntryReads(); }
  } end_reads{this};
  if (kind == EEntryKind::kNodeData) {
    ComPtr<IUnknown> object;
    platform::HRESULT hr = book_->GetNodeById(data_id, object.Put());
    if (Failed(hr) || !object) {
      // A busy or failing book store says nothing about the node.
      if (IsMachineFailure(hr)) {
        ReportSystemError(u"Failed to get node by id");
        ReportEntryKept();
        return false;
      }
      ReportWarning(qs::host::kSkipNodeGone);
      return true;
    }
    auto node = object.As<IQSNode>();
    if (!node) {
      ReportSystemError(u"Failed to query interface IQSNode");
      return false;
    }
    switch (PackageArticle(node.Get(), archive)) {
      case EPackResult::kPacked:
        break;
      case EPackResult::kSkip:
        ReportWarning(qs::host::kSkipArticleNotPacked);
        return true;
      case EPackResult::kRetryLater:
        ReportSystemError(u"Failed to get process article data");
        ReportEntryKept();
        return false;
    }
    EndEntryReads();
    if (StreamSize(archive.Get()) == 0) {
      ReportWarning(qs::host::kSkipArticleEmpty);
      return true;
    }
    ReportStatus(IDS_SENDING_REQUEST);
    return PostEntry(type, sn, text, std::move(archive));
  }

  ComPtr<IUnknown> object;
  platform::HRESULT hr = book_->GetAttachmentById(data_id, object.Put());
  if (Failed(hr) || !object) {
    if (IsMachineFailure(hr)) {
      ReportSystemError(u"Failed to get attachment by id");
      ReportEntryKept();
      return false;
    }
    ReportWarning(qs::host::kSkipAttachmentGone);
    return true;
  }
  auto attachment = object.As<IQSAttachment>();
  if (!attachment) {
    ReportSystemError(u"Failed to query interface IQSAttachment");
    return false;
  }
  switch (PackageAttachment(attachment.Get(), data_id, archive)) {
    case EPackResult::kPacked:
      break;
    case EPackResult::kSkip:
      // Deleted from the book after it was looked up: gone, as above.
      ReportWarning(qs::host::kSkipAttachmentGone);
      return true;
    case EPackResult::kRetryLater:
      ReportEntryKept();
      return false;
  }
  EndEntryReads();
  return PostEntry(type, sn, text, std::move(archive));
}

void CQSBookWebUploader::ReportEntryKept() { ReportSystemError(u"The entry is kept for the next run."); }

bool CQSBookWebUploader::PostEntry(const WString& type, const WString& sn, const WString& text,
                                   ComPtr<IStream> archive) {
  // Without the web book's identity the server cannot tell which book an
  // entry belongs to; set-up never lets a run get here without it, and a
  // post without it would be accepted nowhere or land in the wrong book.
  bool ok = !web_book_guid_.empty();
  if (!ok) KelWriteLog(u"WebBookGUID is empty: the entry is not sent");
  if (ok) {
    CKelHttpMultipartFormData form;
    ok = form.AddField(u"guid", web_book_guid_) && form.AddField(u"sn", sn) && form.AddField(u"msgtype", type) &&
         form.AddField(u"msg", text);
    if (ok && archive) {
      ok = form.AddField(u"md5", Md5TextOfStream(archive.Get())) &&
           form.AddFilePart(u"data", u"data.zip", archive.Get());
      // The body holds a copy now; the archive need not stay beside it
      // while the body goes out.
      archive.Reset();
    }
    ok = ok && PostAndCheckStatus(kUploadPath, form);
  }
  if (!ok) ReportNetworkError(u"Failed to send request");
  return ok;
}
