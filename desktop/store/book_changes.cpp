// Changes to a book file and the modification log entries that go with
// them: the edits of the desktop side (recorded while tracking is on) and the
// entries the worker asks for (Gen...).
#include "desktop/store/book_file.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <set>
#include <string_view>
#include <unordered_set>

#include "desktop/store/file_blobs.h"
#include "desktop/store/log_text.h"
#include "html5/link_scan.h"
#include "platform/com.h"
#include "platform/guid.h"

namespace qs::desktop {

namespace {

std::string NewNodeGuid() {
  platform::GUID g;
  if (platform::Failed(platform::CoCreateGuid(&g))) return {};
  return platform::WideToUtf8(platform::GuidToText(g));
}

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

bool IsHtmlPath(const std::string& path) {
  std::string p = Lower(path);
  auto ends = [&](const char* ext) {
    std::string e(ext);
    return p.size() >= e.size() && p.compare(p.size() - e.size(), e.size(), e) == 0;
  };
  return ends(".htm") || ends(".html") || ends(".xhtml") || ends(".shtml");
}

// A stored link list: each key as its decimal length, ':' and its bytes,
// after a version mark, so a list written by a program that formed keys
// otherwise is never taken for a current one.
constexpr std::string_view kLinkListVersion = "1\n";

std::string EncodeLinkList(const std::vector<std::string>& keys) {
  std::string out(kLinkListVersion);
  for (const std::string& key : keys) {
    out += std::to_string(key.size());
    out += ':';
    out += key;
  }
  return out;
}

// False for a list this program cannot read, which is then found again.
bool DecodeLinkList(std::string_view text, std::vector<std::string>* keys) {
  if (text.substr(0, kLinkListVersion.size()) != kLinkListVersion) return false;
  text.remove_prefix(kLinkListVersion.size());
  keys->clear();
  while (!text.empty()) {
    size_t size = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), size);
    if (error != std::errc() || end == text.data() + text.size() || *end != ':') return false;
    text.remove_prefix(static_cast<size_t>(end - text.data()) + 1);
    if (size > text.size()) return false;
    keys->emplace_back(text.substr(0, size));
    text.remove_prefix(size);
  }
  return true;
}

}  // namespace

// Marks the kept node order stale when an edit of the node table ends,
// whether it was committed or rolled back.
class CQSBookFile::CNodeEdit {
 public:
  explicit CNodeEdit(CQSBookFile* file) : file_(file) {}
  ~CNodeEdit() { file_->NodesChanged(); }
  CNodeEdit(const CNodeEdit&) = delete;
  CNodeEdit& operator=(const CNodeEdit&) = delete;

 private:
  CQSBookFile* file_;
};

bool CQSBookFile::AddLogRow(const std::string& type, int32_t data_id, const std::string& text) {
  return CQSStatement(db_, "INSERT INTO modification_logs(type, data_id, text) VALUES(?1, ?2, ?3)")
      .Bind(1, type)
      .Bind(2, data_id)
      .Bind(3, text)
      .Run();
}

std::string CQSBookFile::BookText() {
  std::string title, web;
  GetTitle(&title);
  GetWebBookGuid(&web);
  return EncodeLogText({{"guid", guid_}, {"title", title}, {"webbookguid", web}});
}

std::string CQSBookFile::NodeText(const QSNodeRecord& n) {
  QSNodeRecord parent;
  std::string parent_guid = n.parent && GetNode(n.parent, &parent) ? parent.guid : std::string();
  // The position the server needs is the node's place among its siblings,
  // not the stored ordering key, which keeps gaps after deletions.
  int32_t position = 0;
  CQSStatement s(db_, "SELECT COUNT(*) FROM nodes WHERE parent = ?1 AND (position < ?2 OR (position = ?2 AND id < ?3))");
  s.Bind(1, n.parent).Bind(2, n.position).Bind(3, n.id);
  if (s.Row()) position = static_cast<int32_t>(s.Int(0));
  return EncodeLogText({{"guid", n.guid},
                        {"parent", parent_guid},
                        {"position", std::to_string(position)},
                        {"type", std::to_string(n.type)},
                        {"title", n.title},
                        {"url", n.url}});
}

