// The server's SQLite store: schema and the statements behind each
// operation.
#include "server/server_store.h"

#include <ctime>

namespace qs::server {
namespace {

constexpr char kSchema[] = R"sql(
CREATE TABLE IF NOT EXISTS users(
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL UNIQUE,
  password_hash TEXT NOT NULL,
  created INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS sessions(
  token_digest TEXT PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  expires INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS books(
  guid TEXT PRIMARY KEY,
  owner INTEGER NOT NULL REFERENCES users(id),
  title TEXT NOT NULL DEFAULT '',
  created INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS nodes(
  book TEXT NOT NULL REFERENCES books(guid),
  guid TEXT NOT NULL,
  parent TEXT NOT NULL DEFAULT '',
  position INTEGER NOT NULL DEFAULT 0,
  type INTEGER NOT NULL DEFAULT 1,
  title TEXT NOT NULL DEFAULT '',
  url TEXT NOT NULL DEFAULT '',
  has_content INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY(book, guid));
CREATE TABLE IF NOT EXISTS attachments(
  book TEXT NOT NULL REFERENCES books(guid),
  id INTEGER NOT NULL,
  name TEXT NOT NULL DEFAULT '',
  has_data INTEGER NOT NULL DEFAULT 0,
  size INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY(book, id));
CREATE TABLE IF NOT EXISTS applied_entries(
  book TEXT NOT NULL REFERENCES books(guid),
  sn TEXT NOT NULL,
  fingerprint TEXT NOT NULL,
  applied INTEGER NOT NULL,
  PRIMARY KEY(book, sn));
)sql";

int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

QSNodeRecord NodeFromRow(const CServerStatement& s) {
  QSNodeRecord n;
  n.guid = s.Text(0);
  n.parent = s.Text(1);
  n.position = s.Int(2);
  n.type = s.Int(3);
  n.title = s.Text(4);
  n.url = s.Text(5);
  n.has_content = s.Int(6) != 0;
  return n;
}

QSAttachmentRecord AttachmentFromRow(const CServerStatement& s) {
  QSAttachmentRecord a;
  a.id = s.Int(0);
  a.name = s.Text(1);
  a.has_data = s.Int(2) != 0;
  a.size = s.Int(3);
  return a;
}

}  // namespace

bool CServerStore::Open(const std::string& data_dir, std::string* error) {
  std::string path = data_dir + "/qsweb.db";
  if (!db_.Open(path) || !db_.Exec(kSchema)) {
    *error = "cannot open the store " + path + ": " + db_.LastError();
    return false;
  }
  return true;
}

bool CServerStore::IsValidUserName(const std::string& name) {
  if (name.empty() || name.size() > 64 || name.front() == ' ' || name.back() == ' ') return false;
  for (char c : name) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return false;
  }
  return true;
}

CServerStore::AddUserResult CServerStore::AddUser(const std::string& name, const std::string& password_hash) {
  if (!IsValidUserName(name)) return AddUserResult::kInvalidName;
  if (FindUser(name)) return AddUserResult::kExists;
  bool ok = CServerStatement(db_, "INSERT INTO users(name, password_hash, created) VALUES(?1, ?2, ?3)")
                .Bind(1, name)
                .Bind(2, password_hash)
                .Bind(3, Now())
                .Run();
  return ok ? AddUserResult::kAdded : AddUserResult::kFailed;
}

bool CServerStore::SetUserPasswordHash(const std::string& name, const std::string& password_hash) {
  CServerTransaction t(db_);
  auto user = FindUser(name);
  if (!t.Began() || !user ||
      !CServerStatement(db_, "UPDATE users SET password_hash = ?2 WHERE id = ?1").Bind(1, user->id).Bind(2, password_hash).Run())
    return false;
  // A new password ends the sessions opened with the old one.
  return CServerStatement(db_, "DELETE FROM sessions WHERE user_id = ?1").Bind(1, user->id).Run() && t.Commit();
}

std::optional<QSUserRecord> CServerStore::FindUser(const std::string& name) {
  CServerStatement s(db_, "SELECT id, name, password_hash FROM users WHERE name = ?1");
  s.Bind(1, name);
  if (!s.Row()) return std::nullopt;
  return QSUserRecord{s.Int(0), s.Text(1), s.Text(2)};
}

bool CServerStore::AddSession(const std::string& token_digest, int64_t user_id, int64_t expires) {
  return CServerStatement(db_, "INSERT INTO sessions(token_digest, user_id, expires) VALUES(?1, ?2, ?3)")
      .Bind(1, token_digest)
      .Bind(2, user_id)
      .Bind(3, expires)
      .Run();
}

std::optional<int64_t> CServerStore::FindSessionUser(const std::string& token_digest, int64_t now) {
  CServerStatement s(db_, "SELECT user_id FROM sessions WHERE token_digest = ?1 AND expires > ?2");
  s.Bind(1, token_digest).Bind(2, now);
  if (!s.Row()) return std::nullopt;
  return s.Int(0);
}

bool CServerStore::DeleteExpiredSessions(int64_t now) {
  return CServerStatement(db_, "DELETE FROM sessions WHERE expires <= ?1").Bind(1, now).Run();
}

std::optional<QSBookRecord> CServerStore::FindBook(const std::string& guid) {
  CServerStatement s(db_, "SELECT guid, owner, title FROM books WHERE guid = ?1");
  s.Bind(1, guid);
  if (!s.Row()) return std::nullopt;
  return QSBookRecord{s.Text(0), s.Int(1), s.Text(2)};
}

bool CServerStore::AddBook(const std::string& guid, int64_t owner) {
  return CServerStatement(db_, "INSERT INTO books(guid, owner, created) VALUES(?1, ?2, ?3)")
      .Bind(1, guid)
      .Bind(2, owner)
      .Bind(3, Now())
      .Run();
}

bool CServerStore::SetBookTitle(const std::string& guid, const std::string& title) {
  return CServerStatement(db_, "UPDATE books SET title = ?2 WHERE guid = ?1").Bind(1, guid).Bind(2, title).Run();
}

std::vector<QSBookRecord> CServerStore::ListBooks() {
  std::vector<QSBookRecord> books;
  CServerStatement s(db_, "SELECT guid, owner, title FROM books ORDER BY title, guid");
  while (s.Row()) books.push_back({s.Text(0), s.Int(1), s.Text(2)});
  return books;
}

bool CServerStore::PutNode(const std::string& book, const QSNodeRecord& n) {
  // The content flag belongs to the content uploads and survives a change
  // of the node's place or title.
  return CServerStatement(db_,
                          "INSERT INTO nodes(book, guid, parent, position, type, title, url) "
                          "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7) "
                          "ON CONFLICT(book, guid) DO UPDATE SET parent = ?3, position = ?4, type = ?5, "
                          "title = ?6, url = ?7")
      .Bind(1, book)
      .Bind(2, n.guid)
      .Bind(3, n.parent)
      .Bind(4, n.position)
      .Bind(5, n.type)
      .Bind(6, n.title)
      .Bind(7, n.url)
      .Run();
}

std::optional<QSNodeRecord> CServerStore::FindNode(const std::string& book, const std::string& guid) {
  CServerStatement s(db_,
                     "SELECT guid, parent, position, type, title, url, has_content FROM nodes "
                     "WHERE book = ?1 AND guid = ?2");
  s.Bind(1, book).Bind(2, guid);
  if (!s.Row()) return std::nullopt;
  return NodeFromRow(s);
}

bool CServerStore::DeleteNodeTree(const std::string& book, const std::string& guid, std::vector<std::string>* removed) {
  removed->clear();
  CServerStatement s(db_,
                     "WITH RECURSIVE tree(g) AS (SELECT guid FROM nodes WHERE book = ?1 AND guid = ?2 "
                     "UNION SELECT n.guid FROM nodes n JOIN tree ON n.parent = tree.g WHERE n.book = ?1) "
                     "SELECT g FROM tree");
  s.Bind(1, book).Bind(2, guid);
  while (s.Row()) removed->push_back(s.Text(0));
  for (const auto& g : *removed) {
    if (!CServerStatement(db_, "DELETE FROM nodes WHERE book = ?1 AND guid = ?2").Bind(1, book).Bind(2, g).Run())
      return false;
  }
  return true;
}

bool CServerStore::SetNodeContent(const std::string& book, const std::string& guid, bool has_content) {
  return CServerStatement(db_, "UPDATE nodes SET has_content = ?3 WHERE book = ?1 AND guid = ?2")
      .Bind(1, book)
      .Bind(2, guid)
      .Bind(3, has_content ? 1 : 0)
      .Run();
}

std::vector<QSNodeRecord> CServerStore::ListNodes(const std::string& book) {
  std::vector<QSNodeRecord> nodes;
  CServerStatement s(db_,
                     "SELECT guid, parent, position, type, title, url, has_content FROM nodes "
                     "WHERE book = ?1 ORDER BY parent, position, title, guid");
  s.Bind(1, book);
  while (s.Row()) nodes.push_back(NodeFromRow(s));
  return nodes;
}

bool CServerStore::PutAttachment(const std::string& book, int64_t id, const std::string& name) {
  return CServerStatement(db_,
                          "INSERT INTO attachments(book, id, name) VALUES(?1, ?2, ?3) "
                          "ON CONFLICT(book, id) DO UPDATE SET name = ?3")
      .Bind(1, book)
      .Bind(2, id)
      .Bind(3, name)
      .Run();
}

bool CServerStore::SetAttachmentData(const std::string& book, int64_t id, int64_t size) {
  return CServerStatement(db_, "UPDATE attachments SET has_data = 1, size = ?3 WHERE book = ?1 AND id = ?2")
      .Bind(1, book)
      .Bind(2, id)
      .Bind(3, size)
      .Run();
}

bool CServerStore::DeleteAttachment(const std::string& book, int64_t id) {
  return CServerStatement(db_, "DELETE FROM attachments WHERE book = ?1 AND id = ?2").Bind(1, book).Bind(2, id).Run();
}

std::optional<QSAttachmentRecord> CServerStore::FindAttachment(const std::string& book, int64_t id) {
  CServerStatement s(db_, "SELECT id, name, has_data, size FROM attachments WHERE book = ?1 AND id = ?2");
  s.Bind(1, book).Bind(2, id);
  if (!s.Row()) return std::nullopt;
  return AttachmentFromRow(s);
}

std::vector<QSAttachmentRecord> CServerStore::ListAttachments(const std::string& book) {
  std::vector<QSAttachmentRecord> list;
  CServerStatement s(db_, "SELECT id, name, has_data, size FROM attachments WHERE book = ?1 ORDER BY name, id");
  s.Bind(1, book);
  while (s.Row()) list.push_back(AttachmentFromRow(s));
  return list;
}

std::optional<std::string> CServerStore::FindAppliedEntry(const std::string& book, const std::string& sn) {
  CServerStatement s(db_, "SELECT fingerprint FROM applied_entries WHERE book = ?1 AND sn = ?2");
  s.Bind(1, book).Bind(2, sn);
  if (!s.Row()) return std::nullopt;
  return s.Text(0);
}

bool CServerStore::RecordAppliedEntry(const std::string& book, const std::string& sn, const std::string& fingerprint) {
  return CServerStatement(db_,
                          "INSERT INTO applied_entries(book, sn, fingerprint, applied) VALUES(?1, ?2, ?3, ?4) "
                          "ON CONFLICT(book, sn) DO UPDATE SET fingerprint = ?3, applied = ?4")
      .Bind(1, book)
      .Bind(2, sn)
      .Bind(3, fingerprint)
      .Bind(4, Now())
      .Run();
}

}  // namespace qs::server
