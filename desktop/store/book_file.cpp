// The book file: its schema, creating and opening it, and reading it. The
// edits and the modification log operations are in book_changes.cpp.
#include "desktop/store/book_file.h"

#include <algorithm>
#include <filesystem>
#include <unordered_map>
#include <system_error>

#include <sqlite3.h>

#include "desktop/store/file_blobs.h"
#include "host/qs_host_errors.h"
#include "platform/com.h"
#include "platform/guid.h"
#include "platform/wide.h"
#include "util/url.h"

namespace qs::desktop {

namespace {

namespace fs = std::filesystem;

// The format version in the meta table; a file without it is not a book.
// Format 1 held every article file's bytes in its own row; 2 holds each
// distinct content once (file_blobs), and a book of format 1 is brought to
// 2 when it is opened.
constexpr char kFormat[] = "2";
constexpr char kFormatBytesPerFile[] = "1";

constexpr char kSchema[] = R"sql(
CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE params(name TEXT PRIMARY KEY COLLATE NOCASE, value TEXT NOT NULL);
CREATE TABLE nodes(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  guid TEXT NOT NULL UNIQUE COLLATE NOCASE,
  parent INTEGER NOT NULL,
  position INTEGER NOT NULL,
  type INTEGER NOT NULL,
  title TEXT NOT NULL,
  url TEXT NOT NULL);
CREATE TABLE file_blobs(
  id INTEGER PRIMARY KEY,
  hash BLOB NOT NULL UNIQUE,
  data BLOB NOT NULL);
CREATE TABLE article_files(
  node INTEGER NOT NULL,
  path TEXT NOT NULL,
  blob INTEGER NOT NULL,
  PRIMARY KEY(node, path));
CREATE INDEX article_files_by_blob ON article_files(blob);
CREATE TABLE attachments(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL,
  data BLOB NOT NULL);
CREATE TABLE modification_logs(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  type TEXT NOT NULL,
  data_id INTEGER NOT NULL,
  text TEXT NOT NULL);
PRAGMA application_id = 1364413250;
)sql";

// Look-ups the worker makes once per node: a node's place among its
// siblings and whether a node has a pending article entry. Without them each
// is a scan of the table, and a pass over the book grows with its square.
// Books written before the indexes existed get them when opened.
constexpr char kIndexes[] = R"sql(
CREATE INDEX IF NOT EXISTS nodes_by_parent ON nodes(parent, position);
CREATE INDEX IF NOT EXISTS logs_by_data ON modification_logs(data_id);
)sql";

// Each article's links as its pages hold them (see CQSBookFile::ArticleLinks),
// so a preparation reads one row per article instead of scanning every page
// again. The triggers drop an article's row whenever its files change, by
// whatever program writes them (one that knows nothing of the table
// included), so a row that is there is always current; a missing row is
// made again from the pages when next needed. The row of a deleted node
// goes with its files; node IDs are never reused. Books written before the
// table existed get it when opened.
constexpr char kLinkLists[] = R"sql(
CREATE TABLE IF NOT EXISTS article_links(node INTEGER PRIMARY KEY, links BLOB NOT NULL);
CREATE TRIGGER IF NOT EXISTS article_links_file_added AFTER INSERT ON article_files
  BEGIN DELETE FROM article_links WHERE node = NEW.node; END;
CREATE TRIGGER IF NOT EXISTS article_links_file_changed AFTER UPDATE ON article_files
  BEGIN DELETE FROM article_links WHERE node IN (OLD.node, NEW.node); END;
CREATE TRIGGER IF NOT EXISTS article_links_file_removed AFTER DELETE ON article_files
  BEGIN DELETE FROM article_links WHERE node = OLD.node; END;
CREATE TRIGGER IF NOT EXISTS article_links_blob_changed AFTER UPDATE ON file_blobs
  BEGIN DELETE FROM article_links WHERE node IN (SELECT node FROM article_files WHERE blob = OLD.id); END;
)sql";

bool SetMeta(CQSDatabase& db, const char* key, const std::string& value);