bool CQSBookFile::NodeTextFromOrder(int32_t node, QSNodeRecord* n, std::string* text) {
  std::shared_ptr<const QSNodeOrder> order = NodeOrder();
  if (!order) return false;
  auto at = order->place.find(node);
  if (at == order->place.end()) return false;
  *n = order->nodes[at->second];
  std::string parent_guid;
  if (n->parent) {
    auto parent = order->place.find(n->parent);
    if (parent == order->place.end()) return false;
    parent_guid = order->nodes[parent->second].guid;
  }
  *text = EncodeLogText({{"guid", n->guid},
                         {"parent", parent_guid},
                         {"position", std::to_string(order->sibling_place[at->second])},
                         {"type", std::to_string(n->type)},
                         {"title", n->title},
                         {"url", n->url}});
  return true;
}

std::string CQSBookFile::AttachmentText(int32_t id, const std::string& name) {
  return EncodeLogText({{"id", std::to_string(id)}, {"name", name}});
}

bool CQSBookFile::SetTitle(const std::string& title) {
  CQSTransaction t(db_);
  return t.Began() && CQSStatement(db_, "UPDATE meta SET value = ?1 WHERE key = 'title'").Bind(1, title).Run() &&
         (!Tracking() || AddLogRow("BookModified", 0, BookText())) && t.Commit();
}

int32_t CQSBookFile::AddNode(int32_t parent, const std::string& title, const std::string& url, int32_t type) {
  CNodeEdit edit(this);
  CQSTransaction t(db_);
  if (!t.Began()) return 0;
  QSNodeRecord parent_node;
  if (parent != 0 && !GetNode(parent, &parent_node)) return 0;
  int64_t position = 0;
  {
    CQSStatement s(db_, "SELECT COALESCE(MAX(position) + 1, 0) FROM nodes WHERE parent = ?1");
    s.Bind(1, parent);
    if (!s.Row()) return 0;
    position = s.Int(0);
  }
  std::string guid = NewNodeGuid();
  if (guid.empty()) return 0;
  if (!CQSStatement(db_, "INSERT INTO nodes(guid, parent, position, type, title, url) VALUES(?1, ?2, ?3, ?4, ?5, ?6)")
           .Bind(1, guid)
           .Bind(2, parent)
           .Bind(3, position)
           .Bind(4, type)
           .Bind(5, title)
           .Bind(6, url)
           .Run())
    return 0;
  NodesChanged();
  int32_t id = static_cast<int32_t>(db_.LastInsertRowId());
  QSNodeRecord n;
  if (!GetNode(id, &n)) return 0;
  if (Tracking() && !AddLogRow("NodeCreated", id, NodeText(n))) return 0;
  return t.Commit() ? id : 0;
}

bool CQSBookFile::SetNodeTitle(int32_t node, const std::string& title) {
  CNodeEdit edit(this);
  CQSTransaction t(db_);
  QSNodeRecord n;
  if (!t.Began() || !GetNode(node, &n)) return false;
  if (!CQSStatement(db_, "UPDATE nodes SET title = ?1 WHERE id = ?2").Bind(1, title).Bind(2, node).Run()) return false;
  NodesChanged();
  n.title = title;
  return (!Tracking() || AddLogRow("NodeModified", node, NodeText(n))) && t.Commit();
}

