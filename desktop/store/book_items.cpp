// The item objects of the store's object model: node, article, attachment,
// modification log entry, and the three collections. Nodes and attachments
// read the book file at every call, so they see the book as it is now (or,
// while the worker's reads of an entry are open, as it was when they
// began); an entry and a collection keep what they held when they were
// handed out.
#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <type_traits>
#include <vector>

#include "desktop/store/book_objects.h"
#include "desktop/store/com_object.h"
#include "platform/native_path.h"

namespace qs::desktop {

using platform::E_FAIL;
using platform::E_INVALIDARG;
using platform::E_NOINTERFACE;
using platform::E_POINTER;
using platform::HRESULT;
using platform::IID;
using platform::IUnknown;
using platform::S_FALSE;
using platform::S_OK;
using platform::WString;
using namespace qs::host;

namespace {

namespace fs = std::filesystem;

// The failure code of a file the store could not write: a full disk or
// quota apart from every other write fault.
HRESULT WriteFailure(int error) {
  return error == ENOSPC || error == EDQUOT ? kHostDiskFull : kHostWriteFault;
}

// A new object as interface I, holding the caller's one reference.
template <typename I, typename T>
IUnknown* WithOneReference(T* object) {
  I* p = object;
  p->AddRef();
  return p;
}

class CQSArticle final : public IQSArticle, CQSComObject {
 public:
  CQSArticle(std::shared_ptr<CQSBookFile> file, int32_t node) : file_(std::move(file)), node_(node) {}

  HRESULT QueryInterface(const IID& iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid == IUnknown::kIID || iid == IQSArticle::kIID) return GiveInterface(static_cast<IQSArticle*>(this), out);
    return E_NOINTERFACE;
  }
  uint32_t AddRef() override { return AddRefImpl(); }
  uint32_t Release() override { return ReleaseImpl(); }

  HRESULT SaveHtmlForProcess(const WString& file_path) override {
    std::vector<std::pair<std::string, std::string>> files;
    if (!file_->GetArticleFiles(node_, &files)) return file_->FailureResult(E_FAIL);
    fs::path page(platform::PathToNative(file_path));
    if (page.empty() || !page.has_filename()) return E_INVALIDARG;
    bool has_page = false;
    for (const auto& f : files) has_page |= (f.first == kArticlePage);
    if (!has_page) return kNotFound;
    std::error_code ec;
    fs::path folder = page.parent_path();
    // The files of one folder come together (the resources all lie in one
    // subfolder); its path is looked at once, not once for every file.
    fs::path made;
    for (const auto& [rel, bytes] : files) {
      // A path stored by another program must not lead outside the folder.
      if (!IsSafeRelativePath(rel)) return E_FAIL;
      fs::path target = rel == kArticlePage ? page : folder / rel;
      if (target.parent_path() != made || made.empty()) {
        fs::create_directories(target.parent_path(), ec);
        if (ec) return WriteFailure(ec.value());
        made = target.parent_path();
      }
      errno = 0;
      std::ofstream out(target, std::ios::binary | std::ios::trunc);
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      out.close();
      // A page that cannot be written whole is the machine's failure, not
      // the article's: the worker keeps the entry for a later run.
      if (!out) return WriteFailure(errno);
    }
    return S_OK;
  }

 private:
  std::shared_ptr<CQSBookFile> file_;
  int32_t node_;
};

class CQSNode final : public IQSNode, CQSComObject {
 public:
  CQSNode(std::shared_ptr<CQSBookFile> file, int32_t id) : file_(std::move(file)), id_(id) {}
  int32_t id() const { return id_; }
  const CQSBookFile* file() const { return file_.get(); }

  HRESULT QueryInterface(const IID& iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid == IUnknown::kIID || iid == IQSNode::kIID) return GiveInterface(static_cast<IQSNode*>(this), out);
    return E_NOINTERFACE;
  }
  uint32_t AddRef() override { return AddRefImpl(); }
  uint32_t Release() override { return ReleaseImpl(); }