// Format 1 to 2: each distinct content of the article files once, in the
// one transaction the caller holds. The link lists stay valid (the pages
// keep their bytes); their triggers are made again with the new table.
bool UpgradeArticleFiles(CQSDatabase& db) {
  if (!db.Exec(R"sql(
CREATE TABLE file_blobs(id INTEGER PRIMARY KEY, hash BLOB NOT NULL UNIQUE, data BLOB NOT NULL);
CREATE TABLE article_files_by_blob(node INTEGER NOT NULL, path TEXT NOT NULL, blob INTEGER NOT NULL,
  PRIMARY KEY(node, path));
)sql"))
    return false;
  CQSStatement rows(db, "SELECT node, path, data FROM article_files");
  while (rows.Row()) {
    int64_t blob = 0;
    if (!StoreBlob(db, rows.BlobView(2), &blob) ||
        !CQSStatement(db, "INSERT INTO article_files_by_blob(node, path, blob) VALUES(?1, ?2, ?3)")
             .Bind(1, rows.Int(0))
             .Bind(2, rows.Text(1))
             .Bind(3, blob)
             .Run())
      return false;
  }
  if (!rows.Succeeded()) return false;
  return db.Exec(R"sql(
DROP TABLE article_files;
ALTER TABLE article_files_by_blob RENAME TO article_files;
CREATE INDEX article_files_by_blob ON article_files(blob);
)sql") && db.Exec(kLinkLists) && SetMeta(db, "format", kFormat);
}

// True when the file holds the link list table with all its triggers; else
// makes them in one change, so the table never exists without them. False
// when they are missing and cannot be made (a read-only or busy file).
bool HasLinkLists(CQSDatabase& db) {
  {
    CQSStatement s(db,
                   "SELECT COUNT(*) FROM sqlite_master WHERE name IN ('article_links', 'article_links_file_added', "
                   "'article_links_file_changed', 'article_links_file_removed', 'article_links_blob_changed')");
    if (s.Row() && s.Int(0) == 5) return true;
  }
  CQSTransaction t(db);
  return t.Began() && db.Exec(kLinkLists) && t.Commit();
}

std::string NewGuid() {
  platform::GUID g;
  if (platform::Failed(platform::CoCreateGuid(&g))) return {};
  return platform::WideToUtf8(platform::GuidToText(g));
}

bool SetMeta(CQSDatabase& db, const char* key, const std::string& value) {
  return CQSStatement(db, "INSERT OR REPLACE INTO meta(key, value) VALUES(?1, ?2)").Bind(1, key).Bind(2, value).Run();
}

bool GetMeta(CQSDatabase& db, const char* key, std::string* value) {
  CQSStatement s(db, "SELECT value FROM meta WHERE key = ?1");
  s.Bind(1, key);
  if (!s.Row()) return false;
  *value = s.Text(0);
  return true;
}

}  // namespace

std::string BookFilePath(const std::string& books_folder, const std::string& book_guid) {
  std::string guid = GuidRegistryText(book_guid);
  if (guid.empty() || books_folder.empty()) return {};
  std::string path = books_folder;
  if (path.back() != '/') path.push_back('/');
  return path + guid + kBookFileExtension;
}

std::string LinkAddressKey(const std::string& address) {
  platform::WString wide = platform::Utf8ToWide(address);
  return platform::WideToUtf8(CKelURL(StripFragment(wide)).Text());
}

bool DeleteBookFile(const std::string& books_folder, const std::string& book_guid, std::string* error) {
  std::string path = BookFilePath(books_folder, book_guid);
  if (path.empty()) {
    *error = "not a book GUID: " + book_guid;
    return false;
  }
  std::error_code ec;
  if (!fs::remove(path, ec)) {
    *error = ec ? "cannot remove " + path + ": " + ec.message() : "no such book: " + path;
    return false;
  }
  // What SQLite may leave beside a closed file; none of them is a book
  // without the file itself.
  for (const char* side : {"-wal", "-shm", "-journal"}) {
    if (!fs::remove(path + side, ec) && ec) {
      *error = "cannot remove " + path + side + ": " + ec.message();
      return false;
    }
  }
  return true;
}

