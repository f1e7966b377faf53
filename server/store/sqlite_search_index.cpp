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

constexpr char kSnippet[] = R"sql(
SELECT snippet(page_text, 1, char(2), char(3), '…', 24) FROM page_text WHERE page_text MATCH ?1 AND rowid = ?2
)sql";

}  // namespace

std::string QuotedFtsQuery(const std::string& typed, QSWordMatch match) {
  std::string query;
  for (const auto& word : TypedWords(typed)) {
    if (!query.empty()) query += ' ';
    query += '"';
    for (char c : word) {
      if (c == '"') query += '"';
      query += c;
    }
    query += match == QSWordMatch::kPrefix ? "\" *" : "\"";
  }
  return query;
}

bool CSqliteSearchIndex::Open(const std::string& data_dir, std::string* error) {
  std::string path = data_dir + "/search.db";
  std::lock_guard<std::mutex> lock(mutex_);
  if (!db_.Open(path, true) || !db_.Exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;") || !db_.Exec(kSchema)) {
    *error = "cannot open the search index " + path + ": " + db_.LastError();
    return false;
  }
  return true;
}

bool CSqliteSearchIndex::PutPage(const std::string& book, const std::string& node, const std::string& title,
                                 const std::string& text, int64_t changed) {
  using sqlite::CQSStatement;
  std::lock_guard<std::mutex> lock(mutex_);
  sqlite::CQSTransaction t(db_);
  if (!t.Began()) return false;
  CQSStatement find(db_, "SELECT id FROM pages WHERE book = ?1 AND node = ?2");
  find.Bind(1, book).Bind(2, node);
  int64_t id = 0;
  if (find.Row()) {
    id = find.Int(0);
    if (!CQSStatement(db_, "UPDATE pages SET title = ?2, changed = ?3 WHERE id = ?1")
             .Bind(1, id)
             .Bind(2, title)
             .Bind(3, changed)
             .Run() ||
        !CQSStatement(db_, "DELETE FROM page_text WHERE rowid = ?1").Bind(1, id).Run())
      return false;
  } else {
    if (!CQSStatement(db_, "INSERT INTO pages(book, node, title, changed) VALUES(?1, ?2, ?3, ?4)")
             .Bind(1, book)
             .Bind(2, node)
             .Bind(3, title)
             .Bind(4, changed)
             .Run())
      return false;
    id = db_.LastInsertRowId();
  }
  return CQSStatement(db_, "INSERT INTO page_text(rowid, title, body) VALUES(?1, ?2, ?3)")
             .Bind(1, id)
             .Bind(2, SeparateCjkCharacters(title))
             .Bind(3, SeparateCjkCharacters(text))
             .Run() &&
         t.Commit();
}

bool CSqliteSearchIndex::SetTitle(const std::string& book, const std::string& node, const std::string& title) {
  using sqlite::CQSStatement;
  std::lock_guard<std::mutex> lock(mutex_);
  sqlite::CQSTransaction t(db_);
  if (!t.Began()) return false;
  CQSStatement find(db_, "SELECT id, title FROM pages WHERE book = ?1 AND node = ?2");
  find.Bind(1, book).Bind(2, node);
  if (!find.Row()) return true;
  if (find.Text(1) == title) return true;
  int64_t id = find.Int(0);
  return CQSStatement(db_, "UPDATE pages SET title = ?2 WHERE id = ?1").Bind(1, id).Bind(2, title).Run() &&
         CQSStatement(db_, "UPDATE page_text SET title = ?2 WHERE rowid = ?1")
             .Bind(1, id)
             .Bind(2, SeparateCjkCharacters(title))
             .Run() &&
         t.Commit();
}

bool CSqliteSearchIndex::RemovePages(const std::string& book, const std::vector<std::string>& nodes) {
  using sqlite::CQSStatement;
  if (nodes.empty()) return true;
  std::lock_guard<std::mutex> lock(mutex_);
  sqlite::CQSTransaction t(db_);
  if (!t.Began()) return false;
  for (const auto& node : nodes) {
    CQSStatement find(db_, "SELECT id FROM pages WHERE book = ?1 AND node = ?2");
    find.Bind(1, book).Bind(2, node);
    if (!find.Row()) continue;
    int64_t id = find.Int(0);
    if (!CQSStatement(db_, "DELETE FROM page_text WHERE rowid = ?1").Bind(1, id).Run() ||
        !CQSStatement(db_, "DELETE FROM pages WHERE id = ?1").Bind(1, id).Run())
      return false;
  }
  return t.Commit();
}

bool CSqliteSearchIndex::RemoveBook(const std::string& book) {
  using sqlite::CQSStatement;
  std::lock_guard<std::mutex> lock(mutex_);
  sqlite::CQSTransaction t(db_);
  if (!t.Began()) return false;
  if (!CQSStatement(db_, "DELETE FROM page_text WHERE rowid IN (SELECT id FROM pages WHERE book = ?1)").Bind(1, book).Run() ||
      !CQSStatement(db_, "DELETE FROM pages WHERE book = ?1").Bind(1, book).Run())
    return false;
  return t.Commit();
}

QSSearchResults CSqliteSearchIndex::Search(const std::string& book, const std::string& query, int offset, int limit) {
  QSSearchResults results;
  std::string fts = QuotedFtsQuery(query, QSWordMatch::kPrefix);
  if (fts.empty()) return results;
  std::string title_words = "{title} : (" + QuotedFtsQuery(query) + ")";
  std::string title_starts = "{title} : (" + fts + ")";
  std::lock_guard<std::mutex> lock(mutex_);
  sqlite::CQSStatement count(db_, kMatchCount);
  count.Bind(1, fts).Bind(2, book);
  if (count.Row()) results.total = count.Int(0);
  if (results.total == 0) return results;
  std::vector<int64_t> ids;
  sqlite::CQSStatement ranked(db_, kRankedPages);
  ranked.Bind(1, fts).Bind(2, book).Bind(3, limit).Bind(4, title_words).Bind(5, title_starts).Bind(6, offset);
  auto& hits = results.hits;
  while (ranked.Row()) {
    ids.push_back(ranked.Int(0));
    hits.push_back({ranked.Text(1), ranked.Text(2), ranked.Text(3), ""});
  }
  sqlite::CQSStatement snippet(db_, kSnippet);
  for (size_t i = 0; i < ids.size(); ++i) {
    snippet.Reset();
    snippet.Bind(1, fts).Bind(2, ids[i]);
    if (snippet.Row()) hits[i].snippet = WithoutZeroWidthSpaces(snippet.Text(0));
  }
  return results;
}

std::vector<QSPageChange> CSqliteSearchIndex::RecentChanges(const std::string& book, int limit) {
  std::vector<QSPageChange> changes;
  std::lock_guard<std::mutex> lock(mutex_);
  sqlite::CQSStatement s(db_,
                         "SELECT node, title, changed FROM pages WHERE book = ?1 "
                         "ORDER BY changed DESC, id DESC LIMIT ?2");
  s.Bind(1, book).Bind(2, limit);
  while (s.Row()) changes.push_back({s.Text(0), s.Text(1), s.Int(2)});
  return changes;
}

}  // namespace qs::server
