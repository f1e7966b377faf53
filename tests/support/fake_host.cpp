// The in-memory fake of the desktop application's book (see fake_host.h).
// Every object shares the fake's state, so objects handed out stay usable
// after the FakeHost that made them is gone.
#include "tests/support/fake_host.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <set>
#include <type_traits>

namespace qs::test {

using platform::ComPtr;
using platform::E_FAIL;
using platform::E_INVALIDARG;
using platform::E_NOINTERFACE;
using platform::E_POINTER;
using platform::E_UNEXPECTED;
using platform::Failed;
using platform::HRESULT;
using platform::IID;
using platform::IUnknown;
using platform::S_FALSE;
using platform::S_OK;
using platform::WString;
using namespace qs::host;

struct FakeHost::State {
  struct Node {
    int32_t id;
    std::string guid;
    int32_t parent;
    std::string title;
    std::string url;
    int32_t type;
    std::vector<std::pair<std::string, std::string>> files;
    std::set<std::string> withheld;
  };
  struct Attachment {
    int32_t id;
    std::string name;
    std::string bytes;
    std::set<std::string> withheld;
  };
  struct Rule {
    std::string call;
    int nth;
    HRESULT hr;
    int seen = 0;
  };

  std::string book_guid = "{6B1F3C2A-9D4E-4F10-8A7B-0C5D2E9F1A34}";
  std::vector<Node> nodes;  // in the order they were added
  std::vector<Attachment> attachments;
  std::vector<LogEntry> logs;
  std::vector<std::pair<std::string, std::string>> params;
  std::string web_book_guid;
  bool tracking = false;
  int32_t next_node_id = 1;
  int32_t next_attachment_id = 1;
  int32_t next_log_id = 1;

  std::vector<Rule> rules;
  std::set<std::string> withheld;
  std::vector<std::string> calls;
  int live = 0;

  // Records the call and answers the code it is to give: S_OK unless a rule
  // says otherwise.
  HRESULT Call(const std::string& op, const std::string& args) {
    std::string text = op + "(" + args + ")";
    calls.push_back(text);
    HRESULT hr = S_OK;
    for (auto& r : rules) {
      if (r.call != op && r.call != text) continue;
      ++r.seen;
      if (r.nth == 0 || r.nth == r.seen) hr = r.hr;
    }
    return hr;
  }

  Node* FindNode(int32_t id) {
    for (auto& n : nodes)
      if (n.id == id) return &n;
    return nullptr;
  }
  Attachment* FindAttachment(int32_t id) {
    for (auto& a : attachments)
      if (a.id == id) return &a;
    return nullptr;
  }

  // Node IDs depth first, children in the order they were added.
  std::vector<int32_t> BookOrder() const {
    std::vector<int32_t> order;
    AppendChildren(0, &order);
    return order;
  }
  void AppendChildren(int32_t parent, std::vector<int32_t>* order) const {
    for (const auto& n : nodes) {
      if (n.parent != parent) continue;
      order->push_back(n.id);
      AppendChildren(n.id, order);
    }
  }

  int32_t AddLog(const std::string& type, int32_t data_id, const std::string& text) {
    int32_t id = next_log_id++;
    logs.push_back({id, type, data_id, text});
    return id;
  }
};

namespace {

using State = FakeHost::State;

// Reference counting and the live-object count shared by every fake object.
class FakeObject {
 protected:
  explicit FakeObject(std::shared_ptr<State> s) : s_(std::move(s)) { ++s_->live; }
  virtual ~FakeObject() { --s_->live; }

  uint32_t DoAddRef() { return refs_.Add(); }
  uint32_t DoRelease() {
    uint32_t n = refs_.Sub();
    if (n == 0) delete this;
    return n;
  }

  struct Offer {
    const IID& iid;
    const char* name;
    void* ptr;
  };
  // QueryInterface over the interfaces the object offers, minus those
  // withheld for every object or for this one.
  HRESULT Answer(const IID& iid, void** out, std::initializer_list<Offer> offers,
                 const std::set<std::string>* own_withheld = nullptr) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid == IUnknown::kIID) {
      *out = offers.begin()->ptr;
      DoAddRef();
      return S_OK;
    }
    for (const auto& o : offers) {
      if (!(o.iid == iid)) continue;
      if (s_->withheld.count(o.name) || (own_withheld && own_withheld->count(o.name))) return E_NOINTERFACE;
      *out = o.ptr;
      DoAddRef();
      return S_OK;
    }
    return E_NOINTERFACE;
  }