// The book in write-ahead-log mode: readers and one writer work at once,
// so the worker reading a node (and writing its files out) never makes the
// desktop application's edit wait, and the edit never stops the worker.
// The mode is the file's own and stays; a file another connection holds
// in a transaction keeps its mode until a later open. A failure here is
// not the book's: LastError is left alone.
static void UseWriteAheadLog(CQSDatabase& db) {
  sqlite3_exec(db.Handle(), "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
}

std::unique_ptr<CQSBookFile> CQSBookFile::Create(const std::string& books_folder, const std::string& title,
                                                 std::string* error, const std::string& book_guid) {
  std::string guid = book_guid.empty() ? NewGuid() : GuidRegistryText(book_guid);
  std::string path = BookFilePath(books_folder, guid);
  if (path.empty()) {
    *error = "not a book GUID: " + book_guid;
    return nullptr;
  }
  std::error_code ec;
  if (!fs::is_directory(books_folder, ec)) {
    *error = "no books folder: " + books_folder + (ec ? ": " + ec.message() : std::string());
    return nullptr;
  }
  if (fs::exists(path, ec)) {
    *error = "a book with this GUID exists: " + path;
    return nullptr;
  }
  std::unique_ptr<CQSBookFile> book(new CQSBookFile);
  // A book runs the same few statements once per node or page: kept
  // compiled, each run is a bind and a step.
  book->db_.KeepStatements();
  book->guid_ = guid;
  book->path_ = path;
  bool ok = book->db_.Open(path, true);
  if (ok) {
    UseWriteAheadLog(book->db_);
    CQSTransaction t(book->db_);
    ok = t.Began() && book->db_.Exec(kSchema) && book->db_.Exec(kIndexes) && book->db_.Exec(kLinkLists) && SetMeta(book->db_, "format", kFormat) &&
         SetMeta(book->db_, "guid", guid) && SetMeta(book->db_, "title", title) &&
         SetMeta(book->db_, "webbookguid", NewGuid()) &&
         CQSStatement(book->db_, "INSERT INTO params(name, value) VALUES(?1, '0')")
             .Bind(1, kTrackModificationParam)
             .Run() &&
         t.Commit();
  }
  book->link_lists_ = ok;
  if (!ok) {
    *error = "cannot write the book file " + path + ": " + book->db_.LastError();
    book.reset();
    fs::remove(path, ec);
    return nullptr;
  }
  return book;
}

std::unique_ptr<CQSBookFile> CQSBookFile::Open(const std::string& books_folder, const std::string& book_guid,
                                               std::string* error) {
  std::string path = BookFilePath(books_folder, book_guid);
  if (path.empty()) {
    *error = "not a book GUID: " + book_guid;
    return nullptr;
  }
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) {
    *error = ec && ec != std::errc::no_such_file_or_directory ? "cannot read " + path + ": " + ec.message()
                                                              : "no such book: " + path;
    return nullptr;
  }
  std::unique_ptr<CQSBookFile> book(new CQSBookFile);
  // A book runs the same few statements once per node or page: kept
  // compiled, each run is a bind and a step.
  book->db_.KeepStatements();
  book->path_ = path;
  if (!book->db_.Open(path, false)) {
    *error = "cannot open the book file " + path + ": " + book->db_.LastError();
    return nullptr;
  }
  std::string format, guid;
  if (!GetMeta(book->db_, "format", &format) || (format != kFormat && format != kFormatBytesPerFile) ||
      !GetMeta(book->db_, "guid", &guid) || GuidRegistryText(guid) != GuidRegistryText(book_guid)) {
    *error = "not a book file: " + path;
    return nullptr;
  }
  UseWriteAheadLog(book->db_);
  if (format == kFormatBytesPerFile) {
    CQSTransaction t(book->db_);
    if (!t.Began() || !UpgradeArticleFiles(book->db_) || !t.Commit()) {
      *error = "cannot bring the book file " + path + " to this version: " + book->db_.LastError();
      return nullptr;
    }
  }
  book->guid_ = GuidRegistryText(guid);
  // A read-only or busy file still opens; it only misses the speed-up.
  book->db_.Exec(kIndexes);
  book->link_lists_ = HasLinkLists(book->db_);
  return book;
}

