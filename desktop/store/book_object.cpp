// The book object of the store's object model (IQSBook and IQSBook2): opens
// a book file by GUID and answers for the book, its node order, its
// settings and its modification log; with IQSBookReads, the one view of the
// book the worker's reads of an entry share.
#include <algorithm>
#include <filesystem>
#include <optional>

#include "desktop/store/book_objects.h"
#include "desktop/store/com_object.h"
#include "platform/native_path.h"
#include "util/kel_global.h"

namespace qs::desktop {

using platform::E_FAIL;
using platform::E_INVALIDARG;
using platform::E_NOINTERFACE;
using platform::E_POINTER;
using platform::E_UNEXPECTED;
using platform::HRESULT;
using platform::IID;
using platform::IUnknown;
using platform::S_OK;
using platform::WString;
using namespace qs::host;

namespace {

class CQSBook final : public IQSBook, public IQSBook2, public IQSBookReads, CQSComObject {
 public:
  explicit CQSBook(BooksFolderSource books_folder) : books_folder_(std::move(books_folder)) {}
  // Node objects may keep the file open after the book goes; its view of
  // the book must not outlive the reads that opened it.
  ~CQSBook() { EndAllReads(); }

  HRESULT QueryInterface(const IID& iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid == IUnknown::kIID || iid == IQSBook::kIID) return GiveInterface(static_cast<IQSBook*>(this), out);
    if (iid == IQSBook2::kIID) return GiveInterface(static_cast<IQSBook2*>(this), out);
    if (iid == IQSBookReads::kIID) return GiveInterface(static_cast<IQSBookReads*>(this), out);
    return E_NOINTERFACE;
  }
  uint32_t AddRef() override { return AddRefImpl(); }
  uint32_t Release() override { return ReleaseImpl(); }

  // --- IQSBook -------------------------------------------------------------
  HRESULT OpenBook(const WString& book_guid) override {
    EndAllReads();
    file_.reset();
    std::string guid = platform::WideToUtf8(book_guid);
    std::string folder = books_folder_ ? platform::PathToNative(books_folder_()) : std::string();
    std::string error;
    std::unique_ptr<CQSBookFile> file = CQSBookFile::Open(folder, guid, &error);
    if (!file) {
      KelWriteLog(platform::Utf8ToWide("Failed to open book: " + error));
      if (GuidRegistryText(guid).empty()) return E_INVALIDARG;
      std::error_code ec;
      return std::filesystem::exists(BookFilePath(folder, guid), ec) ? E_FAIL : kFileNotFound;
    }
    file_ = std::move(file);
    return S_OK;
  }

  HRESULT GetAttachments(IUnknown** collection) override {
    return Hand(collection, [&](IUnknown** out) -> HRESULT {
      std::vector<QSAttachmentRecord> list;
      if (!file_->GetAttachments(&list)) return file_->FailureResult(E_FAIL);
      std::vector<int32_t> ids;
      for (const auto& a : list) ids.push_back(a.id);
      return GiveObject(NewAttachmentCollection(file_, std::move(ids)), out);
    });
  }

  HRESULT GetAllNodes(IUnknown** collection) override {
    return Hand(collection, [&](IUnknown** out) -> HRESULT {
      std::vector<int32_t> ids;
      if (!BookOrder(&ids)) return E_FAIL;
      return GiveObject(NewNodeCollection(file_, std::move(ids)), out);
    });
  }

  HRESULT GetNodeById(int32_t data_id, IUnknown** node) override {
    return Hand(node, [&](IUnknown** out) -> HRESULT {
      QSNodeRecord n;
      if (!file_->GetNode(data_id, &n)) return file_->FailureResult(kNotFound);
      return GiveObject(NewNodeObject(file_, data_id), out);
    });
  }

  HRESULT GetAttachmentById(int32_t data_id, IUnknown** attachment) override {
    return Hand(attachment, [&](IUnknown** out) -> HRESULT {
      QSAttachmentRecord a;
      if (!file_->GetAttachment(data_id, &a)) return file_->FailureResult(kNotFound);
      return GiveObject(NewAttachmentObject(file_, data_id), out);
    });
  }

  HRESULT GetFirstNode(IUnknown** node) override { return Walk(nullptr, 0, node); }
  HRESULT GetLastNode(IUnknown** node) override { return Walk(nullptr, 0, node, true); }
  HRESULT GetPrevNode(IUnknown* from, IUnknown** node) override { return Walk(from, -1, node); }
  HRESULT GetNextNode(IUnknown* from, IUnknown** node) override { return Walk(from, +1, node); }

  HRESULT GetParam(const WString& name, const WString& default_value, WString* value) override {
    if (!value) return E_POINTER;
    if (!file_) return E_UNEXPECTED;
    std::optional<std::string> v;
    if (!file_->GetParam(platform::WideToUtf8(name), &v)) return file_->FailureResult(E_FAIL);
    *value = v ? platform::Utf8ToWide(*v) : default_value;
    return S_OK;
  }

  // --- IQSBook2 ------------------------------------------------------------
  HRESULT GetWebBookGUID(WString* guid) override {
    if (!guid) return E_POINTER;
    if (!file_) return E_UNEXPECTED;
    std::string g;
    if (!file_->GetWebBookGuid(&g)) return file_->FailureResult(E_FAIL);
    *guid = platform::Utf8ToWide(g);
    return S_OK;
  }

  HRESULT GetTrackModification(bool* on) override {
    if (!on) return E_POINTER;
    if (!file_) return E_UNEXPECTED;
    return file_->GetTracking(on) ? S_OK : E_FAIL;
  }

