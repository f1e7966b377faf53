// The SQLite search index: schema, the CJK separation and the statements.
#include "server/store/sqlite_search_index.h"

#include <cstdint>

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

// The best pages first, the title counting five times the text. Snippets
// are made apart for these pages alone: in one statement SQLite would make
// a snippet for every matching page before sorting, which costs most of a
// query on common words.
constexpr char kRankedPages[] = R"sql(
SELECT page_text.rowid, p.book, p.node, p.title
FROM page_text JOIN pages p ON p.id = page_text.rowid
WHERE page_text MATCH ?1 AND (?2 = '' OR p.book = ?2)
ORDER BY bm25(page_text, 5.0, 1.0) LIMIT ?3
)sql";

constexpr char kSnippet[] = R"sql(
SELECT snippet(page_text, 1, char(2), char(3), '…', 24) FROM page_text WHERE page_text MATCH ?1 AND rowid = ?2
)sql";

constexpr char kZeroWidthSpace[] = "\xE2\x80\x8B";

// Reads the UTF-8 character at `at`, moving past it; a stray byte reads as
// itself.
uint32_t NextCodePoint(const std::string& s, size_t* at) {
  unsigned char c = static_cast<unsigned char>(s[*at]);
  int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
  if (*at + extra >= s.size() + (extra ? 0 : 1)) extra = 0;
  uint32_t cp = extra == 0 ? c : c & (0x3F >> extra);
  for (int i = 1; i <= extra; ++i) cp = (cp << 6) | (static_cast<unsigned char>(s[*at + i]) & 0x3F);
  *at += 1 + extra;
  return cp;
}

// Scripts written without spaces between words (and Hangul, whose words
// carry their endings): ideographs, kana, Hangul syllables.
bool IsCjk(uint32_t cp) {
  return (cp >= 0x3040 && cp <= 0x30FF) || (cp >= 0x3400 && cp <= 0x4DBF) || (cp >= 0x4E00 && cp <= 0x9FFF) ||
         (cp >= 0xAC00 && cp <= 0xD7AF) || (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0xFF66 && cp <= 0xFF9F) ||
         (cp >= 0x20000 && cp <= 0x3FFFF);
}

std::string WithoutZeroWidthSpaces(std::string s) {
  for (size_t at = s.find(kZeroWidthSpace); at != std::string::npos; at = s.find(kZeroWidthSpace, at)) s.erase(at, 3);
  return s;
}

}  // namespace

std::string SeparateCjkCharacters(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 2);
  bool previous_cjk = false;
  size_t at = 0;
  while (at < text.size()) {
    size_t start = at;
    bool cjk = IsCjk(NextCodePoint(text, &at));
    if (start > 0 && (cjk || previous_cjk)) out += kZeroWidthSpace;
    out.append(text, start, at - start);
    previous_cjk = cjk;
  }
  return out;
}

std::string QuotedFtsQuery(const std::string& typed) {
  std::string query;
  size_t at = 0;
  while (at < typed.size()) {
    while (at < typed.size() && (typed[at] == ' ' || typed[at] == '\t' || typed[at] == '\n' || typed[at] == '\r')) ++at;
    size_t end = at;
    while (end < typed.size() && !(typed[end] == ' ' || typed[end] == '\t' || typed[end] == '\n' || typed[end] == '\r'))
      ++end;
    if (end == at) break;
    std::string word = SeparateCjkCharacters(typed.substr(at, end - at));
    if (!query.empty()) query += ' ';
    query += '"';
    for (char c : word) {
      if (c == '"') query += '"';
      query += c;
    }
    query += '"';
    at = end;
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

std::vector<QSSearchHit> CSqliteSearchIndex::Search(const std::string& book, const std::string& query, int limit) {
  std::vector<QSSearchHit> hits;
  std::string fts = QuotedFtsQuery(query);
  if (fts.empty()) return hits;
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<int64_t> ids;
  sqlite::CQSStatement ranked(db_, kRankedPages);
  ranked.Bind(1, fts).Bind(2, book).Bind(3, limit);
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
  return hits;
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
