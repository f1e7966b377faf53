// The search index in the PostgreSQL database of the store, so every
// instance searches the same pages: a table of pages with their titles,
// their texts (for snippets) and a tsvector of their words, which a GIN
// index serves.
//
// Words are compared without case and accents (the qs_words text search
// configuration: the unaccent dictionary, then the simple one), ranked with
// the title weighing five times the text. Text is stored with a zero-width
// space between Chinese or Japanese characters, as the embedded index
// stores it: each is a word of its own and a query's run of them is
// searched as a phrase, so the same queries find the same pages. The
// database must classify characters as UTF-8 (an LC_CTYPE such as
// C.UTF-8 or en_US.UTF-8) for those characters to count as letters.
#pragma once

#include "server/store/pg_thread_connections.h"
#include "server/store/search_index.h"

namespace qs::server {

class CPostgresSearchIndex final : public ISearchIndex {
 public:
  // Uses the store's connections; the store's migrations made the tables.
  explicit CPostgresSearchIndex(pg::CThreadConnections& connections) : connections_(connections) {}
  CPostgresSearchIndex(const CPostgresSearchIndex&) = delete;
  CPostgresSearchIndex& operator=(const CPostgresSearchIndex&) = delete;

  bool PutPage(const std::string& book, const std::string& node, const std::string& title, const std::string& text,
               int64_t changed) override;
  bool SetTitle(const std::string& book, const std::string& node, const std::string& title) override;
  bool RemovePages(const std::string& book, const std::vector<std::string>& nodes) override;
  bool RemoveBook(const std::string& book) override;
  QSSearchResults Search(const std::string& book, const std::string& query, int offset, int limit) override;
  std::vector<QSPageChange> RecentChanges(const std::string& book, int limit) override;

 private:
  pg::CThreadConnections& connections_;
};

}  // namespace qs::server