bool CQSBookFile::ArticleChanged(QSNodeRecord* n) {
  bool tracking = Tracking();
  if (n->type != kNodeTypeArticle) {
    // A folder node that gets an article becomes an article node, which the
    // server learns from the node's own entry.
    if (!CQSStatement(db_, "UPDATE nodes SET type = ?1 WHERE id = ?2").Bind(1, kNodeTypeArticle).Bind(2, n->id).Run())
      return false;
    NodesChanged();
    n->type = kNodeTypeArticle;
    if (tracking && !AddLogRow("NodeModified", n->id, NodeText(*n))) return false;
  }
  return !tracking || AddLogRow("NodeDataModified", n->id, EncodeLogText({{"guid", n->guid}, {"title", n->title}}));
}

bool CQSBookFile::SetArticleFile(int32_t node, const std::string& path, const std::string& bytes) {
  if (!IsSafeRelativePath(path)) return false;
  CNodeEdit edit(this);
  CQSTransaction t(db_);
  QSNodeRecord n;
  if (!t.Began() || !GetNode(node, &n)) return false;
  int64_t blob = 0;
  std::vector<int64_t> old;
  {
    CQSStatement s(db_, "SELECT blob FROM article_files WHERE node = ?1 AND path = ?2");
    s.Bind(1, node).Bind(2, path);
    if (s.Row()) old.push_back(s.Int(0));
    if (!s.Succeeded()) return false;
  }
  if (!StoreBlob(db_, bytes, &blob) ||
      !CQSStatement(db_, "INSERT OR REPLACE INTO article_files(node, path, blob) VALUES(?1, ?2, ?3)")
           .Bind(1, node)
           .Bind(2, path)
           .Bind(3, blob)
           .Run() ||
      !FreeUnheldBlobs(db_, old))
    return false;
  // The article's link list goes with the write (the store's triggers);
  // one file of several is no time to find it again, the next use will.
  return ArticleChanged(&n) && t.Commit();
}

bool CQSBookFile::SetArticle(int32_t node, const std::vector<std::pair<std::string, std::string>>& files) {
  bool has_page = false;
  for (const auto& f : files) {
    if (!IsSafeRelativePath(f.first)) return false;
    has_page |= f.first == kArticlePage;
  }
  if (!has_page) return false;
  CNodeEdit edit(this);
  CQSTransaction t(db_);
  QSNodeRecord n;
  if (!t.Began() || !GetNode(node, &n)) return false;
  // The new files' blobs are found or stored before the old rows go, so a
  // content the article keeps is never freed and stored again.
  std::vector<int64_t> old, blobs;
  for (const auto& f : files) {
    int64_t blob = 0;
    if (!StoreBlob(db_, f.second, &blob)) return false;
    blobs.push_back(blob);
  }
  if (!ArticleBlobs(db_, node, &old) ||
      !CQSStatement(db_, "DELETE FROM article_files WHERE node = ?1").Bind(1, node).Run())
    return false;
  for (size_t i = 0; i < files.size(); ++i) {
    if (!CQSStatement(db_, "INSERT OR REPLACE INTO article_files(node, path, blob) VALUES(?1, ?2, ?3)")
             .Bind(1, node)
             .Bind(2, files[i].first)
             .Bind(3, blobs[i])
             .Run())
      return false;
  }
  if (!FreeUnheldBlobs(db_, old)) return false;
  std::vector<std::string> links;  // found now, with the pages at hand, and kept
  return ArticleChanged(&n) && ArticleLinks(node, &links) && t.Commit();
}

bool CQSBookFile::InOneChange(const std::function<bool()>& edits) {
  // The edits' own transactions become savepoints of this one. The kept node
  // order is dropped when it ends, as it may hold nodes it rolled back.
  CNodeEdit edit(this);
  CQSTransaction t(db_);
  return t.Began() && edits() && t.Commit();
}