  std::shared_ptr<State> s_;

 private:
  platform::RefCount refs_;
};

#define QS_FAKE_REFCOUNT                                   \
  uint32_t AddRef() override { return DoAddRef(); }        \
  uint32_t Release() override { return DoRelease(); }

class FakeArticle final : public IQSArticle, FakeObject {
 public:
  FakeArticle(std::shared_ptr<State> s, int32_t node) : FakeObject(std::move(s)), node_(node) {}
  HRESULT QueryInterface(const IID& iid, void** out) override {
    return Answer(iid, out, {{IQSArticle::kIID, "IQSArticle", static_cast<IQSArticle*>(this)}});
  }
  QS_FAKE_REFCOUNT

  HRESULT SaveHtmlForProcess(const WString& file_path) override {
    State::Node* n = s_->FindNode(node_);
    HRESULT hr = s_->Call("IQSArticle::SaveHtmlForProcess", n ? n->title : "?");
    if (Failed(hr)) return hr;
    if (!n) return E_FAIL;
    namespace fs = std::filesystem;
    fs::path page(platform::WideToUtf8(file_path));
    std::error_code ec;
    for (const auto& [rel, bytes] : n->files) {
      fs::path target = rel == "index.html" ? page : page.parent_path() / rel;
      fs::create_directories(target.parent_path(), ec);
      std::ofstream f(target, std::ios::binary);
      f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      if (!f) return E_FAIL;
    }
    return hr;
  }

 private:
  int32_t node_;
};

class FakeNode final : public IQSNode, FakeObject {
 public:
  FakeNode(std::shared_ptr<State> s, int32_t id) : FakeObject(std::move(s)), id_(id) {}
  int32_t id() const { return id_; }

  HRESULT QueryInterface(const IID& iid, void** out) override {
    State::Node* n = s_->FindNode(id_);
    return Answer(iid, out, {{IQSNode::kIID, "IQSNode", static_cast<IQSNode*>(this)}}, n ? &n->withheld : nullptr);
  }
  QS_FAKE_REFCOUNT

  HRESULT GetNodeType(int32_t* type) override {
    return Read("IQSNode::GetNodeType", [&](State::Node& n) { *type = n.type; });
  }
  HRESULT GetTitle(WString* title) override {
    return Read("IQSNode::GetTitle", [&](State::Node& n) { *title = platform::Utf8ToWide(n.title); });
  }
  HRESULT GetURL(WString* url) override {
    return Read("IQSNode::GetURL", [&](State::Node& n) { *url = platform::Utf8ToWide(n.url); });
  }
  HRESULT GetNodeGUID(WString* guid) override {
    return Read("IQSNode::GetNodeGUID", [&](State::Node& n) { *guid = platform::Utf8ToWide(n.guid); });
  }
  HRESULT GetArticle(IUnknown** article) override {
    if (!article) return E_POINTER;
    *article = nullptr;
    State::Node* n = s_->FindNode(id_);
    HRESULT hr = s_->Call("IQSNode::GetArticle", n ? n->title : "?");
    if (Failed(hr)) return hr;
    if (!n || n->type != kQSNodeTypeArticle) return E_FAIL;
    IUnknown* a = static_cast<IQSArticle*>(new FakeArticle(s_, id_));
    a->AddRef();
    *article = a;
    return hr;
  }

 private:
  template <typename F>
  HRESULT Read(const char* op, F&& read) {
    State::Node* n = s_->FindNode(id_);
    HRESULT hr = s_->Call(op, n ? n->title : "?");
    if (Failed(hr)) return hr;
    if (!n) return E_FAIL;
    read(*n);
    return hr;
  }

  int32_t id_;
};

class FakeAttachment final : public IQSAttachment, FakeObject {
 public:
  FakeAttachment(std::shared_ptr<State> s, int32_t id) : FakeObject(std::move(s)), id_(id) {}
  int32_t id() const { return id_; }

  HRESULT QueryInterface(const IID& iid, void** out) override {
    State::Attachment* a = s_->FindAttachment(id_);
    return Answer(iid, out, {{IQSAttachment::kIID, "IQSAttachment", static_cast<IQSAttachment*>(this)}},
                  a ? &a->withheld : nullptr);
  }
  QS_FAKE_REFCOUNT

