// The SQLite search index: schema, the CJK separation and the statements.
#include "server/store/sqlite_search_index.h"

#include <cstdint>

#include "server/store/search_words.h"

namespace qs::server {
namespace {

constexpr char kSchema[] = R"sql(
CREATE TABLE IF NOT EXISTS pages(
  id INTEGER PRIMARY KEY,
  book TEXT NOT NULL,
  node TEXT NOT NULL,
  title TEXT NOT NULL,
  changed INTEGER NOT NULL,
  UNIQUE(book, node));
CREATE INDEX IF NOT EXISTS pages_by_change ON pages(book, changed);
-- Row ids are those of pages.
CREATE VIRTUAL TABLE IF NOT EXISTS page_text USING fts5(
  title, body, tokenize = 'unicode61 remove_diacritics 2');
-- Each page's excerpt (TextExcerpt), which its snippets are made from.
CREATE VIRTUAL TABLE IF NOT EXISTS page_excerpt USING fts5(
  body, tokenize = 'unicode61 remove_diacritics 2');
)sql";

// Pages whose title holds the words as written first (?4: the words
// limited to the title), then those whose title holds them as beginnings
// (?5), then the rest; each group best first, the title counting five times
// the text. Both title groups are read once, before the sort. Snippets are
// made apart for the pages shown alone: in one statement SQLite would make
// a snippet for every matching page before sorting, which costs most of a
// query on common words.
constexpr char kRankedPages[] = R"sql(
SELECT page_text.rowid, p.book, p.node, p.title
FROM page_text JOIN pages p ON p.id = page_text.rowid
WHERE page_text MATCH ?1 AND (?2 = '' OR p.book = ?2)
ORDER BY page_text.rowid IN (SELECT rowid FROM page_text WHERE page_text MATCH ?4) DESC,
         page_text.rowid IN (SELECT rowid FROM page_text WHERE page_text MATCH ?5) DESC,
         bm25(page_text, 5.0, 1.0)
LIMIT ?3 OFFSET ?6
)sql";

constexpr char kMatchCount[] = R"sql(
SELECT count(*) FROM page_text JOIN pages p ON p.id = page_text.rowid
WHERE page_text MATCH ?1 AND (?2 = '' OR p.book = ?2)
)sql";

// A snippet reads the text it is made from, so it is made from the page's
// excerpt: its cost is bounded whatever the page's size. ?1 holds the words
// joined by OR, so any of them found there is marked.
constexpr char kSnippet[] = R"sql(
SELECT snippet(page_excerpt, 0, char(2), char(3), '…', 24) FROM page_excerpt WHERE page_excerpt MATCH ?1 AND rowid = ?2
)sql";

// None of the words in the excerpt: the page's first words.
constexpr char kExcerpt[] = "SELECT body FROM page_excerpt WHERE rowid = ?1";

// Each typed word quoted as an FTS5 phrase (quotes doubled), as a prefix
// when `match` says so, joined by `separator`.
std::string JoinedFtsQuery(const std::string& typed, const char* separator, QSWordMatch match) {
  std::string query;
  for (const auto& word : TypedWords(typed)) {
    if (!query.empty()) query += separator;
    query += '"';
    for (char c : word) {
      if (c == '"') query += '"';
      query += c;
    }
    query += match == QSWordMatch::kPrefix ? "\" *" : "\"";
  }
  return query;
}

constexpr char kConnectionSetup[] = "PRAGMA synchronous=NORMAL;";

}  // namespace

std::string QuotedFtsQuery(const std::string& typed, QSWordMatch match) { return JoinedFtsQuery(typed, " ", match); }

CSqliteSearchIndex::CSqliteSearchIndex()
    : connections_([this](sqlite::CQSDatabase& db) {
        db.KeepStatements();
        if (!path_.empty() && db.Open(path_, true)) db.Exec(kConnectionSetup);
      }) {}

sqlite::CQSDatabase& CSqliteSearchIndex::Db() { return connections_.Get(); }