bool CQSBookFile::GetTitle(std::string* title) { return GetMeta(db_, "title", title); }

bool CQSBookFile::GetWebBookGuid(std::string* guid) { return GetMeta(db_, "webbookguid", guid); }

bool CQSBookFile::GetParam(const std::string& name, std::optional<std::string>* value) {
  CQSStatement s(db_, "SELECT value FROM params WHERE name = ?1");
  if (!s.Ok()) return false;
  s.Bind(1, name);
  value->reset();
  if (s.Row()) *value = s.Text(0);
  return true;
}

bool CQSBookFile::GetTracking(bool* on) {
  std::optional<std::string> v;
  if (!GetParam(kTrackModificationParam, &v)) return false;
  *on = v && *v != "0" && !v->empty();
  return true;
}

bool CQSBookFile::Tracking() {
  bool on = false;
  return GetTracking(&on) && on;
}

bool CQSBookFile::GetNodes(std::vector<QSNodeRecord>* nodes) {
  std::shared_ptr<const QSNodeOrder> order = NodeOrder();
  if (!order) return false;
  *nodes = order->nodes;
  return true;
}

std::shared_ptr<const QSNodeOrder> CQSBookFile::NodeOrder() {
  int64_t version = db_.DataVersion();
  if (order_ && version != -1 && version == order_version_ && node_edits_ == order_edits_) return order_;
  auto order = std::make_shared<QSNodeOrder>();
  uint64_t edits = node_edits_;
  if (!ReadNodeOrder(order.get())) return nullptr;
  order_ = std::move(order);
  order_version_ = version;
  order_edits_ = edits;
  return order_;
}

bool CQSBookFile::ReadNodeOrder(QSNodeOrder* order) {
  CQSStatement s(db_, "SELECT id, guid, parent, position, type, title, url FROM nodes ORDER BY parent, position, id");
  if (!s.Ok()) return false;
  std::unordered_map<int32_t, std::vector<QSNodeRecord>> children;
  while (s.Row()) {
    QSNodeRecord n;
    n.id = static_cast<int32_t>(s.Int(0));
    n.guid = s.Text(1);
    n.parent = static_cast<int32_t>(s.Int(2));
    n.position = static_cast<int32_t>(s.Int(3));
    n.type = static_cast<int32_t>(s.Int(4));
    n.title = s.Text(5);
    n.url = s.Text(6);
    children[n.parent].push_back(std::move(n));
  }
  std::vector<QSNodeRecord>& nodes = order->nodes;
  // Depth first without recursion, so a deep tree cannot exhaust the stack;
  // a node whose parent is missing is never reached, as it is not in the
  // book's tree.
  std::vector<std::pair<const std::vector<QSNodeRecord>*, size_t>> stack;
  if (auto top = children.find(0); top != children.end()) stack.emplace_back(&top->second, 0);
  while (!stack.empty()) {
    auto& [list, index] = stack.back();
    if (index >= list->size()) {
      stack.pop_back();
      continue;
    }
    order->sibling_place.push_back(static_cast<int32_t>(index));
    const QSNodeRecord& n = (*list)[index++];
    nodes.push_back(n);
    auto it = children.find(n.id);
    if (it != children.end() && n.id != 0) stack.emplace_back(&it->second, 0);
  }
  order->place.reserve(nodes.size());
  for (size_t i = 0; i < nodes.size(); ++i) {
    order->place[nodes[i].id] = i;
    if (nodes[i].type != kNodeTypeArticle) continue;
    // An article without a source address is no link's target.
    std::string key = LinkAddressKey(nodes[i].url);
    if (!key.empty()) order->articles_by_url.emplace(std::move(key), nodes[i].id);
  }
  return true;
}

bool CQSBookFile::GetNode(int32_t id, QSNodeRecord* node) {
  CQSStatement s(db_, "SELECT id, guid, parent, position, type, title, url FROM nodes WHERE id = ?1");
  s.Bind(1, id);
  if (!s.Row()) return false;
  node->id = static_cast<int32_t>(s.Int(0));
  node->guid = s.Text(1);
  node->parent = static_cast<int32_t>(s.Int(2));
  node->position = static_cast<int32_t>(s.Int(3));
  node->type = static_cast<int32_t>(s.Int(4));
  node->title = s.Text(5);
  node->url = s.Text(6);
  return true;
}