  HRESULT GetDisplayName(WString* name) override {
    State::Attachment* a = s_->FindAttachment(id_);
    HRESULT hr = s_->Call("IQSAttachment::GetDisplayName", a ? a->name : "?");
    if (Failed(hr)) return hr;
    if (!a) return E_FAIL;
    *name = platform::Utf8ToWide(a->name);
    return hr;
  }
  HRESULT SaveToStream(platform::IStream* stream) override {
    State::Attachment* a = s_->FindAttachment(id_);
    HRESULT hr = s_->Call("IQSAttachment::SaveToStream", a ? a->name : "?");
    if (Failed(hr)) return hr;
    if (!a || !stream) return E_FAIL;
    uint32_t written = 0;
    HRESULT w = stream->Write(a->bytes.data(), static_cast<uint32_t>(a->bytes.size()), &written);
    return Failed(w) ? w : hr;
  }

 private:
  int32_t id_;
};

class FakeLog final : public IQSModificationLog, FakeObject {
 public:
  FakeLog(std::shared_ptr<State> s, FakeHost::LogEntry e) : FakeObject(std::move(s)), e_(std::move(e)) {}

  HRESULT QueryInterface(const IID& iid, void** out) override {
    return Answer(iid, out, {{IQSModificationLog::kIID, "IQSModificationLog", static_cast<IQSModificationLog*>(this)}});
  }
  QS_FAKE_REFCOUNT

  HRESULT GetID(int32_t* id) override { return Read("IQSModificationLog::GetID", [&] { *id = e_.id; }); }
  HRESULT GetType(WString* type) override {
    return Read("IQSModificationLog::GetType", [&] { *type = platform::Utf8ToWide(e_.type); });
  }
  HRESULT GetDataID(int32_t* id) override { return Read("IQSModificationLog::GetDataID", [&] { *id = e_.data_id; }); }
  HRESULT GetLogData(WString* text) override {
    return Read("IQSModificationLog::GetLogData", [&] { *text = platform::Utf8ToWide(e_.text); });
  }
  HRESULT Delete() override {
    HRESULT hr = s_->Call("IQSModificationLog::Delete", std::to_string(e_.id));
    if (Failed(hr)) return hr;
    auto& logs = s_->logs;
    auto it = std::find_if(logs.begin(), logs.end(), [&](const FakeHost::LogEntry& l) { return l.id == e_.id; });
    if (it == logs.end()) return S_FALSE;  // already gone: nothing left to do
    logs.erase(it);
    return hr;
  }

 private:
  template <typename F>
  HRESULT Read(const char* op, F&& read) {
    HRESULT hr = s_->Call(op, std::to_string(e_.id));
    if (Failed(hr)) return hr;
    read();
    return hr;
  }

  FakeHost::LogEntry e_;
};

// The three collections: a snapshot of items made when the collection was
// handed out.
template <typename Interface, typename Item>
class FakeCollection final : public Interface, FakeObject {
 public:
  FakeCollection(std::shared_ptr<State> s, const char* name, std::vector<Item> items)
      : FakeObject(std::move(s)), name_(name), items_(std::move(items)) {}

  HRESULT QueryInterface(const IID& iid, void** out) override {
    return Answer(iid, out, {{Interface::kIID, name_, static_cast<Interface*>(this)}});
  }
  QS_FAKE_REFCOUNT

  HRESULT GetCount(int32_t* count) override {
    HRESULT hr = s_->Call(std::string(name_) + "::GetCount", "");
    if (Failed(hr)) return hr;
    *count = static_cast<int32_t>(items_.size());
    return hr;
  }
  HRESULT GetItem(int32_t index, IUnknown** item) override {
    if (!item) return E_POINTER;
    *item = nullptr;
    HRESULT hr = s_->Call(std::string(name_) + "::GetItem", std::to_string(index));
    if (Failed(hr)) return hr;
    if (hr == FakeHost::kNullWithSuccess) return S_OK;
    if (index < 0 || static_cast<size_t>(index) >= items_.size()) return E_INVALIDARG;
    IUnknown* obj = MakeItem(items_[static_cast<size_t>(index)]);
    obj->AddRef();
    *item = obj;
    return hr;
  }