bool CSqliteSearchIndex::Open(const std::string& data_dir, std::string* error) {
  path_ = data_dir + "/search.db";
  sqlite::CQSDatabase& db = Db();
  if (!db.IsOpen() || !db.Exec("PRAGMA journal_mode=WAL;") || !db.Exec(kSchema)) {
    *error = "cannot open the search index " + path_ + ": " + db.LastError();
    return false;
  }
  return true;
}

bool CSqliteSearchIndex::Batch(const std::function<bool()>& work) {
  // The updates' own transactions become savepoints of this one.
  sqlite::CQSTransaction t(Db());
  return t.Began() && work() && t.Commit();
}

bool CSqliteSearchIndex::PutPage(const std::string& book, const std::string& node, const std::string& title,
                                 const std::string& text, int64_t changed) {
  using sqlite::CQSStatement;
  sqlite::CQSDatabase& db = Db();
  sqlite::CQSTransaction t(db);
  if (!t.Began()) return false;
  CQSStatement find(db, "SELECT id FROM pages WHERE book = ?1 AND node = ?2");
  find.Bind(1, book).Bind(2, node);
  int64_t id = 0;
  if (find.Row()) {
    id = find.Int(0);
    if (!CQSStatement(db, "UPDATE pages SET title = ?2, changed = ?3 WHERE id = ?1")
             .Bind(1, id)
             .Bind(2, title)
             .Bind(3, changed)
             .Run() ||
        !CQSStatement(db, "DELETE FROM page_text WHERE rowid = ?1").Bind(1, id).Run() ||
        !CQSStatement(db, "DELETE FROM page_excerpt WHERE rowid = ?1").Bind(1, id).Run())
      return false;
  } else {
    if (!CQSStatement(db, "INSERT INTO pages(book, node, title, changed) VALUES(?1, ?2, ?3, ?4)")
             .Bind(1, book)
             .Bind(2, node)
             .Bind(3, title)
             .Bind(4, changed)
             .Run())
      return false;
    id = db.LastInsertRowId();
  }
  const std::string body = SeparateCjkCharacters(text);
  return CQSStatement(db, "INSERT INTO page_text(rowid, title, body) VALUES(?1, ?2, ?3)")
             .Bind(1, id)
             .Bind(2, SeparateCjkCharacters(title))
             .Bind(3, body)
             .Run() &&
         CQSStatement(db, "INSERT INTO page_excerpt(rowid, body) VALUES(?1, ?2)")
             .Bind(1, id)
             .Bind(2, TextExcerpt(body))
             .Run() &&
         t.Commit();
}

bool CSqliteSearchIndex::SetTitle(const std::string& book, const std::string& node, const std::string& title) {
  using sqlite::CQSStatement;
  sqlite::CQSDatabase& db = Db();
  sqlite::CQSTransaction t(db);
  if (!t.Began()) return false;
  CQSStatement find(db, "SELECT id, title FROM pages WHERE book = ?1 AND node = ?2");
  find.Bind(1, book).Bind(2, node);
  // A failed look-up is no page: the caller must hear of it.
  if (!find.Row()) return find.Succeeded();
  if (find.Text(1) == title) return true;
  int64_t id = find.Int(0);
  return CQSStatement(db, "UPDATE pages SET title = ?2 WHERE id = ?1").Bind(1, id).Bind(2, title).Run() &&
         CQSStatement(db, "UPDATE page_text SET title = ?2 WHERE rowid = ?1")
             .Bind(1, id)
             .Bind(2, SeparateCjkCharacters(title))
             .Run() &&
         t.Commit();
}

