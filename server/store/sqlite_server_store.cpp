// The server's SQLite store: schema, the connection per thread and the
// statements behind each operation.
#include "server/store/sqlite_server_store.h"

#include <atomic>
#include <ctime>
#include <set>
#include <unordered_map>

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
  created INTEGER NOT NULL,
  node_count INTEGER NOT NULL DEFAULT 0,
  bytes INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS nodes(
  book TEXT NOT NULL REFERENCES books(guid),
  guid TEXT NOT NULL,
  parent TEXT NOT NULL DEFAULT '',
  position INTEGER NOT NULL DEFAULT 0,
  type INTEGER NOT NULL DEFAULT 1,
  title TEXT NOT NULL DEFAULT '',
  url TEXT NOT NULL DEFAULT '',
  has_content INTEGER NOT NULL DEFAULT 0,
  content_bytes INTEGER NOT NULL DEFAULT 0,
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
-- Every walk has its index: children by parent (tree walks, deletes),
-- sessions by user (a new password) and by expiry (the sweep), books by
-- owner.
CREATE INDEX IF NOT EXISTS nodes_by_parent ON nodes(book, parent);
CREATE INDEX IF NOT EXISTS sessions_by_user ON sessions(user_id);
CREATE INDEX IF NOT EXISTS sessions_by_expiry ON sessions(expires);
CREATE INDEX IF NOT EXISTS books_by_owner ON books(owner);
)sql";

// Each book's node count and stored bytes follow its nodes and attachments
// through triggers, so every way a row goes (a subtree deleted in one
// statement, a book or user removed) keeps them right; a user's usage is
// then a sum over at most their few books, not over their nodes.
constexpr char kUsageTriggers[] = R"sql(
CREATE TRIGGER IF NOT EXISTS node_added AFTER INSERT ON nodes BEGIN
  UPDATE books SET node_count = node_count + 1, bytes = bytes + NEW.content_bytes WHERE guid = NEW.book;
END;
CREATE TRIGGER IF NOT EXISTS node_removed AFTER DELETE ON nodes BEGIN
  UPDATE books SET node_count = node_count - 1, bytes = bytes - OLD.content_bytes WHERE guid = OLD.book;
END;
CREATE TRIGGER IF NOT EXISTS node_content_changed AFTER UPDATE OF content_bytes ON nodes BEGIN
  UPDATE books SET bytes = bytes - OLD.content_bytes + NEW.content_bytes WHERE guid = NEW.book;
END;
CREATE TRIGGER IF NOT EXISTS attachment_added AFTER INSERT ON attachments BEGIN
  UPDATE books SET bytes = bytes + NEW.size * NEW.has_data WHERE guid = NEW.book;
END;
CREATE TRIGGER IF NOT EXISTS attachment_removed AFTER DELETE ON attachments BEGIN
  UPDATE books SET bytes = bytes - OLD.size * OLD.has_data WHERE guid = OLD.book;
END;
CREATE TRIGGER IF NOT EXISTS attachment_data_changed AFTER UPDATE OF size, has_data ON attachments BEGIN
  UPDATE books SET bytes = bytes - OLD.size * OLD.has_data + NEW.size * NEW.has_data WHERE guid = NEW.book;
END;
)sql";

// A store file from before the counters: the columns are added and the
// counts taken from the rows. Articles stored then count 0 bytes until
// their next upload (their sizes were not recorded).
constexpr char kAddUsageCounters[] = R"sql(
ALTER TABLE books ADD COLUMN node_count INTEGER NOT NULL DEFAULT 0;
ALTER TABLE books ADD COLUMN bytes INTEGER NOT NULL DEFAULT 0;
ALTER TABLE nodes ADD COLUMN content_bytes INTEGER NOT NULL DEFAULT 0;
UPDATE books SET
  node_count = (SELECT COUNT(*) FROM nodes WHERE nodes.book = books.guid),
  bytes = (SELECT COALESCE(SUM(size * has_data), 0) FROM attachments WHERE attachments.book = books.guid);
)sql";

// Failed logins, one row per failure and key (see CountLoginFailure).
constexpr char kLoginFailures[] = R"sql(
CREATE TABLE IF NOT EXISTS login_failures(
  id INTEGER PRIMARY KEY,
  key TEXT NOT NULL,
  at INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS login_failures_by_key ON login_failures(key, at);
CREATE INDEX IF NOT EXISTS login_failures_by_time ON login_failures(at);
)sql";