  HRESULT SetTrackModification(bool on) override {
    if (!file_) return E_UNEXPECTED;
    return file_->SetTracking(on) ? S_OK : E_FAIL;
  }

  HRESULT GetModificationLogs(int32_t, IUnknown** collection) override {
    return Hand(collection, [&](IUnknown** out) -> HRESULT {
      std::vector<QSLogRecord> logs;
      if (!file_->GetLogs(&logs)) return file_->FailureResult(E_FAIL);
      return GiveObject(NewLogCollection(file_, std::move(logs)), out);
    });
  }

  // Removes the entries numbered up to `limit`; the worker's 2147483647
  // removes them all.
  HRESULT ClearModificationLogs(int32_t limit) override {
    if (!file_) return E_UNEXPECTED;
    // With tracking off this starts the worker's preparation, which the
    // file keeps as one change until tracking is switched on.
    bool tracking = true;
    if (!file_->GetTracking(&tracking)) return file_->FailureResult(E_FAIL);
    if (!tracking && !file_->BeginPreparation()) return file_->FailureResult(E_FAIL);
    std::vector<QSLogRecord> logs;
    if (!file_->GetLogs(&logs)) return file_->FailureResult(E_FAIL);
    if (std::all_of(logs.begin(), logs.end(), [&](const QSLogRecord& l) { return l.id <= limit; }))
      return file_->ClearLogs() ? S_OK : E_FAIL;
    for (const auto& l : logs) {
      bool existed = false;
      if (l.id <= limit && !file_->DeleteLog(l.id, &existed)) return file_->FailureResult(E_FAIL);
    }
    return S_OK;
  }

  HRESULT GenCreateBookModificationLogs() override {
    if (!file_) return E_UNEXPECTED;
    return file_->GenCreateBookLogs() ? S_OK : E_FAIL;
  }

  HRESULT GenCreateNodeModificationLogs(IUnknown* node) override {
    if (!file_) return E_UNEXPECTED;
    int32_t id = NodeIdOf(node, file_.get());
    if (!id) return E_INVALIDARG;
    return file_->GenCreateNodeLogs(id) ? S_OK : E_FAIL;
  }

  HRESULT GenCreateAttachmentModificationLogs(IUnknown* attachment) override {
    if (!file_) return E_UNEXPECTED;
    int32_t id = AttachmentIdOf(attachment, file_.get());
    if (!id) return E_INVALIDARG;
    return file_->GenCreateAttachmentLogs(id) ? S_OK : E_FAIL;
  }

  HRESULT GenChangeNodeRelativeArticleModificationLogs(IUnknown* node) override {
    if (!file_) return E_UNEXPECTED;
    int32_t id = NodeIdOf(node, file_.get());
    if (!id) return E_INVALIDARG;
    return file_->GenNodeLinkLogs(id) ? S_OK : E_FAIL;
  }

  // --- IQSBookReads --------------------------------------------------------
  HRESULT BeginReads() override {
    if (!file_) return E_UNEXPECTED;
    file_->BeginReadBatch();
    ++open_reads_;
    return S_OK;
  }

  HRESULT EndReads() override {
    if (!file_ || open_reads_ == 0) return platform::S_FALSE;
    --open_reads_;
    file_->EndReadBatch();
    return S_OK;
  }

 private:
  void EndAllReads() {
    for (; file_ && open_reads_ > 0; --open_reads_) file_->EndReadBatch();
    open_reads_ = 0;
  }

  // Common frame of the operations that hand out an object: the out
  // parameter is cleared first, and nothing works before OpenBook.
  template <typename F>
  HRESULT Hand(IUnknown** out, F&& make) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!file_) return E_UNEXPECTED;
    return make(out);
  }

  bool BookOrder(std::vector<int32_t>* ids) {
    std::shared_ptr<const QSNodeOrder> order = file_->NodeOrder();
    if (!order) return false;
    ids->clear();
    ids->reserve(order->nodes.size());
    for (const auto& n : order->nodes) ids->push_back(n.id);
    return true;
  }

  // The first or last node (step 0), or the neighbour of `from` in book
  // order; a null node with success past either end. The order is the one
  // the book file keeps, so a step is a look-up, not a walk over the book.
  HRESULT Walk(IUnknown* from, int step, IUnknown** out, bool last = false) {
    return Hand(out, [&](IUnknown** result) -> HRESULT {
      int32_t from_id = 0;
      if (step != 0) {
        from_id = NodeIdOf(from, file_.get());
        if (!from_id) return E_INVALIDARG;
      }
      std::shared_ptr<const QSNodeOrder> order = file_->NodeOrder();
      if (!order) return E_FAIL;
      const auto& nodes = order->nodes;
      if (step == 0) {
        if (nodes.empty()) return S_OK;
        return GiveObject(NewNodeObject(file_, last ? nodes.back().id : nodes.front().id), result);
      }
      auto it = order->place.find(from_id);
      if (it == order->place.end()) return kNotFound;
      if (step < 0 && it->second == 0) return S_OK;
      size_t pos = step < 0 ? it->second - 1 : it->second + 1;
      if (pos >= nodes.size()) return S_OK;
      return GiveObject(NewNodeObject(file_, nodes[pos].id), result);
    });
  }

  BooksFolderSource books_folder_;
  std::shared_ptr<CQSBookFile> file_;
  int open_reads_ = 0;
};

}  // namespace

platform::ComPtr<IQSBook> NewBookObject(BooksFolderSource books_folder) {
  return platform::ComPtr<IQSBook>(new CQSBook(std::move(books_folder)));
}

}  // namespace qs::desktop