bool CSqliteSearchIndex::RemovePages(const std::string& book, const std::vector<std::string>& nodes) {
  using sqlite::CQSStatement;
  if (nodes.empty()) return true;
  sqlite::CQSDatabase& db = Db();
  sqlite::CQSTransaction t(db);
  if (!t.Began()) return false;
  for (const auto& node : nodes) {
    CQSStatement find(db, "SELECT id FROM pages WHERE book = ?1 AND node = ?2");
    find.Bind(1, book).Bind(2, node);
    if (!find.Row()) {
      if (!find.Succeeded()) return false;
      continue;
    }
    int64_t id = find.Int(0);
    if (!CQSStatement(db, "DELETE FROM page_text WHERE rowid = ?1").Bind(1, id).Run() ||
        !CQSStatement(db, "DELETE FROM page_excerpt WHERE rowid = ?1").Bind(1, id).Run() ||
        !CQSStatement(db, "DELETE FROM pages WHERE id = ?1").Bind(1, id).Run())
      return false;
  }
  return t.Commit();
}

bool CSqliteSearchIndex::RemoveBook(const std::string& book) {
  using sqlite::CQSStatement;
  sqlite::CQSDatabase& db = Db();
  sqlite::CQSTransaction t(db);
  if (!t.Began()) return false;
  if (!CQSStatement(db, "DELETE FROM page_text WHERE rowid IN (SELECT id FROM pages WHERE book = ?1)").Bind(1, book).Run() ||
      !CQSStatement(db, "DELETE FROM page_excerpt WHERE rowid IN (SELECT id FROM pages WHERE book = ?1)")
           .Bind(1, book)
           .Run() ||
      !CQSStatement(db, "DELETE FROM pages WHERE book = ?1").Bind(1, book).Run())
    return false;
  return t.Commit();
}

QSSearchResults CSqliteSearchIndex::Search(const std::string& book, const std::string& query, int offset, int limit) {
  QSSearchResults results;
  std::string fts = QuotedFtsQuery(query, QSWordMatch::kPrefix);
  if (fts.empty()) return results;
  std::string title_words = "{title} : (" + QuotedFtsQuery(query) + ")";
  std::string title_starts = "{title} : (" + fts + ")";
  sqlite::CQSDatabase& db = Db();
  // The count, the ranking and the snippets see one state of the index.
  sqlite::CQSTransaction read(db, sqlite::CQSTransaction::Kind::kRead);
  sqlite::CQSStatement count(db, kMatchCount);
  count.Bind(1, fts).Bind(2, book);
  if (count.Row()) results.total = count.Int(0);
  if (results.total == 0) return results;
  std::vector<int64_t> ids;
  sqlite::CQSStatement ranked(db, kRankedPages);
  ranked.Bind(1, fts).Bind(2, book).Bind(3, limit).Bind(4, title_words).Bind(5, title_starts).Bind(6, offset);
  auto& hits = results.hits;
  while (ranked.Row()) {
    ids.push_back(ranked.Int(0));
    hits.push_back({ranked.Text(1), ranked.Text(2), ranked.Text(3), ""});
  }
  // Any of the words, for the snippet.
  const std::string any = JoinedFtsQuery(query, " OR ", QSWordMatch::kPrefix);
  for (size_t i = 0; i < ids.size(); ++i) {
    sqlite::CQSStatement snippet(db, kSnippet);
    snippet.Bind(1, any).Bind(2, ids[i]);
    if (snippet.Row()) {
      hits[i].snippet = WithoutZeroWidthSpaces(snippet.Text(0));
      continue;
    }
    sqlite::CQSStatement excerpt(db, kExcerpt);
    excerpt.Bind(1, ids[i]);
    if (excerpt.Row()) hits[i].snippet = WithoutZeroWidthSpaces(LeadingWords(excerpt.Text(0), 24));
  }
  return results;
}

std::vector<QSPageChange> CSqliteSearchIndex::RecentChanges(const std::string& book, int limit) {
  std::vector<QSPageChange> changes;
  sqlite::CQSStatement s(Db(),
                         "SELECT node, title, changed FROM pages WHERE book = ?1 "
                         "ORDER BY changed DESC, id DESC LIMIT ?2");
  s.Bind(1, book).Bind(2, limit);
  while (s.Row()) changes.push_back({s.Text(0), s.Text(1), s.Int(2)});
  return changes;
}

}  // namespace qs::server