  HRESULT GetNodeType(int32_t* type) override {
    return Read(type, [&](const QSNodeRecord& n) { *type = n.type; });
  }
  HRESULT GetTitle(WString* title) override {
    return Read(title, [&](const QSNodeRecord& n) { *title = platform::Utf8ToWide(n.title); });
  }
  HRESULT GetURL(WString* url) override {
    return Read(url, [&](const QSNodeRecord& n) { *url = platform::Utf8ToWide(n.url); });
  }
  HRESULT GetNodeGUID(WString* guid) override {
    return Read(guid, [&](const QSNodeRecord& n) { *guid = platform::Utf8ToWide(n.guid); });
  }
  HRESULT GetArticle(IUnknown** article) override {
    if (!article) return E_POINTER;
    *article = nullptr;
    QSNodeRecord n;
    if (!file_->GetNode(id_, &n)) return file_->FailureResult(kNotFound);
    if (n.type != kNodeTypeArticle) return kNotFound;
    *article = WithOneReference<IQSArticle>(new CQSArticle(file_, id_));
    return S_OK;
  }

 private:
  template <typename T, typename F>
  HRESULT Read(T* out, F&& read) {
    if (!out) return E_POINTER;
    QSNodeRecord n;
    if (!file_->GetNode(id_, &n)) return file_->FailureResult(kNotFound);
    read(n);
    return S_OK;
  }

  std::shared_ptr<CQSBookFile> file_;
  int32_t id_;
};

class CQSAttachment final : public IQSAttachment, CQSComObject {
 public:
  CQSAttachment(std::shared_ptr<CQSBookFile> file, int32_t id) : file_(std::move(file)), id_(id) {}
  int32_t id() const { return id_; }
  const CQSBookFile* file() const { return file_.get(); }

  HRESULT QueryInterface(const IID& iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid == IUnknown::kIID || iid == IQSAttachment::kIID)
      return GiveInterface(static_cast<IQSAttachment*>(this), out);
    return E_NOINTERFACE;
  }
  uint32_t AddRef() override { return AddRefImpl(); }
  uint32_t Release() override { return ReleaseImpl(); }

  HRESULT GetDisplayName(WString* name) override {
    if (!name) return E_POINTER;
    QSAttachmentRecord a;
    if (!file_->GetAttachment(id_, &a)) return file_->FailureResult(kNotFound);
    *name = platform::Utf8ToWide(a.name);
    return S_OK;
  }
  HRESULT SaveToStream(platform::IStream* stream) override {
    if (!stream) return E_POINTER;
    HRESULT written_result = S_OK;
    bool sized = false;
    bool read = file_->ReadAttachmentBytes(id_, [&](const void* data, size_t size, uint64_t total) {
      if (!sized) {
        sized = true;
        // Room for all of it at once: a memory stream grown piece by piece
        // would hold a large attachment twice while it moves.
        uint64_t at = 0, end = 0;
        if (platform::Succeeded(stream->Seek(0, platform::STREAM_SEEK_CUR, &at)) &&
            platform::Succeeded(stream->GetSize(&end)) && end < at + total) {
          written_result = stream->SetSize(at + total);
          if (platform::Failed(written_result)) return false;
        }
      }
      for (size_t done = 0; done < size;) {
        uint32_t written = 0;
        written_result = stream->Write(static_cast<const uint8_t*>(data) + done, static_cast<uint32_t>(size - done),
                                       &written);
        if (platform::Succeeded(written_result) && written == 0) written_result = platform::STG_E_MEDIUMFULL;
        if (platform::Failed(written_result)) return false;
        done += written;
      }
      return true;
    });
    if (platform::Failed(written_result)) return written_result;
    if (!read) return file_->FailureResult(kNotFound);
    return S_OK;
  }

 private:
  std::shared_ptr<CQSBookFile> file_;
  int32_t id_;
};

class CQSModificationLog final : public IQSModificationLog, CQSComObject {
 public:
  CQSModificationLog(std::shared_ptr<CQSBookFile> file, QSLogRecord r) : file_(std::move(file)), r_(std::move(r)) {}