 private:
  IUnknown* MakeItem(const FakeHost::LogEntry& e) { return static_cast<IQSModificationLog*>(new FakeLog(s_, e)); }
  IUnknown* MakeItem(int32_t id) {
    if constexpr (std::is_same_v<Interface, IQSNodeCollection>) {
      return static_cast<IQSNode*>(new FakeNode(s_, id));
    } else {
      return static_cast<IQSAttachment*>(new FakeAttachment(s_, id));
    }
  }

  const char* name_;
  std::vector<Item> items_;
};

class FakeBook final : public IQSBook, public IQSBook2, FakeObject {
 public:
  explicit FakeBook(std::shared_ptr<State> s) : FakeObject(std::move(s)) {}

  HRESULT QueryInterface(const IID& iid, void** out) override {
    return Answer(iid, out,
                  {{IQSBook::kIID, "IQSBook", static_cast<IQSBook*>(this)},
                   {IQSBook2::kIID, "IQSBook2", static_cast<IQSBook2*>(this)}});
  }
  QS_FAKE_REFCOUNT

  HRESULT OpenBook(const WString& book_guid) override {
    std::string guid = platform::WideToUtf8(book_guid);
    HRESULT hr = s_->Call("IQSBook::OpenBook", guid);
    if (Failed(hr)) return hr;
    if (guid != s_->book_guid) return E_FAIL;
    open_ = true;
    return hr;
  }
  HRESULT GetAttachments(IUnknown** collection) override {
    return Object("IQSBook::GetAttachments", "", collection, [&] {
      std::vector<int32_t> ids;
      for (const auto& a : s_->attachments) ids.push_back(a.id);
      return static_cast<IQSAttachmentCollection*>(
          new FakeCollection<IQSAttachmentCollection, int32_t>(s_, "IQSAttachmentCollection", ids));
    });
  }
  HRESULT GetAllNodes(IUnknown** collection) override {
    return Object("IQSBook::GetAllNodes", "", collection, [&] {
      return static_cast<IQSNodeCollection*>(
          new FakeCollection<IQSNodeCollection, int32_t>(s_, "IQSNodeCollection", s_->BookOrder()));
    });
  }
  HRESULT GetNodeById(int32_t id, IUnknown** node) override {
    return Object("IQSBook::GetNodeById", std::to_string(id), node,
                  [&]() -> IUnknown* { return s_->FindNode(id) ? NewNode(id) : nullptr; });
  }
  HRESULT GetAttachmentById(int32_t id, IUnknown** attachment) override {
    return Object("IQSBook::GetAttachmentById", std::to_string(id), attachment, [&]() -> IUnknown* {
      return s_->FindAttachment(id) ? static_cast<IQSAttachment*>(new FakeAttachment(s_, id)) : nullptr;
    });
  }
  HRESULT GetFirstNode(IUnknown** node) override { return Walk("IQSBook::GetFirstNode", nullptr, 0, node); }
  HRESULT GetLastNode(IUnknown** node) override { return Walk("IQSBook::GetLastNode", nullptr, 0, node); }
  HRESULT GetPrevNode(IUnknown* from, IUnknown** node) override {
    return Walk("IQSBook::GetPrevNode", from, -1, node);
  }
  HRESULT GetNextNode(IUnknown* from, IUnknown** node) override {
    return Walk("IQSBook::GetNextNode", from, +1, node);
  }
  HRESULT GetParam(const WString& name, const WString& default_value, WString* value) override {
    std::string n = platform::WideToUtf8(name);
    HRESULT hr = s_->Call("IQSBook::GetParam", n + ", " + platform::WideToUtf8(default_value));
    if (Failed(hr)) return hr;
    if (!open_) return E_UNEXPECTED;
    *value = default_value;
    for (const auto& [k, v] : s_->params)
      if (platform::EqualsNoCase(platform::Utf8ToWide(k), name)) *value = platform::Utf8ToWide(v);
    return hr;
  }