// Nodes whose search index update may not have happened (see
// QSSearchPending). Not tied to the books: a mark outliving its book makes
// the index drop the node's page, which is what a removed book needs.
constexpr char kSearchPending[] = R"sql(
CREATE TABLE IF NOT EXISTS search_pending(
  book TEXT NOT NULL,
  node TEXT NOT NULL,
  changed INTEGER NOT NULL,
  mark INTEGER NOT NULL,
  PRIMARY KEY(book, node));
)sql";

// Each book counts its changes (title, nodes, attachments), so the pages
// made from its tree can be kept until the next one.
constexpr char kChangeCounter[] = R"sql(
ALTER TABLE books ADD COLUMN changes INTEGER NOT NULL DEFAULT 0;
CREATE TRIGGER IF NOT EXISTS book_node_added AFTER INSERT ON nodes BEGIN
  UPDATE books SET changes = changes + 1 WHERE guid = NEW.book;
END;
CREATE TRIGGER IF NOT EXISTS book_node_changed AFTER UPDATE ON nodes BEGIN
  UPDATE books SET changes = changes + 1 WHERE guid = NEW.book;
END;
CREATE TRIGGER IF NOT EXISTS book_node_removed AFTER DELETE ON nodes BEGIN
  UPDATE books SET changes = changes + 1 WHERE guid = OLD.book;
END;
CREATE TRIGGER IF NOT EXISTS book_attachment_added AFTER INSERT ON attachments BEGIN
  UPDATE books SET changes = changes + 1 WHERE guid = NEW.book;
END;
CREATE TRIGGER IF NOT EXISTS book_attachment_changed AFTER UPDATE ON attachments BEGIN
  UPDATE books SET changes = changes + 1 WHERE guid = NEW.book;
END;
CREATE TRIGGER IF NOT EXISTS book_attachment_removed AFTER DELETE ON attachments BEGIN
  UPDATE books SET changes = changes + 1 WHERE guid = OLD.book;
END;
CREATE TRIGGER IF NOT EXISTS book_retitled AFTER UPDATE OF title ON books BEGIN
  UPDATE books SET changes = changes + 1 WHERE guid = NEW.guid;
END;
)sql";

// Who may read what: each account's role, each book's visibility (the
// books there before stay public), the readers an owner names and the
// share links, by the digest of their token.
constexpr char kReading[] = R"sql(
ALTER TABLE users ADD COLUMN role INTEGER NOT NULL DEFAULT 0;
ALTER TABLE books ADD COLUMN visibility INTEGER NOT NULL DEFAULT 0;
CREATE TABLE book_readers(
  book TEXT NOT NULL REFERENCES books(guid),
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  PRIMARY KEY(book, user_id));
CREATE INDEX book_readers_by_user ON book_readers(user_id);
CREATE TABLE share_links(
  id INTEGER PRIMARY KEY,
  book TEXT NOT NULL REFERENCES books(guid),
  token_digest TEXT NOT NULL UNIQUE,
  created INTEGER NOT NULL,
  expires INTEGER NOT NULL);
CREATE INDEX share_links_by_book ON share_links(book);
)sql";

// The schema version this program writes: 1 the records with their usage
// counters (also reached from a file made before versions were recorded,
// whose tables are then already there), 2 the failed logins, 3 the search
// index's follow-up, 4 the books' change counters, 5 readers, visibility
// and share links, 6 applied entries kept by the digest of what they
// held (HashAppliedEntries).
constexpr int64_t kSchemaVersion = 6;

constexpr char kBookColumns[] = "guid, owner, title, node_count, bytes, changes, visibility";

// Set on every connection: WAL itself is a property of the file.
constexpr char kConnectionSetup[] = "PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;";

using sqlite::CQSDatabase;
using sqlite::CQSStatement;
using sqlite::CQSTransaction;


int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

QSNodeRecord NodeFromRow(const CQSStatement& s) {
  QSNodeRecord n;
  n.guid = s.Text(0);
  n.parent = s.Text(1);
  n.position = s.Int(2);
  n.type = s.Int(3);
  n.title = s.Text(4);
  n.url = s.Text(5);
  n.has_content = s.Int(6) != 0;
  n.content_bytes = s.Int(7);
  return n;
}

