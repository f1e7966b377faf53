// The PostgreSQL search index's statements.
#include "server/store/postgres_search_index.h"

#include <cctype>

#include "server/store/search_words.h"

namespace qs::server {
namespace {

using pg::CParam;
using pg::CResult;

// A page's words from its title ($1) and text ($2), both separated and
// plain.
constexpr char kWords[] =
    "setweight(to_tsvector('qs_words', $1), 'A') || setweight(to_tsvector('qs_words', $7), 'B')";

// Text as the word splitter should see it: ASCII punctuation turned into
// spaces. PostgreSQL's parser would otherwise take "<kept>" for a markup
// tag, "example.com" for a host name and "a/b" for a path, none of which a
// reader's word finds; with letters and digits alone left, words split
// where the embedded index splits them.
std::string PlainWords(std::string text) {
  for (char& c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x80 && std::ispunct(u)) c = ' ';
  }
  return text;
}

// The most words of a query that count: a query is what one reader typed
// into a box, and each word costs a term of the statement.
constexpr size_t kMaxQueryWords = 32;

// Snippets: some words around the first hits, the hits marked with the
// control characters the results page looks for. They are made from the
// text's first kExcerptBytes characters (substr reads only those of a
// stored text, also a compressed one), as the embedded index makes them
// from its excerpt: ts_headline over a whole page of megabytes cost 148 ms
// a hit.
std::string HeadlineOptions() {
  return std::string("StartSel=") + kHitStart + ", StopSel=" + kHitEnd +
         ", MaxWords=24, MinWords=8";
}

}  // namespace

bool CPostgresSearchIndex::PutPage(const std::string& book, const std::string& node, const std::string& title,
                                   const std::string& text, int64_t changed) {
  std::string body = SeparateCjkCharacters(text);
  return connections_.Get().Run(
      (std::string("INSERT INTO pages(book, node, title, changed, body, words) "
                   "VALUES($3, $4, $5, $6::bigint, $2, ") +
       kWords +
       ") ON CONFLICT(book, node) DO UPDATE SET title = EXCLUDED.title, changed = EXCLUDED.changed, "
       "body = EXCLUDED.body, words = EXCLUDED.words")
          .c_str(),
      {PlainWords(SeparateCjkCharacters(title)), body, book, node, title, changed, PlainWords(body)});
}

bool CPostgresSearchIndex::SetTitle(const std::string& book, const std::string& node, const std::string& title) {
  // The text's words are made again from the stored text, its ASCII
  // punctuation spaced out as PlainWords does: a tsvector cannot be split
  // back into its weights.
  return connections_.Get().Run(
      "UPDATE pages SET title = $4, words = setweight(to_tsvector('qs_words', $1), 'A') || "
      "setweight(to_tsvector('qs_words', regexp_replace(body, '[!-/:-@[-`{-~]', ' ', 'g')), 'B') "
      "WHERE book = $2 AND node = $3 AND title <> $4",
      {PlainWords(SeparateCjkCharacters(title)), book, node, title});
}

bool CPostgresSearchIndex::RemovePages(const std::string& book, const std::vector<std::string>& nodes) {
  for (const auto& node : nodes) {
    if (!connections_.Get().Run("DELETE FROM pages WHERE book = $1 AND node = $2", {book, node})) return false;
  }
  return true;
}

bool CPostgresSearchIndex::RemoveBook(const std::string& book) {
  return connections_.Get().Run("DELETE FROM pages WHERE book = $1", {book});
}

QSSearchResults CPostgresSearchIndex::Search(const std::string& book, const std::string& query, int offset,
                                             int limit) {
  QSSearchResults results;
  std::vector<std::string> words = TypedWords(query);
  if (words.empty()) return results;
  if (words.size() > kMaxQueryWords) words.resize(kMaxQueryWords);
  // Each word a phrase (a run of separated characters must stand
  // together), all of them required; the words are bound parameters. As a
  // beginning, the phrase's last word takes the prefix mark; a word that
  // leaves no lexeme stays the empty query, which matches what the others
  // match.
  std::vector<CParam> params{book, limit, HeadlineOptions(), offset};
  size_t first_word = params.size() + 1;
  for (const auto& word : words) params.emplace_back(PlainWords(word));
  // The queries' text with the words as parameters from $`first`.
  auto queries = [&](size_t first, std::string* whole, std::string* starts) {
    for (size_t i = 0; i < words.size(); ++i) {
      if (i) *whole += " && ", *starts += " && ";
      std::string phrase = "phraseto_tsquery('qs_words', $" + std::to_string(first + i) + ")";
      *whole += phrase;
      *starts += "(CASE WHEN numnode(" + phrase + ") = 0 THEN " + phrase + " ELSE (" + phrase +
                 "::text || ':*')::tsquery END)";
    }
  };
  std::string whole, starts;
  queries(first_word, &whole, &starts);
  // Titles holding the words first, as written, then as beginnings (the
  // title's lexemes are those of weight A); the best pages first in each;
  // snippets are made for the pages shown alone.
  std::string sql =
      "WITH q AS (SELECT " + whole + " AS whole, " + starts +
      " AS q), matching AS ("
      "SELECT p.id, ts_filter(p.words, '{a}') @@ q.whole AS title_words, ts_filter(p.words, '{a}') @@ q.q AS "
      "title_starts, ts_rank('{0.1, 0.1, 0.2, 1.0}', p.words, q.q) AS rank FROM pages p, q "
      "WHERE p.words @@ q.q AND ($1 = '' OR p.book = $1)), best AS ("
      "SELECT id, title_words, title_starts, rank, count(*) OVER () AS total FROM matching "
      "ORDER BY title_words DESC, title_starts DESC, rank DESC, id LIMIT $2::integer OFFSET $4::integer) "
      "SELECT p.book, p.node, p.title, ts_headline('qs_words', substr(p.body, 1, " + std::to_string(kExcerptBytes) +
      "), q.q, $3), best.total "
      "FROM best JOIN pages p ON p.id = best.id, q "
      "ORDER BY best.title_words DESC, best.title_starts DESC, best.rank DESC, p.id";
  CResult r = connections_.Get().Query(sql.c_str(), params);
  for (int i = 0; i < r.Rows(); ++i) {
    results.hits.push_back({r.Text(i, 0), r.Text(i, 1), r.Text(i, 2), WithoutZeroWidthSpaces(r.Text(i, 3))});
    results.total = r.Int(i, 4);
  }
  // A page past the last result still says how many there are.
  if (r.Rows() == 0 && offset > 0) {
    std::string count_whole, count_starts;
    queries(2, &count_whole, &count_starts);
    std::vector<CParam> count_params{book};
    count_params.insert(count_params.end(), params.begin() + static_cast<long>(first_word - 1), params.end());
    CResult c = connections_.Get().Query(("SELECT count(*) FROM pages p WHERE p.words @@ (" + count_starts +
                                          ") AND ($1 = '' OR p.book = $1)")
                                             .c_str(),
                                         count_params);
    if (c.Rows() == 1) results.total = c.Int(0, 0);
  }
  return results;
}

std::vector<QSPageChange> CPostgresSearchIndex::RecentChanges(const std::string& book, int limit) {
  std::vector<QSPageChange> changes;
  CResult r = connections_.Get().Query(
      "SELECT node, title, changed FROM pages WHERE book = $1 ORDER BY changed DESC, id DESC LIMIT $2::integer",
      {book, limit});
  for (int i = 0; i < r.Rows(); ++i) changes.push_back({r.Text(i, 0), r.Text(i, 1), r.Int(i, 2)});
  return changes;
}

}  // namespace qs::server