  HRESULT GetWebBookGUID(WString* guid) override {
    return Plain("IQSBook2::GetWebBookGUID", "", [&] { *guid = platform::Utf8ToWide(s_->web_book_guid); });
  }
  HRESULT GetTrackModification(bool* on) override {
    return Plain("IQSBook2::GetTrackModification", "", [&] { *on = s_->tracking; });
  }
  HRESULT SetTrackModification(bool on) override {
    return Plain("IQSBook2::SetTrackModification", on ? "true" : "false", [&] { s_->tracking = on; });
  }
  HRESULT GetModificationLogs(int32_t reserved, IUnknown** collection) override {
    return Object("IQSBook2::GetModificationLogs", std::to_string(reserved), collection, [&] {
      return static_cast<IQSModificationCollection*>(new FakeCollection<IQSModificationCollection, FakeHost::LogEntry>(
          s_, "IQSModificationCollection", s_->logs));
    });
  }
  HRESULT ClearModificationLogs(int32_t limit) override {
    return Plain("IQSBook2::ClearModificationLogs", std::to_string(limit), [&] { s_->logs.clear(); });
  }
  HRESULT GenCreateBookModificationLogs() override {
    return Plain("IQSBook2::GenCreateBookModificationLogs", "", [&] { s_->AddLog("BookCreated", 0, "Book"); });
  }
  HRESULT GenCreateNodeModificationLogs(IUnknown* node) override {
    State::Node* n = NodeOf(node);
    HRESULT hr = s_->Call("IQSBook2::GenCreateNodeModificationLogs", n ? n->title : "?");
    if (Failed(hr)) return hr;
    if (!open_) return E_UNEXPECTED;
    if (!n) return E_INVALIDARG;
    s_->AddLog("NodeCreated", n->id, n->title);
    if (n->type == kQSNodeTypeArticle) s_->AddLog("NodeDataModified", n->id, n->title);
    return hr;
  }
  HRESULT GenCreateAttachmentModificationLogs(IUnknown* attachment) override {
    auto* fa = dynamic_cast<FakeAttachment*>(attachment);
    State::Attachment* a = fa ? s_->FindAttachment(fa->id()) : nullptr;
    HRESULT hr = s_->Call("IQSBook2::GenCreateAttachmentModificationLogs", a ? a->name : "?");
    if (Failed(hr)) return hr;
    if (!open_) return E_UNEXPECTED;
    if (!a) return E_INVALIDARG;
    s_->AddLog("AttachmentCreated", a->id, a->name);
    s_->AddLog("AttachmentDataModified", a->id, a->name);
    return hr;
  }
  HRESULT GenChangeNodeRelativeArticleModificationLogs(IUnknown* node) override {
    State::Node* n = NodeOf(node);
    HRESULT hr = s_->Call("IQSBook2::GenChangeNodeRelativeArticleModificationLogs", n ? n->title : "?");
    if (Failed(hr)) return hr;
    if (!open_) return E_UNEXPECTED;
    if (!n) return E_INVALIDARG;
    s_->AddLog("NodeDataModified", n->id, n->title);
    return hr;
  }

 private:
  IUnknown* NewNode(int32_t id) { return static_cast<IQSNode*>(new FakeNode(s_, id)); }

  State::Node* NodeOf(IUnknown* node) {
    auto* fn = dynamic_cast<FakeNode*>(node);
    return fn ? s_->FindNode(fn->id()) : nullptr;
  }

  template <typename F>
  HRESULT Plain(const char* op, const std::string& args, F&& act) {
    HRESULT hr = s_->Call(op, args);
    if (Failed(hr)) return hr;
    if (!open_) return E_UNEXPECTED;
    act();
    return hr;
  }

  // An operation that hands out an object; a null object means "not found".
  template <typename F>
  HRESULT Object(const char* op, const std::string& args, IUnknown** out, F&& make) {
    if (!out) return E_POINTER;
    *out = nullptr;
    HRESULT hr = s_->Call(op, args);
    if (Failed(hr)) return hr;
    if (!open_) return E_UNEXPECTED;
    if (hr == FakeHost::kNullWithSuccess) return S_OK;
    IUnknown* obj = make();
    if (!obj) return E_FAIL;
    obj->AddRef();
    *out = obj;
    return hr;
  }