QSBookRecord BookFromRow(const CQSStatement& s) {
  return QSBookRecord{s.Text(0), s.Int(1), s.Text(2), s.Int(3), s.Int(4), s.Int(5), static_cast<QSVisibility>(s.Int(6))};
}

QSAttachmentRecord AttachmentFromRow(const CQSStatement& s) {
  QSAttachmentRecord a;
  a.id = s.Int(0);
  a.name = s.Text(1);
  a.has_data = s.Int(2) != 0;
  a.size = s.Int(3);
  return a;
}

}  // namespace

CSqliteServerStore::CSqliteServerStore()
    : connections_([this](Connection& c) {
        // The same few statements serve every request: each connection
        // keeps them compiled.
        c.db.KeepStatements();
        if (!path_.empty() && c.db.Open(path_, true)) c.db.Exec(kConnectionSetup);
      }) {}

CSqliteServerStore::~CSqliteServerStore() = default;

bool CSqliteServerStore::Open(const std::string& data_dir, std::string* error) {
  path_ = data_dir + "/qsweb.db";
  CQSDatabase& db = Db();
  if (!db.IsOpen() || !db.Exec("PRAGMA journal_mode=WAL;")) {
    *error = "cannot open the store " + path_ + ": " + db.LastError();
    return false;
  }
  return Migrate(error);
}

bool CSqliteServerStore::Migrate(std::string* error) {
  int64_t version = 0;
  bool ok = Atomically([&] {
    CQSDatabase& db = Db();
    if (!db.Exec("CREATE TABLE IF NOT EXISTS schema_version(version INTEGER NOT NULL);")) return false;
    {
      CQSStatement s(db, "SELECT COALESCE(MAX(version), 0) FROM schema_version");
      if (!s.Row()) return false;
      version = s.Int(0);
    }
    if (version > kSchemaVersion) return false;
    if (version < 1 && !(db.Exec(kSchema) && AddUsageCounters() && db.Exec(kUsageTriggers))) return false;
    if (version < 2 && !db.Exec(kLoginFailures)) return false;
    if (version < 3 && !db.Exec(kSearchPending)) return false;
    if (version < 4 && !db.Exec(kChangeCounter)) return false;
    if (version < 5 && !db.Exec(kReading)) return false;
    if (version < 6 && !HashAppliedEntries()) return false;
    return version == kSchemaVersion ||
           (db.Exec("DELETE FROM schema_version;") &&
            CQSStatement(db, "INSERT INTO schema_version(version) VALUES(?1)").Bind(1, kSchemaVersion).Run());
  });
  if (ok) return true;
  *error = "cannot open the store " + path_ + ": " +
           (version > kSchemaVersion ? "its schema version " + std::to_string(version) + " is newer than this program's"
                                     : Db().LastError());
  return false;
}

bool CSqliteServerStore::HashAppliedEntries() {
  // Records made before kept the whole entry text; a re-send of such an
  // entry must still be known, so each is replaced by its digest.
  std::vector<std::pair<int64_t, std::string>> rows;
  {
    CQSStatement s(Db(), "SELECT rowid, fingerprint FROM applied_entries");
    while (s.Row()) rows.emplace_back(s.Int(0), s.Text(1));
    if (!s.Succeeded()) return false;
  }
  for (const auto& [rowid, text] : rows) {
    if (!CQSStatement(Db(), "UPDATE applied_entries SET fingerprint = ?2 WHERE rowid = ?1")
             .Bind(1, rowid)
             .Bind(2, AppliedEntryFingerprint(text))
             .Run())
      return false;
  }
  return true;
}

bool CSqliteServerStore::AddUsageCounters() {
  {
    CQSStatement probe(Db(), "SELECT 1 FROM pragma_table_info('books') WHERE name = 'node_count'");
    if (probe.Row()) return true;
    if (!probe.Succeeded()) return false;
  }
  return Db().Exec(kAddUsageCounters);
}

CSqliteServerStore::Connection& CSqliteServerStore::Conn() { return connections_.Get(); }

bool CSqliteServerStore::Atomically(const std::function<bool()>& work) {
  Connection& c = Conn();
  if (c.depth > 0) return work();
  CQSTransaction t(c.db);
  if (!t.Began()) return false;
  struct Depth {
    int& d;
    explicit Depth(int& depth) : d(depth) { ++d; }
    ~Depth() { --d; }
  };
  bool ok;
  {
    Depth in(c.depth);
    ok = work();
  }
  return ok && t.Commit();
}