bool CQSBookFile::DeleteNode(int32_t node) {
  CNodeEdit edit(this);
  CQSTransaction t(db_);
  QSNodeRecord n;
  if (!t.Began() || !GetNode(node, &n)) return false;
  // The node and every node below it, children before their parents, so the
  // server can remove folders from the leaves up.
  std::vector<QSNodeRecord> all;
  if (!GetNodes(&all)) return false;
  std::vector<QSNodeRecord> doomed;
  std::unordered_set<int32_t> ids{node};
  for (const auto& x : all) {
    if (x.id == node || ids.count(x.parent)) {
      ids.insert(x.id);
      doomed.push_back(x);
    }
  }
  bool tracking = Tracking();
  for (auto it = doomed.rbegin(); it != doomed.rend(); ++it) {
    if (tracking && !AddLogRow("NodeDeleted", it->id, EncodeLogText({{"guid", it->guid}}))) return false;
    std::vector<int64_t> blobs;
    if (!ArticleBlobs(db_, it->id, &blobs) ||
        !CQSStatement(db_, "DELETE FROM article_files WHERE node = ?1").Bind(1, it->id).Run() ||
        !CQSStatement(db_, "DELETE FROM nodes WHERE id = ?1").Bind(1, it->id).Run() || !FreeUnheldBlobs(db_, blobs))
      return false;
    NodesChanged();
  }
  return t.Commit();
}

int32_t CQSBookFile::AddAttachment(const std::string& name, const std::string& bytes) {
  CQSTransaction t(db_);
  if (!t.Began() ||
      !CQSStatement(db_, "INSERT INTO attachments(name, data) VALUES(?1, ?2)").Bind(1, name).BindBlob(2, bytes).Run())
    return 0;
  int32_t id = static_cast<int32_t>(db_.LastInsertRowId());
  if (Tracking() && (!AddLogRow("AttachmentCreated", id, AttachmentText(id, name)) ||
                     !AddLogRow("AttachmentDataModified", id, AttachmentText(id, name))))
    return 0;
  return t.Commit() ? id : 0;
}

bool CQSBookFile::SetAttachmentBytes(int32_t id, const std::string& bytes) {
  CQSTransaction t(db_);
  QSAttachmentRecord a;
  if (!t.Began() || !GetAttachment(id, &a)) return false;
  return CQSStatement(db_, "UPDATE attachments SET data = ?1 WHERE id = ?2").BindBlob(1, bytes).Bind(2, id).Run() &&
         (!Tracking() || AddLogRow("AttachmentDataModified", id, AttachmentText(id, a.name))) && t.Commit();
}

bool CQSBookFile::DeleteAttachment(int32_t id) {
  CQSTransaction t(db_);
  QSAttachmentRecord a;
  if (!t.Began() || !GetAttachment(id, &a)) return false;
  return CQSStatement(db_, "DELETE FROM attachments WHERE id = ?1").Bind(1, id).Run() &&
         (!Tracking() || AddLogRow("AttachmentDeleted", id, EncodeLogText({{"id", std::to_string(id)}}))) &&
         t.Commit();
}

bool CQSBookFile::SetParam(const std::string& name, const std::string& value) {
  return CQSStatement(db_, "INSERT OR REPLACE INTO params(name, value) VALUES(?1, ?2)").Bind(1, name).Bind(2, value).Run();
}

bool CQSBookFile::SetTracking(bool on) {
  if (!SetParam(kTrackModificationParam, on ? "1" : "0")) return false;
  if (!on || !preparation_) return true;
  bool committed = preparation_->Commit();
  preparation_.reset();
  return committed;
}

bool CQSBookFile::BeginPreparation() {
  if (preparation_) return true;
  auto t = std::make_unique<CQSTransaction>(db_);
  if (!t->Began()) return false;
  preparation_ = std::move(t);
  return true;
}

bool CQSBookFile::SetWebBookGuid(const std::string& guid) {
  return CQSStatement(db_, "INSERT OR REPLACE INTO meta(key, value) VALUES('webbookguid', ?1)").Bind(1, guid).Run();
}