bool CQSBookFile::GetArticleFiles(int32_t node, std::vector<std::pair<std::string, std::string>>* files) {
  CQSStatement s(db_,
                 "SELECT f.path, b.data FROM article_files f JOIN file_blobs b ON b.id = f.blob WHERE f.node = ?1 "
                 "ORDER BY f.path");
  if (!s.Ok()) return false;
  s.Bind(1, node);
  files->clear();
  while (s.Row()) files->emplace_back(s.Text(0), s.Blob(1));
  return true;
}

bool CQSBookFile::GetAttachments(std::vector<QSAttachmentRecord>* attachments) {
  CQSStatement s(db_, "SELECT id, name FROM attachments ORDER BY id");
  if (!s.Ok()) return false;
  attachments->clear();
  while (s.Row()) attachments->push_back({static_cast<int32_t>(s.Int(0)), s.Text(1)});
  return true;
}

bool CQSBookFile::GetAttachment(int32_t id, QSAttachmentRecord* attachment) {
  CQSStatement s(db_, "SELECT id, name FROM attachments WHERE id = ?1");
  s.Bind(1, id);
  if (!s.Row()) return false;
  *attachment = {static_cast<int32_t>(s.Int(0)), s.Text(1)};
  return true;
}

bool CQSBookFile::ReadAttachmentBytes(int32_t id,
                                      const std::function<bool(const void*, size_t, uint64_t)>& piece) {
  constexpr int kPieceBytes = 1 << 20;
  // The attachment's id is its row id.
  sqlite3_blob* blob = nullptr;
  db_.EnterBatchRead();
  if (sqlite3_blob_open(db_.Handle(), "main", "attachments", "data", id, 0, &blob) != SQLITE_OK) return false;
  const int total = sqlite3_blob_bytes(blob);
  std::vector<uint8_t> buffer(static_cast<size_t>(std::min(total, kPieceBytes)));
  bool ok = true;
  for (int at = 0; ok && at < total; at += kPieceBytes) {
    const int n = std::min(kPieceBytes, total - at);
    ok = sqlite3_blob_read(blob, buffer.data(), n, at) == SQLITE_OK &&
         piece(buffer.data(), static_cast<size_t>(n), static_cast<uint64_t>(total));
  }
  // Closing keeps the error code of a failed read for FailureResult.
  if (sqlite3_blob_close(blob) != SQLITE_OK) ok = false;
  return ok;
}

bool CQSBookFile::GetFirstLog(QSLogRecord* log) {
  CQSStatement s(db_, "SELECT id, type, data_id, text FROM modification_logs ORDER BY id LIMIT 1");
  if (!s.Row()) return false;
  *log = {static_cast<int32_t>(s.Int(0)), s.Text(1), static_cast<int32_t>(s.Int(2)), s.Text(3)};
  return true;
}

bool CQSBookFile::GetLogs(std::vector<QSLogRecord>* logs) {
  CQSStatement s(db_, "SELECT id, type, data_id, text FROM modification_logs ORDER BY id");
  if (!s.Ok()) return false;
  logs->clear();
  while (s.Row()) logs->push_back({static_cast<int32_t>(s.Int(0)), s.Text(1), static_cast<int32_t>(s.Int(2)), s.Text(3)});
  return true;
}

}  // namespace qs::desktop

namespace qs::desktop {

int32_t CQSBookFile::FailureResult(int32_t otherwise) const {
  switch (db_.LastErrorCode()) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return host::kHostBusy;
    case SQLITE_NOMEM:
      return platform::E_OUTOFMEMORY;
    case SQLITE_FULL:
      return host::kHostDiskFull;
    case SQLITE_IOERR:
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_CANTOPEN:
      return host::kHostIoDevice;
    default:
      return otherwise;
  }
}

}  // namespace qs::desktop