std::string CSqliteServerStore::TakeFailure() {
  Connection& c = Conn();
  if (c.db.Failures() == c.failures_taken) return {};
  c.failures_taken = c.db.Failures();
  return c.db.LastFailure();
}

IServerStore::AddUserResult CSqliteServerStore::AddUser(const std::string& name, const std::string& password_hash,
                                                        QSUserRole role) {
  if (!IsValidUserName(name)) return AddUserResult::kInvalidName;
  if (FindUser(name)) return AddUserResult::kExists;
  bool ok = CQSStatement(Db(), "INSERT INTO users(name, password_hash, created, role) VALUES(?1, ?2, ?3, ?4)")
                .Bind(1, name)
                .Bind(2, password_hash)
                .Bind(3, Now())
                .Bind(4, static_cast<int64_t>(role))
                .Run();
  return ok ? AddUserResult::kAdded : AddUserResult::kFailed;
}

bool CSqliteServerStore::SetUserPasswordHash(const std::string& name, const std::string& password_hash) {
  return Atomically([&] {
    auto user = FindUser(name);
    return user &&
           CQSStatement(Db(), "UPDATE users SET password_hash = ?2 WHERE id = ?1")
               .Bind(1, user->id)
               .Bind(2, password_hash)
               .Run() &&
           CQSStatement(Db(), "DELETE FROM sessions WHERE user_id = ?1").Bind(1, user->id).Run();
  });
}

std::optional<QSUserRecord> CSqliteServerStore::FindUser(const std::string& name) {
  CQSStatement s(Db(), "SELECT id, name, password_hash, role FROM users WHERE name = ?1");
  s.Bind(1, name);
  if (!s.Row()) return std::nullopt;
  return QSUserRecord{s.Int(0), s.Text(1), s.Text(2), static_cast<QSUserRole>(s.Int(3))};
}

std::optional<QSUserRecord> CSqliteServerStore::FindUserById(int64_t user_id) {
  CQSStatement s(Db(), "SELECT id, name, password_hash, role FROM users WHERE id = ?1");
  s.Bind(1, user_id);
  if (!s.Row()) return std::nullopt;
  return QSUserRecord{s.Int(0), s.Text(1), s.Text(2), static_cast<QSUserRole>(s.Int(3))};
}

namespace {

// Users with their books' counters summed, through books_by_owner.
constexpr char kUserUsage[] =
    "SELECT u.id, u.name, COUNT(b.guid), COALESCE(SUM(b.node_count), 0), COALESCE(SUM(b.bytes), 0) "
    "FROM users u LEFT JOIN books b ON b.owner = u.id ";

QSUserUsage UserUsageFromRow(const CQSStatement& s) {
  return QSUserUsage{s.Int(0), s.Text(1), QSUsage{s.Int(2), s.Int(3), s.Int(4)}};
}

}  // namespace

std::optional<QSUserUsage> CSqliteServerStore::FindUserUsage(int64_t user_id) {
  CQSStatement s(Db(), (std::string(kUserUsage) + "WHERE u.id = ?1 GROUP BY u.id").c_str());
  s.Bind(1, user_id);
  if (!s.Row()) return std::nullopt;
  return UserUsageFromRow(s);
}

std::vector<QSUserUsage> CSqliteServerStore::ListUsers() {
  std::vector<QSUserUsage> users;
  CQSStatement s(Db(), (std::string(kUserUsage) + "GROUP BY u.id ORDER BY u.name").c_str());
  while (s.Row()) users.push_back(UserUsageFromRow(s));
  return users;
}

bool CSqliteServerStore::RemoveUser(const std::string& name, std::vector<std::string>* books) {
  return Atomically([&] {
    books->clear();
    auto user = FindUser(name);
    if (!user) return false;
    {
      CQSStatement s(Db(), "SELECT guid FROM books WHERE owner = ?1 ORDER BY guid");
      s.Bind(1, user->id);
      while (s.Row()) books->push_back(s.Text(0));
      if (!s.Succeeded()) return false;
    }
    for (const auto& book : *books) {
      if (!DeleteBookRecords(book)) return false;
    }
    // The sessions go with the user (ON DELETE CASCADE).
    return CQSStatement(Db(), "DELETE FROM users WHERE id = ?1").Bind(1, user->id).Run();
  });
}