  // First/last (step 0) or the neighbour of `from` in book order; a null
  // node past either end.
  HRESULT Walk(const char* op, IUnknown* from, int step, IUnknown** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    State::Node* f = step ? NodeOf(from) : nullptr;
    HRESULT hr = s_->Call(op, step ? (f ? f->title : "?") : "");
    if (Failed(hr)) return hr;
    if (!open_) return E_UNEXPECTED;
    std::vector<int32_t> order = s_->BookOrder();
    long pos;
    if (step == 0) {
      if (order.empty()) return hr;
      pos = std::string(op) == "IQSBook::GetFirstNode" ? 0 : static_cast<long>(order.size()) - 1;
    } else {
      if (!f) return E_INVALIDARG;
      auto it = std::find(order.begin(), order.end(), f->id);
      pos = (it - order.begin()) + step;
      if (pos < 0 || pos >= static_cast<long>(order.size())) return hr;
    }
    IUnknown* n = NewNode(order[static_cast<size_t>(pos)]);
    n->AddRef();
    *out = n;
    return hr;
  }

  bool open_ = false;
};

}  // namespace

FakeHost::FakeHost() : state_(std::make_shared<State>()) {}

FakeHost::~FakeHost() {
  if (registered_) platform::UnregisterClassFactory(CLSID_QSBook);
}

const std::string& FakeHost::BookGuid() const { return state_->book_guid; }

int32_t FakeHost::AddNode(const std::string& title, int32_t type, int32_t parent, const std::string& url,
                          const std::string& guid) {
  int32_t id = state_->next_node_id++;
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-0000-4000-8000-0000000000AB}", static_cast<unsigned>(id));
  state_->nodes.push_back({id, guid.empty() ? std::string(text) : guid, parent, title, url, type, {}, {}});
  return id;
}

std::string FakeHost::NodeGuid(int32_t node_id) const {
  State::Node* n = state_->FindNode(node_id);
  return n ? n->guid : std::string();
}

void FakeHost::AddArticleFile(int32_t node_id, const std::string& relative_path, const std::string& bytes) {
  if (State::Node* n = state_->FindNode(node_id)) n->files.emplace_back(relative_path, bytes);
}

int32_t FakeHost::AddAttachment(const std::string& display_name, const std::string& bytes) {
  int32_t id = state_->next_attachment_id++;
  state_->attachments.push_back({id, display_name, bytes, {}});
  return id;
}

int32_t FakeHost::AddLog(const std::string& type, int32_t data_id, const std::string& text) {
  return state_->AddLog(type, data_id, text);
}

void FakeHost::SetNextLogId(int32_t id) { state_->next_log_id = id; }

void FakeHost::SetParam(const std::string& name, const std::string& value) {
  for (auto& p : state_->params) {
    if (p.first == name) {
      p.second = value;
      return;
    }
  }
  state_->params.emplace_back(name, value);
}

void FakeHost::SetWebBookGuid(const std::string& guid) { state_->web_book_guid = guid; }
void FakeHost::SetTracking(bool on) { state_->tracking = on; }

void FakeHost::Fail(const std::string& call, int nth, HRESULT hr) { state_->rules.push_back({call, nth, hr}); }
void FakeHost::Withhold(const std::string& interface_name) { state_->withheld.insert(interface_name); }
void FakeHost::WithholdOnNode(int32_t node_id, const std::string& interface_name) {
  if (State::Node* n = state_->FindNode(node_id)) n->withheld.insert(interface_name);
}
void FakeHost::WithholdOnAttachment(int32_t attachment_id, const std::string& interface_name) {
  if (State::Attachment* a = state_->FindAttachment(attachment_id)) a->withheld.insert(interface_name);
}

ComPtr<IQSBook> FakeHost::NewBook() { return ComPtr<IQSBook>(new FakeBook(state_)); }

void FakeHost::RegisterClass() {
  std::shared_ptr<State> state = state_;
  platform::RegisterClassFactory(CLSID_QSBook, [state](const IID& iid, void** out) {
    ComPtr<IQSBook> book(new FakeBook(state));
    return book->QueryInterface(iid, out);
  });
  registered_ = true;
}

std::vector<std::string> FakeHost::Calls() const { return state_->calls; }

std::vector<std::string> FakeHost::CallsTo(const std::string& prefix) const {
  std::vector<std::string> out;
  for (const auto& c : state_->calls)
    if (c.compare(0, prefix.size(), prefix) == 0) out.push_back(c);
  return out;
}

void FakeHost::ClearCalls() { state_->calls.clear(); }
std::vector<FakeHost::LogEntry> FakeHost::Logs() const { return state_->logs; }
bool FakeHost::Tracking() const { return state_->tracking; }
int FakeHost::LiveObjects() const { return state_->live; }

}  // namespace qs::test
