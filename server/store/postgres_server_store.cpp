// The PostgreSQL store: statements behind each operation, the writer lock
// and the failed-login counts. Text is ordered as bytes (COLLATE "C"), as
// the embedded store orders it, whatever the database's locale.
#include "server/store/postgres_server_store.h"

#include <ctime>
#include <set>

#include "server/store/postgres_schema.h"

namespace qs::server {
namespace {

using pg::CParam;
using pg::CResult;

int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

constexpr char kBookColumns[] = "guid, owner, title, node_count, bytes, changes, visibility";

std::optional<QSUserRecord> UserFromResult(const CResult& r) {
  if (r.Rows() != 1) return std::nullopt;
  return QSUserRecord{r.Int(0, 0), r.Text(0, 1), r.Text(0, 2), static_cast<QSUserRole>(r.Int(0, 3))};
}

constexpr char kNodeColumns[] = "guid, parent, position, type, title, url, has_content, content_bytes";

QSNodeRecord NodeFromRow(const CResult& r, int row) {
  QSNodeRecord n;
  n.guid = r.Text(row, 0);
  n.parent = r.Text(row, 1);
  n.position = r.Int(row, 2);
  n.type = r.Int(row, 3);
  n.title = r.Text(row, 4);
  n.url = r.Text(row, 5);
  n.has_content = r.Int(row, 6) != 0;
  n.content_bytes = r.Int(row, 7);
  return n;
}

QSBookRecord BookFromRow(const CResult& r, int row) {
  return QSBookRecord{r.Text(row, 0), r.Int(row, 1), r.Text(row, 2), r.Int(row, 3), r.Int(row, 4), r.Int(row, 5),
                      static_cast<QSVisibility>(r.Int(row, 6))};
}

QSAttachmentRecord AttachmentFromRow(const CResult& r, int row) {
  QSAttachmentRecord a;
  a.id = r.Int(row, 0);
  a.name = r.Text(row, 1);
  a.has_data = r.Int(row, 2) != 0;
  a.size = r.Int(row, 3);
  return a;
}

// Users with their books' counters summed, through books_by_owner.
constexpr char kUserUsage[] =
    "SELECT u.id, u.name, COUNT(b.guid), COALESCE(SUM(b.node_count), 0), COALESCE(SUM(b.bytes), 0) "
    "FROM users u LEFT JOIN books b ON b.owner = u.id ";

QSUserUsage UserUsageFromRow(const CResult& r, int row) {
  return QSUserUsage{r.Int(row, 0), r.Text(row, 1), QSUsage{r.Int(row, 2), r.Int(row, 3), r.Int(row, 4)}};
}

// Keeps a connection's transaction depth for nested calls.
struct Depth {
  int& d;
  explicit Depth(int& depth) : d(depth) { ++d; }
  ~Depth() { --d; }
};

}  // namespace

bool CPostgresServerStore::Open(const std::string& conninfo, std::string* error) {
  connections_ = std::make_unique<pg::CThreadConnections>(conninfo);
  pg::CConnection probe;
  std::string reason;
  if (!probe.Open(conninfo, &reason)) {
    *error = "cannot reach the database: " + reason;
    return false;
  }
  if (!pg::ApplyPostgresMigrations(probe, &reason)) {
    *error = "cannot bring the database's schema up to date: " + reason;
    return false;
  }
  return true;
}

bool CPostgresServerStore::Locked(int64_t lock, const std::function<bool()>& work) {
  pg::CConnection& c = Conn();
  if (c.depth > 0) return work();
  if (!c.Run("BEGIN")) return false;
  bool ok;
  {
    Depth in(c.depth);
    // Held to the transaction's end: the statements inside see every
    // change committed by writers that held it before.
    ok = c.Run("SELECT pg_advisory_xact_lock($1)", {lock}) && work();
  }
  if (ok && !c.InFailedTransaction() && c.Run("COMMIT")) return true;
  c.Run("ROLLBACK");
  return false;
}

bool CPostgresServerStore::Atomically(const std::function<bool()>& work) { return Locked(pg::kWriterLock, work); }

std::string CPostgresServerStore::TakeFailure() {
  pg::CConnection& c = Conn();
  if (c.Failures() == c.failures_taken) return {};
  c.failures_taken = c.Failures();
  return c.LastFailure();
}

IServerStore::AddUserResult CPostgresServerStore::AddUser(const std::string& name, const std::string& password_hash,
                                                          QSUserRole role) {
  if (!IsValidUserName(name)) return AddUserResult::kInvalidName;
  CResult r = Conn().Query(
      "INSERT INTO users(name, password_hash, created, role) VALUES($1, $2, $3::bigint, $4::bigint) "
      "ON CONFLICT(name) DO NOTHING RETURNING id",
      {name, password_hash, Now(), static_cast<int64_t>(role)});
  if (!r.Ok()) return AddUserResult::kFailed;
  return r.Rows() == 1 ? AddUserResult::kAdded : AddUserResult::kExists;
}

bool CPostgresServerStore::SetUserPasswordHash(const std::string& name, const std::string& password_hash) {
  return Atomically([&] {
    auto user = FindUser(name);
    return user && Conn().Run("UPDATE users SET password_hash = $2 WHERE id = $1::bigint", {user->id, password_hash}) &&
           Conn().Run("DELETE FROM sessions WHERE user_id = $1::bigint", {user->id});
  });
}

std::optional<QSUserRecord> CPostgresServerStore::FindUser(const std::string& name) {
  return UserFromResult(Conn().Query("SELECT id, name, password_hash, role FROM users WHERE name = $1", {name}));
}

std::optional<QSUserRecord> CPostgresServerStore::FindUserById(int64_t user_id) {
  return UserFromResult(
      Conn().Query("SELECT id, name, password_hash, role FROM users WHERE id = $1::bigint", {user_id}));
}

std::optional<QSUserUsage> CPostgresServerStore::FindUserUsage(int64_t user_id) {
  CResult r = Conn().Query((std::string(kUserUsage) + "WHERE u.id = $1::bigint GROUP BY u.id").c_str(), {user_id});
  if (r.Rows() != 1) return std::nullopt;
  return UserUsageFromRow(r, 0);
}

std::vector<QSUserUsage> CPostgresServerStore::ListUsers() {
  std::vector<QSUserUsage> users;
  CResult r = Conn().Query((std::string(kUserUsage) + "GROUP BY u.id ORDER BY u.name COLLATE \"C\"").c_str());
  for (int i = 0; i < r.Rows(); ++i) users.push_back(UserUsageFromRow(r, i));
  return users;
}

bool CPostgresServerStore::RemoveUser(const std::string& name, std::vector<std::string>* books) {
  return Atomically([&] {
    books->clear();
    auto user = FindUser(name);
    if (!user) return false;
    CResult r = Conn().Query("SELECT guid FROM books WHERE owner = $1::bigint ORDER BY guid COLLATE \"C\"", {user->id});
    if (!r.Ok()) return false;
    for (int i = 0; i < r.Rows(); ++i) books->push_back(r.Text(i, 0));
    for (const auto& book : *books) {
      if (!DeleteBookRecords(book)) return false;
    }
    // The sessions go with the user (ON DELETE CASCADE).
    return Conn().Run("DELETE FROM users WHERE id = $1::bigint", {user->id});
  });
}

bool CPostgresServerStore::AddSession(const std::string& token_digest, int64_t user_id, int64_t expires) {
  return Conn().Run("INSERT INTO sessions(token_digest, user_id, expires) VALUES($1, $2::bigint, $3::bigint)",
                    {token_digest, user_id, expires});
}

std::optional<int64_t> CPostgresServerStore::FindSessionUser(const std::string& token_digest, int64_t now) {
  CResult r =
      Conn().Query("SELECT user_id FROM sessions WHERE token_digest = $1 AND expires > $2::bigint", {token_digest, now});
  if (r.Rows() != 1) return std::nullopt;
  return r.Int(0, 0);
}

bool CPostgresServerStore::DeleteSession(const std::string& token_digest) {
  return Conn().Run("DELETE FROM sessions WHERE token_digest = $1", {token_digest});
}

bool CPostgresServerStore::DeleteExpiredSessions(int64_t now) {
  return Conn().Run("DELETE FROM sessions WHERE expires <= $1::bigint", {now});
}

std::optional<QSBookRecord> CPostgresServerStore::FindBook(const std::string& guid) {
  CResult r = Conn().Query((std::string("SELECT ") + kBookColumns + " FROM books WHERE guid = $1").c_str(), {guid});
  if (r.Rows() != 1) return std::nullopt;
  return BookFromRow(r, 0);
}

std::optional<QSBookRecord> CPostgresServerStore::ClaimBook(const std::string& guid, int64_t owner,
                                                            QSVisibility visibility) {
  if (!Conn().Run("INSERT INTO books(guid, owner, created, visibility) VALUES($1, $2::bigint, $3::bigint, $4::bigint) "
                  "ON CONFLICT(guid) DO NOTHING",
                  {guid, owner, Now(), static_cast<int64_t>(visibility)}))
    return std::nullopt;
  return FindBook(guid);
}

bool CPostgresServerStore::SetBookTitle(const std::string& guid, const std::string& title) {
  return Conn().Run("UPDATE books SET title = $2 WHERE guid = $1", {guid, title});
}

bool CPostgresServerStore::SetBookVisibility(const std::string& guid, QSVisibility visibility) {
  return Conn()
             .Query("UPDATE books SET visibility = $2::bigint WHERE guid = $1 RETURNING 1",
                    {guid, static_cast<int64_t>(visibility)})
             .Rows() == 1;
}

std::vector<QSBookRecord> CPostgresServerStore::ListBooks() {
  std::vector<QSBookRecord> books;
  CResult r = Conn().Query((std::string("SELECT ") + kBookColumns +
                            " FROM books ORDER BY title COLLATE \"C\", guid COLLATE \"C\"")
                               .c_str());
  for (int i = 0; i < r.Rows(); ++i) books.push_back(BookFromRow(r, i));
  return books;
}

bool CPostgresServerStore::DeleteBookRecords(const std::string& guid) {
  // Children first: the foreign keys name the book.
  for (const char* sql : {"DELETE FROM applied_entries WHERE book = $1", "DELETE FROM attachments WHERE book = $1",
                          "DELETE FROM nodes WHERE book = $1", "DELETE FROM book_readers WHERE book = $1",
                          "DELETE FROM share_links WHERE book = $1", "DELETE FROM books WHERE guid = $1"}) {
    if (!Conn().Run(sql, {guid})) return false;
  }
  return true;
}

bool CPostgresServerStore::RemoveBook(const std::string& guid) {
  return Atomically([&] { return FindBook(guid) && DeleteBookRecords(guid); });
}

bool CPostgresServerStore::AddBookReader(const std::string& book, int64_t user_id) {
  return Conn().Run("INSERT INTO book_readers(book, user_id) VALUES($1, $2::bigint) ON CONFLICT DO NOTHING",
                    {book, user_id});
}

bool CPostgresServerStore::RemoveBookReader(const std::string& book, int64_t user_id) {
  return Conn()
             .Query("DELETE FROM book_readers WHERE book = $1 AND user_id = $2::bigint RETURNING 1", {book, user_id})
             .Rows() == 1;
}

std::vector<std::string> CPostgresServerStore::ListBookReaders(const std::string& book) {
  std::vector<std::string> names;
  CResult r = Conn().Query(
      "SELECT u.name FROM book_readers r JOIN users u ON u.id = r.user_id WHERE r.book = $1 "
      "ORDER BY u.name COLLATE \"C\"",
      {book});
  for (int i = 0; i < r.Rows(); ++i) names.push_back(r.Text(i, 0));
  return names;
}

bool CPostgresServerStore::IsBookReader(const std::string& book, int64_t user_id) {
  return Conn().Query("SELECT 1 FROM book_readers WHERE book = $1 AND user_id = $2::bigint", {book, user_id}).Rows() ==
         1;
}

std::optional<int64_t> CPostgresServerStore::AddShareLink(const std::string& book, const std::string& token_digest,
                                                          int64_t created, int64_t expires) {
  CResult r = Conn().Query(
      "INSERT INTO share_links(book, token_digest, created, expires) VALUES($1, $2, $3::bigint, $4::bigint) "
      "RETURNING id",
      {book, token_digest, created, expires});
  if (r.Rows() != 1) return std::nullopt;
  return r.Int(0, 0);
}

std::vector<QSShareLink> CPostgresServerStore::ListShareLinks(const std::string& book) {
  std::vector<QSShareLink> links;
  CResult r = Conn().Query("SELECT id, created, expires FROM share_links WHERE book = $1 ORDER BY id", {book});
  for (int i = 0; i < r.Rows(); ++i) links.push_back(QSShareLink{r.Int(i, 0), r.Int(i, 1), r.Int(i, 2)});
  return links;
}

bool CPostgresServerStore::DeleteShareLink(const std::string& book, int64_t id) {
  return Conn().Query("DELETE FROM share_links WHERE book = $1 AND id = $2::bigint RETURNING 1", {book, id}).Rows() == 1;
}

std::optional<std::string> CPostgresServerStore::FindShareLinkBook(const std::string& token_digest, int64_t now) {
  CResult r = Conn().Query(
      "SELECT book FROM share_links WHERE token_digest = $1 AND (expires = 0 OR expires > $2::bigint)",
      {token_digest, now});
  if (r.Rows() != 1) return std::nullopt;
  return r.Text(0, 0);
}

bool CPostgresServerStore::PutNode(const std::string& book, const QSNodeRecord& n) {
  // The content flag belongs to the content uploads and survives a change
  // of the node's place or title.
  return Conn().Run(
      "INSERT INTO nodes(book, guid, parent, position, type, title, url) "
      "VALUES($1, $2, $3, $4::bigint, $5::bigint, $6, $7) "
      "ON CONFLICT(book, guid) DO UPDATE SET parent = EXCLUDED.parent, position = EXCLUDED.position, "
      "type = EXCLUDED.type, title = EXCLUDED.title, url = EXCLUDED.url",
      {book, n.guid, n.parent, n.position, n.type, n.title, n.url});
}

std::optional<QSNodeRecord> CPostgresServerStore::FindNode(const std::string& book, const std::string& guid) {
  CResult r = Conn().Query((std::string("SELECT ") + kNodeColumns + " FROM nodes WHERE book = $1 AND guid = $2").c_str(),
                           {book, guid});
  if (r.Rows() != 1) return std::nullopt;
  return NodeFromRow(r, 0);
}

bool CPostgresServerStore::DeleteNodeTree(const std::string& book, const std::string& guid,
                                          std::vector<std::string>* removed) {
  // UNION visits a node once even when parents form a loop; the deleted
  // rows name themselves.
  removed->clear();
  CResult r = Conn().Query(
      "WITH RECURSIVE tree(g) AS (SELECT guid FROM nodes WHERE book = $1 AND guid = $2 "
      "UNION SELECT n.guid FROM nodes n JOIN tree ON n.book = $1 AND n.parent = tree.g) "
      "DELETE FROM nodes WHERE book = $1 AND guid IN (SELECT g FROM tree) RETURNING guid",
      {book, guid});
  if (!r.Ok()) return false;
  for (int i = 0; i < r.Rows(); ++i) removed->push_back(r.Text(i, 0));
  return true;
}

bool CPostgresServerStore::SetNodeContent(const std::string& book, const std::string& guid, bool has_content,
                                          int64_t bytes) {
  return Conn().Run(
      "UPDATE nodes SET has_content = $3::integer, content_bytes = $4::bigint WHERE book = $1 AND guid = $2",
      {book, guid, has_content ? 1 : 0, has_content ? bytes : int64_t{0}});
}

std::vector<QSNodeRecord> CPostgresServerStore::ListNodes(const std::string& book) {
  std::vector<QSNodeRecord> nodes;
  CResult r = Conn().Query((std::string("SELECT ") + kNodeColumns +
                            " FROM nodes WHERE book = $1 "
                            "ORDER BY parent COLLATE \"C\", position, title COLLATE \"C\", guid COLLATE \"C\"")
                               .c_str(),
                           {book});
  for (int i = 0; i < r.Rows(); ++i) nodes.push_back(NodeFromRow(r, i));
  return nodes;
}

int64_t CPostgresServerStore::PlacedTreeDepth(const std::string& book, const std::string& node,
                                              const std::string& parent, int64_t cap) {
  // Up: the known ancestors `parent` would give the node. A parent the
  // store does not know puts its children at the top.
  std::set<std::string> seen{node};
  int64_t level = 1;
  for (std::string at = parent; !at.empty() && seen.insert(at).second && level <= cap;) {
    CResult up = Conn().Query("SELECT parent FROM nodes WHERE book = $1 AND guid = $2", {book, at});
    if (up.Rows() != 1) break;
    ++level;
    at = up.Text(0, 0);
  }
  // Down: the subtree a level at a time, one statement per level.
  std::vector<std::string> frontier{node};
  while (level <= cap) {
    std::string list = "{";
    for (size_t i = 0; i < frontier.size(); ++i) {
      // An array literal's elements are quoted, their quotes and
      // backslashes escaped; it travels as one bound parameter.
      if (i) list += ',';
      list += '"';
      for (char c : frontier[i]) {
        if (c == '"' || c == '\\') list += '\\';
        list += c;
      }
      list += '"';
    }
    list += '}';
    CResult down = Conn().Query("SELECT guid FROM nodes WHERE book = $1 AND parent = ANY($2::text[])", {book, list});
    std::vector<std::string> next;
    for (int i = 0; i < down.Rows(); ++i) {
      std::string child = down.Text(i, 0);
      if (seen.insert(child).second) next.push_back(std::move(child));
    }
    if (next.empty()) break;
    ++level;
    frontier = std::move(next);
  }
  return level > cap ? cap + 1 : level;
}

bool CPostgresServerStore::PutAttachment(const std::string& book, int64_t id, const std::string& name) {
  return Conn().Run(
      "INSERT INTO attachments(book, id, name) VALUES($1, $2::bigint, $3) "
      "ON CONFLICT(book, id) DO UPDATE SET name = EXCLUDED.name",
      {book, id, name});
}

bool CPostgresServerStore::SetAttachmentData(const std::string& book, int64_t id, int64_t size) {
  return Conn().Run("UPDATE attachments SET has_data = 1, size = $3::bigint WHERE book = $1 AND id = $2::bigint",
                    {book, id, size});
}

bool CPostgresServerStore::DeleteAttachment(const std::string& book, int64_t id) {
  return Conn().Run("DELETE FROM attachments WHERE book = $1 AND id = $2::bigint", {book, id});
}

std::optional<QSAttachmentRecord> CPostgresServerStore::FindAttachment(const std::string& book, int64_t id) {
  CResult r =
      Conn().Query("SELECT id, name, has_data, size FROM attachments WHERE book = $1 AND id = $2::bigint", {book, id});
  if (r.Rows() != 1) return std::nullopt;
  return AttachmentFromRow(r, 0);
}

std::vector<QSAttachmentRecord> CPostgresServerStore::ListAttachments(const std::string& book) {
  std::vector<QSAttachmentRecord> list;
  CResult r = Conn().Query(
      "SELECT id, name, has_data, size FROM attachments WHERE book = $1 ORDER BY name COLLATE \"C\", id", {book});
  for (int i = 0; i < r.Rows(); ++i) list.push_back(AttachmentFromRow(r, i));
  return list;
}

bool CPostgresServerStore::ReadBookTree(const std::string& guid, QSBookRecord* book, std::vector<QSNodeRecord>* nodes,
                                        std::vector<QSAttachmentRecord>* attachments) {
  // One snapshot for the three reads, taking no lock a writer waits for.
  pg::CConnection& c = Conn();
  if (c.depth > 0 || !c.Run("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY")) return false;
  bool found;
  {
    Depth in(c.depth);
    auto record = FindBook(guid);
    found = record.has_value();
    if (found) {
      *book = std::move(*record);
      *nodes = ListNodes(guid);
      *attachments = ListAttachments(guid);
    }
  }
  c.Run("COMMIT");
  return found;
}

std::optional<std::string> CPostgresServerStore::FindAppliedEntry(const std::string& book, const std::string& sn) {
  CResult r = Conn().Query("SELECT fingerprint FROM applied_entries WHERE book = $1 AND sn = $2", {book, sn});
  if (r.Rows() != 1) return std::nullopt;
  return r.Text(0, 0);
}

bool CPostgresServerStore::RecordAppliedEntry(const std::string& book, const std::string& sn,
                                              const std::string& fingerprint) {
  return Conn().Run(
      "INSERT INTO applied_entries(book, sn, fingerprint, applied) VALUES($1, $2, $3, $4::bigint) "
      "ON CONFLICT(book, sn) DO UPDATE SET fingerprint = EXCLUDED.fingerprint, applied = EXCLUDED.applied",
      {book, sn, fingerprint, Now()});
}

bool CPostgresServerStore::MarkSearchPending(const std::string& book, const std::string& node, int64_t changed,
                                             int64_t mark) {
  return Conn().Run(
      "INSERT INTO search_pending(book, node, changed, mark) VALUES($1, $2, $3::bigint, $4::bigint) "
      "ON CONFLICT(book, node) DO UPDATE SET "
      "mark = CASE WHEN EXCLUDED.changed = 0 AND search_pending.changed > 0 THEN search_pending.mark "
      "ELSE EXCLUDED.mark END, changed = GREATEST(search_pending.changed, EXCLUDED.changed)",
      {book, node, changed, mark});
}

bool CPostgresServerStore::ClearSearchPending(const std::string& book, const std::string& node, int64_t mark) {
  return Conn().Run("DELETE FROM search_pending WHERE book = $1 AND node = $2 AND mark = $3::bigint",
                    {book, node, mark});
}

std::vector<QSSearchPending> CPostgresServerStore::ListSearchPending(const std::string& book, int limit) {
  std::vector<QSSearchPending> pending;
  CResult r = Conn().Query(
      "SELECT book, node, changed, mark FROM search_pending WHERE $1 = '' OR book = $1 "
      "ORDER BY book COLLATE \"C\", node COLLATE \"C\" LIMIT $2::bigint",
      {book, static_cast<int64_t>(limit)});
  for (int i = 0; i < r.Rows(); ++i) pending.push_back({r.Text(i, 0), r.Text(i, 1), r.Int(i, 2), r.Int(i, 3)});
  return pending;
}

bool CPostgresServerStore::CountLoginFailure(const std::vector<QSLoginKey>& keys, int64_t since, int64_t now) {
  bool allowed = false;
  bool ok = Locked(pg::kLoginLock, [&] {
    pg::CConnection& c = Conn();
    // Old failures go first, everyone's at once, so names never seen
    // again do not pile up.
    if (!c.Run("DELETE FROM login_failures WHERE at <= $1::bigint", {since})) return false;
    for (const auto& k : keys) {
      CResult n = c.Query("SELECT COUNT(*) FROM login_failures WHERE key = $1", {k.key});
      if (!n.Ok()) return false;
      if (n.Int(0, 0) >= k.limit) return true;
    }
    for (const auto& k : keys) {
      if (!c.Run("INSERT INTO login_failures(key, at) VALUES($1, $2::bigint)", {k.key, now})) return false;
    }
    allowed = true;
    return true;
  });
  return ok && allowed;
}

bool CPostgresServerStore::TakeBackLoginFailure(const std::string& clear, const std::vector<std::string>& keys) {
  return Locked(pg::kLoginLock, [&] {
    pg::CConnection& c = Conn();
    if (!c.Run("DELETE FROM login_failures WHERE key = $1", {clear})) return false;
    for (const auto& key : keys) {
      if (!c.Run("DELETE FROM login_failures WHERE id = "
                 "(SELECT id FROM login_failures WHERE key = $1 ORDER BY at DESC, id DESC LIMIT 1)",
                 {key}))
        return false;
    }
    return true;
  });
}

}  // namespace qs::server