bool CSqliteServerStore::AddSession(const std::string& token_digest, int64_t user_id, int64_t expires) {
  return CQSStatement(Db(), "INSERT INTO sessions(token_digest, user_id, expires) VALUES(?1, ?2, ?3)")
      .Bind(1, token_digest)
      .Bind(2, user_id)
      .Bind(3, expires)
      .Run();
}

std::optional<int64_t> CSqliteServerStore::FindSessionUser(const std::string& token_digest, int64_t now) {
  CQSStatement s(Db(), "SELECT user_id FROM sessions WHERE token_digest = ?1 AND expires > ?2");
  s.Bind(1, token_digest).Bind(2, now);
  if (!s.Row()) return std::nullopt;
  return s.Int(0);
}

bool CSqliteServerStore::DeleteSession(const std::string& token_digest) {
  return CQSStatement(Db(), "DELETE FROM sessions WHERE token_digest = ?1").Bind(1, token_digest).Run();
}

bool CSqliteServerStore::DeleteExpiredSessions(int64_t now) {
  return CQSStatement(Db(), "DELETE FROM sessions WHERE expires <= ?1").Bind(1, now).Run();
}

std::optional<QSBookRecord> CSqliteServerStore::FindBook(const std::string& guid) {
  CQSStatement s(Db(), (std::string("SELECT ") + kBookColumns + " FROM books WHERE guid = ?1").c_str());
  s.Bind(1, guid);
  if (!s.Row()) return std::nullopt;
  return BookFromRow(s);
}

std::optional<QSBookRecord> CSqliteServerStore::ClaimBook(const std::string& guid, int64_t owner,
                                                          QSVisibility visibility) {
  if (!CQSStatement(Db(),
                    "INSERT INTO books(guid, owner, created, visibility) VALUES(?1, ?2, ?3, ?4) "
                    "ON CONFLICT(guid) DO NOTHING")
           .Bind(1, guid)
           .Bind(2, owner)
           .Bind(3, Now())
           .Bind(4, static_cast<int64_t>(visibility))
           .Run())
    return std::nullopt;
  return FindBook(guid);
}

bool CSqliteServerStore::SetBookTitle(const std::string& guid, const std::string& title) {
  return CQSStatement(Db(), "UPDATE books SET title = ?2 WHERE guid = ?1").Bind(1, guid).Bind(2, title).Run();
}

bool CSqliteServerStore::SetBookVisibility(const std::string& guid, QSVisibility visibility) {
  CQSStatement s(Db(), "UPDATE books SET visibility = ?2 WHERE guid = ?1");
  return s.Bind(1, guid).Bind(2, static_cast<int64_t>(visibility)).Run() && Db().Changes() == 1;
}

std::vector<QSBookRecord> CSqliteServerStore::ListBooks() {
  std::vector<QSBookRecord> books;
  CQSStatement s(Db(), (std::string("SELECT ") + kBookColumns + " FROM books ORDER BY title, guid").c_str());
  while (s.Row()) books.push_back(BookFromRow(s));
  return books;
}

bool CSqliteServerStore::DeleteBookRecords(const std::string& guid) {
  // Children first: the foreign keys name the book.
  for (const char* sql : {"DELETE FROM applied_entries WHERE book = ?1", "DELETE FROM attachments WHERE book = ?1",
                          "DELETE FROM nodes WHERE book = ?1", "DELETE FROM book_readers WHERE book = ?1",
                          "DELETE FROM share_links WHERE book = ?1", "DELETE FROM books WHERE guid = ?1"}) {
    if (!CQSStatement(Db(), sql).Bind(1, guid).Run()) return false;
  }
  return true;
}

bool CSqliteServerStore::RemoveBook(const std::string& guid) {
  return Atomically([&] { return FindBook(guid) && DeleteBookRecords(guid); });
}

bool CSqliteServerStore::AddBookReader(const std::string& book, int64_t user_id) {
  return CQSStatement(Db(), "INSERT INTO book_readers(book, user_id) VALUES(?1, ?2) ON CONFLICT DO NOTHING")
      .Bind(1, book)
      .Bind(2, user_id)
      .Run();
}

bool CSqliteServerStore::RemoveBookReader(const std::string& book, int64_t user_id) {
  CQSStatement s(Db(), "DELETE FROM book_readers WHERE book = ?1 AND user_id = ?2");
  return s.Bind(1, book).Bind(2, user_id).Run() && Db().Changes() == 1;
}

