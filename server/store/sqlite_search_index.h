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
// Snippets are made from each page's excerpt (its text's first 32 KiB, in
// a second FTS5 table), so a result costs the same for a page of 2 KiB and
// one of 16 MiB; a page none of whose words is in its excerpt shows its
// first words.
//
// Each thread has a connection of its own (WAL): searches run side by side
// and beside the one writer, never waiting for it; the file stays apart
// from the store's so neither waits for the other's writers.
#pragma once

#include <functional>
#include <string>

#include "server/store/search_index.h"
#include "sqlite/sqlite_db.h"
#include "sqlite/thread_connections.h"

namespace qs::server {

class CSqliteSearchIndex final : public ISearchIndex {
 public:
  CSqliteSearchIndex();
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
  bool Batch(const std::function<bool()>& work) override;

 private:
  // The calling thread's connection, opened on its first use.
  sqlite::CQSDatabase& Db();

  std::string path_;
  sqlite::CQSThreadConnections<sqlite::CQSDatabase> connections_;
};

// How a query's words are to match.
enum class QSWordMatch { kWhole, kPrefix };

// The FTS5 query for what a reader typed: each space-separated word quoted
// as a phrase (quotes doubled), so no character is an operator, and with
// kPrefix the phrase's last word may go on; empty when there is no word.
std::string QuotedFtsQuery(const std::string& typed, QSWordMatch match = QSWordMatch::kWhole);

}  // namespace qs::server