  HRESULT QueryInterface(const IID& iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid == IUnknown::kIID || iid == IQSModificationLog::kIID)
      return GiveInterface(static_cast<IQSModificationLog*>(this), out);
    return E_NOINTERFACE;
  }
  uint32_t AddRef() override { return AddRefImpl(); }
  uint32_t Release() override { return ReleaseImpl(); }

  HRESULT GetID(int32_t* id) override { return Give(id, r_.id); }
  HRESULT GetType(WString* type) override { return Give(type, platform::Utf8ToWide(r_.type)); }
  HRESULT GetDataID(int32_t* id) override { return Give(id, r_.data_id); }
  HRESULT GetLogData(WString* text) override { return Give(text, platform::Utf8ToWide(r_.text)); }
  HRESULT Delete() override {
    bool existed = false;
    if (!file_->DeleteLog(r_.id, &existed)) return file_->FailureResult(E_FAIL);
    // Deleting an entry that is already gone leaves the book as asked.
    return existed ? S_OK : S_FALSE;
  }

 private:
  template <typename T, typename V>
  static HRESULT Give(T* out, V value) {
    if (!out) return E_POINTER;
    *out = std::move(value);
    return S_OK;
  }

  std::shared_ptr<CQSBookFile> file_;
  QSLogRecord r_;
};

// A collection of items fixed when it was handed out.
template <typename Interface, typename Item>
class CQSCollection final : public Interface, CQSComObject {
 public:
  CQSCollection(std::shared_ptr<CQSBookFile> file, std::vector<Item> items)
      : file_(std::move(file)), items_(std::move(items)) {}

  HRESULT QueryInterface(const IID& iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid == IUnknown::kIID || iid == Interface::kIID) return GiveInterface(static_cast<Interface*>(this), out);
    return E_NOINTERFACE;
  }
  uint32_t AddRef() override { return AddRefImpl(); }
  uint32_t Release() override { return ReleaseImpl(); }

  HRESULT GetCount(int32_t* count) override {
    if (!count) return E_POINTER;
    *count = static_cast<int32_t>(items_.size());
    return S_OK;
  }
  HRESULT GetItem(int32_t index, IUnknown** item) override {
    if (!item) return E_POINTER;
    *item = nullptr;
    if (index < 0 || static_cast<size_t>(index) >= items_.size()) return E_INVALIDARG;
    const Item& it = items_[static_cast<size_t>(index)];
    if constexpr (std::is_same_v<Item, QSLogRecord>) {
      return GiveObject(NewLogObject(file_, it), item);
    } else if constexpr (std::is_same_v<Interface, IQSNodeCollection>) {
      return GiveObject(NewNodeObject(file_, it), item);
    } else {
      return GiveObject(NewAttachmentObject(file_, it), item);
    }
  }

 private:
  std::shared_ptr<CQSBookFile> file_;
  std::vector<Item> items_;
};

}  // namespace

IUnknown* NewNodeObject(std::shared_ptr<CQSBookFile> file, int32_t id) {
  return WithOneReference<IQSNode>(new CQSNode(std::move(file), id));
}

IUnknown* NewAttachmentObject(std::shared_ptr<CQSBookFile> file, int32_t id) {
  return WithOneReference<IQSAttachment>(new CQSAttachment(std::move(file), id));
}

IUnknown* NewLogObject(std::shared_ptr<CQSBookFile> file, QSLogRecord record) {
  return WithOneReference<IQSModificationLog>(new CQSModificationLog(std::move(file), std::move(record)));
}

IUnknown* NewNodeCollection(std::shared_ptr<CQSBookFile> file, std::vector<int32_t> ids) {
  return WithOneReference<IQSNodeCollection>(
      new CQSCollection<IQSNodeCollection, int32_t>(std::move(file), std::move(ids)));
}

IUnknown* NewAttachmentCollection(std::shared_ptr<CQSBookFile> file, std::vector<int32_t> ids) {
  return WithOneReference<IQSAttachmentCollection>(
      new CQSCollection<IQSAttachmentCollection, int32_t>(std::move(file), std::move(ids)));
}

IUnknown* NewLogCollection(std::shared_ptr<CQSBookFile> file, std::vector<QSLogRecord> records) {
  return WithOneReference<IQSModificationCollection>(
      new CQSCollection<IQSModificationCollection, QSLogRecord>(std::move(file), std::move(records)));
}

int32_t NodeIdOf(IUnknown* object, const CQSBookFile* file) {
  auto* n = dynamic_cast<CQSNode*>(object);
  return n && n->file() == file ? n->id() : 0;
}

int32_t AttachmentIdOf(IUnknown* object, const CQSBookFile* file) {
  auto* a = dynamic_cast<CQSAttachment*>(object);
  return a && a->file() == file ? a->id() : 0;
}

}  // namespace qs::desktop