std::vector<std::string> CSqliteServerStore::ListBookReaders(const std::string& book) {
  std::vector<std::string> names;
  CQSStatement s(Db(),
                 "SELECT u.name FROM book_readers r JOIN users u ON u.id = r.user_id WHERE r.book = ?1 ORDER BY u.name");
  s.Bind(1, book);
  while (s.Row()) names.push_back(s.Text(0));
  return names;
}

bool CSqliteServerStore::IsBookReader(const std::string& book, int64_t user_id) {
  CQSStatement s(Db(), "SELECT 1 FROM book_readers WHERE book = ?1 AND user_id = ?2");
  s.Bind(1, book).Bind(2, user_id);
  return s.Row();
}

std::optional<int64_t> CSqliteServerStore::AddShareLink(const std::string& book, const std::string& token_digest,
                                                        int64_t created, int64_t expires) {
  CQSStatement s(Db(),
                 "INSERT INTO share_links(book, token_digest, created, expires) VALUES(?1, ?2, ?3, ?4) RETURNING id");
  s.Bind(1, book).Bind(2, token_digest).Bind(3, created).Bind(4, expires);
  if (!s.Row()) return std::nullopt;
  int64_t id = s.Int(0);
  // RETURNING hands the row over before the statement is done.
  while (s.Row()) {
  }
  if (!s.Succeeded()) return std::nullopt;
  return id;
}

std::vector<QSShareLink> CSqliteServerStore::ListShareLinks(const std::string& book) {
  std::vector<QSShareLink> links;
  CQSStatement s(Db(), "SELECT id, created, expires FROM share_links WHERE book = ?1 ORDER BY id");
  s.Bind(1, book);
  while (s.Row()) links.push_back(QSShareLink{s.Int(0), s.Int(1), s.Int(2)});
  return links;
}

bool CSqliteServerStore::DeleteShareLink(const std::string& book, int64_t id) {
  CQSStatement s(Db(), "DELETE FROM share_links WHERE book = ?1 AND id = ?2");
  return s.Bind(1, book).Bind(2, id).Run() && Db().Changes() == 1;
}

std::optional<std::string> CSqliteServerStore::FindShareLinkBook(const std::string& token_digest, int64_t now) {
  CQSStatement s(Db(), "SELECT book FROM share_links WHERE token_digest = ?1 AND (expires = 0 OR expires > ?2)");
  s.Bind(1, token_digest).Bind(2, now);
  if (!s.Row()) return std::nullopt;
  return s.Text(0);
}