bool CQSBookFile::DeleteLog(int32_t id, bool* existed) {
  CQSStatement s(db_, "DELETE FROM modification_logs WHERE id = ?1");
  if (!s.Bind(1, id).Run()) return false;
  *existed = db_.Changes() > 0;
  return true;
}

bool CQSBookFile::ClearLogs() { return db_.Exec("DELETE FROM modification_logs"); }

bool CQSBookFile::GenCreateBookLogs() { return AddLogRow("BookCreated", 0, BookText()); }

bool CQSBookFile::GenCreateNodeLogs(int32_t node) {
  CQSTransaction t(db_);
  if (!t.Began()) return false;
  // A preparation asks for every node in turn: the kept order answers for
  // each without the queries NodeText makes, one of which counts the
  // node's earlier siblings. A node outside the tree is still answered.
  QSNodeRecord n;
  std::string text;
  if (!NodeTextFromOrder(node, &n, &text)) {
    if (!GetNode(node, &n)) return false;
    text = NodeText(n);
  }
  if (!AddLogRow("NodeCreated", node, text)) return false;
  // The article goes out whole, so its links are known to the server as
  // they are now.
  if (n.type == kNodeTypeArticle &&
      (!AddLogRow("NodeDataModified", node, EncodeLogText({{"guid", n.guid}, {"title", n.title}})) ||
       !StoreLinkSignature(node)))
    return false;
  return t.Commit();
}

bool CQSBookFile::GenCreateAttachmentLogs(int32_t attachment) {
  CQSTransaction t(db_);
  QSAttachmentRecord a;
  return t.Began() && GetAttachment(attachment, &a) &&
         AddLogRow("AttachmentCreated", attachment, AttachmentText(attachment, a.name)) &&
         AddLogRow("AttachmentDataModified", attachment, AttachmentText(attachment, a.name)) && t.Commit();
}

// Where the links of a node's article lead, as one text: every link to
// another article (by source address or by a scheme word naming a
// neighbour in book order) with the GUIDs it reaches, sorted. An entry for
// the article's links is due when this text changed since the last time,
// that is when a link now reaches another article than before (an article
// with that address was added, removed or moved); an article whose links
// lead where they led is not sent again.
bool CQSBookFile::LinkSignature(int32_t node, std::string* signature) {
  std::shared_ptr<const QSNodeOrder> order = NodeOrder();
  if (!order) return false;
  auto place = order->place.find(node);
  const size_t here = place == order->place.end() ? order->nodes.size() : place->second;
  auto is_article = [&](size_t i) { return order->nodes[i].type == kNodeTypeArticle; };
  // The article node a scheme word names, as the worker walks to it.
  auto neighbour = [&](const std::string& word) -> std::string {
    const size_t n = order->nodes.size();
    if (word == "first" || word == "last") {
      for (size_t k = 0; k < n; ++k) {
        size_t i = word == "first" ? k : n - 1 - k;
        if (is_article(i)) return order->nodes[i].guid;
      }
    } else if (here < n && (word == "next" || word == "prev" || word == "prior")) {
      if (word == "next") {
        for (size_t i = here + 1; i < n; ++i)
          if (is_article(i)) return order->nodes[i].guid;
      } else {
        for (size_t i = here; i-- > 0;)
          if (is_article(i)) return order->nodes[i].guid;
      }
    }
    return std::string();
  };
  std::vector<std::string> keys;
  if (!ArticleLinks(node, &keys)) return false;
  std::set<std::string> lines;
  for (const std::string& key : keys) {
    std::string lower = Lower(key);
    for (const char* scheme : {"quirestack://", "pagedrift://"}) {
      if (lower.rfind(scheme, 0) != 0) continue;
      std::string word = lower.substr(std::string(scheme).size());
      word = word.substr(0, word.find_first_of("/?"));
      lines.insert(lower + " " + neighbour(word));
    }
    auto [first, last] = order->articles_by_url.equal_range(key);
    for (auto it = first; it != last; ++it) {
      if (it->second == node) continue;
      auto at = order->place.find(it->second);
      if (at != order->place.end()) lines.insert(key + " " + order->nodes[at->second].guid);
    }
  }
  signature->clear();
  for (const auto& line : lines) *signature += line + "\n";
  return true;
}

