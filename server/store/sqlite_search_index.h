// The search index in its own SQLite file, <data>/search.db (created 0600),
// with an FTS5 table of the pages' titles and texts beside a table of the
// pages and their change times.
//
// Words are found by SQLite's unicode61 tokenizer with diacritics removed,
// ranked by bm25 with the title weighing more than the text. That tokenizer
// takes a run of Chinese or Japanese characters for one word, so the text
// is stored with a zero-width space between such characters: each becomes
// a word of its own, and a query's run of them is searched as a phrase,
// which finds the run anywhere, down to one character. The zero-width
// spaces are taken out of snippets again.
//
// One connection serves every thread in turn: searches and updates each
// take milliseconds, and the file stays apart from the store's so neither
// waits for the other's writers.
#pragma once

#include <mutex>
#include <string>

#include "server/store/search_index.h"
#include "sqlite/sqlite_db.h"

namespace qs::server {

class CSqliteSearchIndex final : public ISearchIndex {
 public:
  CSqliteSearchIndex() = default;
  CSqliteSearchIndex(const CSqliteSearchIndex&) = delete;
  CSqliteSearchIndex& operator=(const CSqliteSearchIndex&) = delete;

  // Opens (creating when missing) <data_dir>/search.db. False with `error`
  // set when it cannot be used.
  bool Open(const std::string& data_dir, std::string* error);

  bool PutPage(const std::string& book, const std::string& node, const std::string& title, const std::string& text,
               int64_t changed) override;
  bool SetTitle(const std::string& book, const std::string& node, const std::string& title) override;
  bool RemovePages(const std::string& book, const std::vector<std::string>& nodes) override;
  bool RemoveBook(const std::string& book) override;
  QSSearchResults Search(const std::string& book, const std::string& query, int offset, int limit) override;
  std::vector<QSPageChange> RecentChanges(const std::string& book, int limit) override;

 private:
  std::mutex mutex_;
  sqlite::CQSDatabase db_;
};

// How a query's words are to match.
enum class QSWordMatch { kWhole, kPrefix };

// The FTS5 query for what a reader typed: each space-separated word quoted
// as a phrase (quotes doubled), so no character is an operator, and with
// kPrefix the phrase's last word may go on; empty when there is no word.
std::string QuotedFtsQuery(const std::string& typed, QSWordMatch match = QSWordMatch::kWhole);

}  // namespace qs::server