bool CSqliteServerStore::PutNode(const std::string& book, const QSNodeRecord& n) {
  // The content flag belongs to the content uploads and survives a change
  // of the node's place or title.
  return CQSStatement(Db(),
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

std::optional<QSNodeRecord> CSqliteServerStore::FindNode(const std::string& book, const std::string& guid) {
  CQSStatement s(Db(),
                     "SELECT guid, parent, position, type, title, url, has_content, content_bytes FROM nodes "
                     "WHERE book = ?1 AND guid = ?2");
  s.Bind(1, book).Bind(2, guid);
  if (!s.Row()) return std::nullopt;
  return NodeFromRow(s);
}

bool CSqliteServerStore::DeleteNodeTree(const std::string& book, const std::string& guid, std::vector<std::string>* removed) {
  // SQLite walks the recursive query breadth first with a queue, not a
  // call stack, each step one lookup in nodes_by_parent; UNION visits a
  // node once even when parents form a loop.
  static constexpr char kTree[] =
      "WITH RECURSIVE tree(g) AS (SELECT guid FROM nodes WHERE book = ?1 AND guid = ?2 "
      "UNION SELECT n.guid FROM nodes n JOIN tree ON n.book = ?1 AND n.parent = tree.g) ";
  return Atomically([&] {
    removed->clear();
    CQSStatement s(Db(), (std::string(kTree) + "SELECT g FROM tree").c_str());
    s.Bind(1, book).Bind(2, guid);
    while (s.Row()) removed->push_back(s.Text(0));
    return s.Succeeded() &&
           CQSStatement(Db(), (std::string(kTree) + "DELETE FROM nodes WHERE book = ?1 AND guid IN tree").c_str())
               .Bind(1, book)
               .Bind(2, guid)
               .Run();
  });
}

bool CSqliteServerStore::SetNodeContent(const std::string& book, const std::string& guid, bool has_content,
                                        int64_t bytes) {
  return CQSStatement(Db(), "UPDATE nodes SET has_content = ?3, content_bytes = ?4 WHERE book = ?1 AND guid = ?2")
      .Bind(1, book)
      .Bind(2, guid)
      .Bind(3, has_content ? 1 : 0)
      .Bind(4, has_content ? bytes : 0)
      .Run();
}

std::vector<QSNodeRecord> CSqliteServerStore::ListNodes(const std::string& book) {
  std::vector<QSNodeRecord> nodes;
  CQSStatement s(Db(),
                     "SELECT guid, parent, position, type, title, url, has_content, content_bytes FROM nodes "
                     "WHERE book = ?1 ORDER BY parent, position, title, guid");
  s.Bind(1, book);
  while (s.Row()) nodes.push_back(NodeFromRow(s));
  return nodes;
}

int64_t CSqliteServerStore::PlacedTreeDepth(const std::string& book, const std::string& node,
                                            const std::string& parent, int64_t cap) {
  // Up: the known ancestors `parent` would give the node. A parent the
  // store does not know puts its children at the top.
  std::set<std::string> seen{node};
  int64_t level = 1;
  CQSStatement up(Db(), "SELECT parent FROM nodes WHERE book = ?1 AND guid = ?2");
  for (std::string at = parent; !at.empty() && seen.insert(at).second && level <= cap;) {
    up.Reset();
    up.Bind(1, book).Bind(2, at);
    if (!up.Row()) break;
    ++level;
    at = up.Text(0);
  }
  // Down: the subtree level by level, each child found through
  // nodes_by_parent.
  CQSStatement down(Db(), "SELECT guid FROM nodes WHERE book = ?1 AND parent = ?2");
  std::vector<std::string> frontier{node};
  while (level <= cap) {
    std::vector<std::string> next;
    for (const auto& g : frontier) {
      down.Reset();
      down.Bind(1, book).Bind(2, g);
      while (down.Row()) {
        std::string child = down.Text(0);
        if (seen.insert(child).second) next.push_back(std::move(child));
      }
    }
    if (next.empty()) break;
    ++level;
    frontier = std::move(next);
  }
  return level > cap ? cap + 1 : level;
}

bool CSqliteServerStore::PutAttachment(const std::string& book, int64_t id, const std::string& name) {
  return CQSStatement(Db(),
                          "INSERT INTO attachments(book, id, name) VALUES(?1, ?2, ?3) "
                          "ON CONFLICT(book, id) DO UPDATE SET name = ?3")
      .Bind(1, book)
      .Bind(2, id)
      .Bind(3, name)
      .Run();
}

bool CSqliteServerStore::SetAttachmentData(const std::string& book, int64_t id, int64_t size) {
  return CQSStatement(Db(), "UPDATE attachments SET has_data = 1, size = ?3 WHERE book = ?1 AND id = ?2")
      .Bind(1, book)
      .Bind(2, id)
      .Bind(3, size)
      .Run();
}

bool CSqliteServerStore::DeleteAttachment(const std::string& book, int64_t id) {
  return CQSStatement(Db(), "DELETE FROM attachments WHERE book = ?1 AND id = ?2").Bind(1, book).Bind(2, id).Run();
}

std::optional<QSAttachmentRecord> CSqliteServerStore::FindAttachment(const std::string& book, int64_t id) {
  CQSStatement s(Db(), "SELECT id, name, has_data, size FROM attachments WHERE book = ?1 AND id = ?2");
  s.Bind(1, book).Bind(2, id);
  if (!s.Row()) return std::nullopt;
  return AttachmentFromRow(s);
}

std::vector<QSAttachmentRecord> CSqliteServerStore::ListAttachments(const std::string& book) {
  std::vector<QSAttachmentRecord> list;
  CQSStatement s(Db(), "SELECT id, name, has_data, size FROM attachments WHERE book = ?1 ORDER BY name, id");
  s.Bind(1, book);
  while (s.Row()) list.push_back(AttachmentFromRow(s));
  return list;
}

bool CSqliteServerStore::ReadBookTree(const std::string& guid, QSBookRecord* book, std::vector<QSNodeRecord>* nodes,
                                      std::vector<QSAttachmentRecord>* attachments) {
  // One read transaction: the book, its nodes and attachments as of one
  // moment, without holding up a writer.
  CQSTransaction read(Db(), CQSTransaction::Kind::kRead);
  auto record = FindBook(guid);
  if (!record) return false;
  *book = std::move(*record);
  *nodes = ListNodes(guid);
  *attachments = ListAttachments(guid);
  return true;
}

std::optional<std::string> CSqliteServerStore::FindAppliedEntry(const std::string& book, const std::string& sn) {
  CQSStatement s(Db(), "SELECT fingerprint FROM applied_entries WHERE book = ?1 AND sn = ?2");
  s.Bind(1, book).Bind(2, sn);
  if (!s.Row()) return std::nullopt;
  return s.Text(0);
}

bool CSqliteServerStore::RecordAppliedEntry(const std::string& book, const std::string& sn, const std::string& fingerprint) {
  return CQSStatement(Db(),
                          "INSERT INTO applied_entries(book, sn, fingerprint, applied) VALUES(?1, ?2, ?3, ?4) "
                          "ON CONFLICT(book, sn) DO UPDATE SET fingerprint = ?3, applied = ?4")
      .Bind(1, book)
      .Bind(2, sn)
      .Bind(3, fingerprint)
      .Bind(4, Now())
      .Run();
}

bool CSqliteServerStore::MarkSearchPending(const std::string& book, const std::string& node, int64_t changed,
                                           int64_t mark) {
  return CQSStatement(Db(),
                      "INSERT INTO search_pending(book, node, changed, mark) VALUES(?1, ?2, ?3, ?4) "
                      "ON CONFLICT(book, node) DO UPDATE SET mark = CASE WHEN ?3 = 0 AND changed > 0 THEN mark ELSE ?4 END, "
                      "changed = MAX(changed, ?3)")
      .Bind(1, book)
      .Bind(2, node)
      .Bind(3, changed)
      .Bind(4, mark)
      .Run();
}

bool CSqliteServerStore::ClearSearchPending(const std::string& book, const std::string& node, int64_t mark) {
  return CQSStatement(Db(), "DELETE FROM search_pending WHERE book = ?1 AND node = ?2 AND mark = ?3")
      .Bind(1, book)
      .Bind(2, node)
      .Bind(3, mark)
      .Run();
}

std::vector<QSSearchPending> CSqliteServerStore::ListSearchPending(const std::string& book, int limit) {
  std::vector<QSSearchPending> pending;
  CQSStatement s(Db(),
                 "SELECT book, node, changed, mark FROM search_pending WHERE ?1 = '' OR book = ?1 "
                 "ORDER BY book, node LIMIT ?2");
  s.Bind(1, book).Bind(2, limit);
  while (s.Row()) pending.push_back({s.Text(0), s.Text(1), s.Int(2), s.Int(3)});
  return pending;
}

bool CSqliteServerStore::CountLoginFailure(const std::vector<QSLoginKey>& keys, int64_t since, int64_t now) {
  // The write transaction takes SQLite's single writer lock first, so the
  // counts and the new failures are one step for every connection.
  bool allowed = false;
  bool ok = Atomically([&] {
    // Old failures go first, everyone's at once, so names never seen
    // again do not pile up.
    if (!CQSStatement(Db(), "DELETE FROM login_failures WHERE at <= ?1").Bind(1, since).Run()) return false;
    for (const auto& k : keys) {
      CQSStatement n(Db(), "SELECT COUNT(*) FROM login_failures WHERE key = ?1");
      n.Bind(1, k.key);
      if (!n.Row()) return false;
      if (n.Int(0) >= k.limit) return true;
    }
    for (const auto& k : keys) {
      if (!CQSStatement(Db(), "INSERT INTO login_failures(key, at) VALUES(?1, ?2)").Bind(1, k.key).Bind(2, now).Run())
        return false;
    }
    allowed = true;
    return true;
  });
  return ok && allowed;
}

bool CSqliteServerStore::TakeBackLoginFailure(const std::string& clear, const std::vector<std::string>& keys) {
  return Atomically([&] {
    if (!CQSStatement(Db(), "DELETE FROM login_failures WHERE key = ?1").Bind(1, clear).Run()) return false;
    for (const auto& key : keys) {
      if (!CQSStatement(Db(),
                        "DELETE FROM login_failures WHERE id = "
                        "(SELECT id FROM login_failures WHERE key = ?1 ORDER BY at DESC, id DESC LIMIT 1)")
               .Bind(1, key)
               .Run())
        return false;
    }
    return true;
  });
}

}  // namespace qs::server