bool CQSBookFile::ArticleLinks(int32_t node, std::vector<std::string>* keys) {
  if (link_lists_) {
    CQSStatement s(db_, "SELECT links FROM article_links WHERE node = ?1");
    s.Bind(1, node);
    if (s.Row() && DecodeLinkList(s.BlobView(0), keys)) return true;
    if (!s.Succeeded()) return false;
  }
  // Only the article's pages hold links; its pictures and style sheets,
  // most of its bytes, are not read at all, and a page is scanned where
  // SQLite holds it.
  CQSStatement pages(db_,
                     "SELECT f.path, b.data FROM article_files f JOIN file_blobs b ON b.id = f.blob WHERE f.node = ?1 "
                     "AND (f.path LIKE '%.htm' OR f.path LIKE '%.html' OR f.path LIKE '%.xhtml' OR f.path LIKE '%.shtml')");
  if (!pages.Ok()) return false;
  pages.Bind(1, node);
  std::set<std::string> found;
  while (pages.Row()) {
    if (!IsHtmlPath(pages.Text(0))) continue;
    for (const std::string& link : FindPageLinks(pages.BlobView(1))) {
      // The worker resolves a link by its address without the fragment in
      // CKelURL's form; a link that is only a fragment stays in its page.
      std::string target = link.substr(0, link.find('#'));
      if (!target.empty()) found.insert(LinkAddressKey(target));
    }
  }
  if (!pages.Succeeded()) return false;
  keys->assign(found.begin(), found.end());
  // Kept only inside a change (an edit, a preparation): outside one the
  // write would be a commit of its own, waiting for the disk, per article.
  if (!link_lists_ || !db_.InTransaction()) return true;
  return CQSStatement(db_, "INSERT OR REPLACE INTO article_links(node, links) VALUES(?1, ?2)")
      .Bind(1, node)
      .BindBlob(2, EncodeLinkList(*keys))
      .Run();
}

bool CQSBookFile::StoreLinkSignature(int32_t node) {
  std::string signature;
  return LinkSignature(node, &signature) &&
         CQSStatement(db_, "INSERT OR REPLACE INTO meta(key, value) VALUES(?1, ?2)")
             .Bind(1, "links:" + std::to_string(node))
             .Bind(2, signature)
             .Run();
}

bool CQSBookFile::GenNodeLinkLogs(int32_t node) {
  QSNodeRecord n;
  if (!GetNode(node, &n)) return false;
  if (n.type != kNodeTypeArticle) return true;
  std::string now;
  if (!LinkSignature(node, &now)) return false;
  std::string before;
  bool known = false;
  {
    CQSStatement s(db_, "SELECT value FROM meta WHERE key = ?1");
    s.Bind(1, "links:" + std::to_string(node));
    if (s.Row()) {
      before = s.Text(0);
      known = true;
    }
  }
  // An article that never linked anywhere needs no entry for its links.
  if (now == before || (!known && now.empty())) return true;
  CQSTransaction t(db_);
  if (!t.Began()) return false;
  bool pending = false;
  {
    CQSStatement s(db_, "SELECT 1 FROM modification_logs WHERE data_id = ?1 AND type = 'NodeDataModified'");
    s.Bind(1, node);
    pending = s.Row();
  }
  // A pending entry already sends the article with its links as they are.
  if (!pending && !AddLogRow("NodeDataModified", node, EncodeLogText({{"guid", n.guid}, {"title", n.title}})))
    return false;
  return StoreLinkSignature(node) && t.Commit();
}

}  // namespace qs::desktop
