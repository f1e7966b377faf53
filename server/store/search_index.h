// The search index of the published pages: each article's title and text,
// searchable by words, and the time its content last changed (for the
// books' feeds of recent changes).
//
// The server keeps it beside the store, filled as entries are applied: new
// content puts the page's text, a changed title updates it, a deleted node
// leaves it. It holds only what can be made again from the published
// files, so it lives apart from the store and may lag behind it by the
// entry being applied. Every operation is safe to call from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qs::server {

// Around each hit in a snippet: control characters, which page texts never
// hold, so the page that shows a snippet escapes the text and then marks
// the hits.
inline constexpr char kHitStart = '\x02';
inline constexpr char kHitEnd = '\x03';

struct QSSearchHit {
  std::string book;
  std::string node;
  std::string title;
  std::string snippet;  // some words around the hits, hits between kHitStart and kHitEnd
};

// One page of search results and how many pages match in all.
struct QSSearchResults {
  std::vector<QSSearchHit> hits;  // the pages asked for, best first
  int64_t total = 0;              // every page that holds the query
};

struct QSPageChange {
  std::string node;
  std::string title;
  int64_t changed = 0;  // seconds since 1970
};

class ISearchIndex {
 public:
  virtual ~ISearchIndex() = default;

  // Sets the page of `node` in `book`: its title, its text (UTF-8) and when
  // its content changed.
  virtual bool PutPage(const std::string& book, const std::string& node, const std::string& title,
                       const std::string& text, int64_t changed) = 0;
  // A new title for a page already indexed; nothing for other nodes.
  virtual bool SetTitle(const std::string& book, const std::string& node, const std::string& title) = 0;
  virtual bool RemovePages(const std::string& book, const std::vector<std::string>& nodes) = 0;
  // Every page of `book`: a removed book leaves no text behind that a later
  // book of the same GUID would show in its results.
  virtual bool RemoveBook(const std::string& book) = 0;

  // The pages that hold every word of `query`: `limit` of them from the
  // `offset`-th on, and how many there are. `query` is what a reader typed:
  // words separated by spaces, each found as written or as the start of a
  // longer word ("Dijk" finds "Dijkstra"; letters compared without case and
  // accents, so "creme" finds "Crème"); no character of it has a meaning of
  // its own. Chinese, Japanese and Korean text is found by any run of its
  // characters. Pages whose title holds the words as written come first,
  // then those whose title holds them as beginnings, then the rest, each
  // group best first. An empty `book` searches every book.
  virtual QSSearchResults Search(const std::string& book, const std::string& query, int offset, int limit) = 0;

  // The pages of `book` whose content changed last, latest first.
  virtual std::vector<QSPageChange> RecentChanges(const std::string& book, int limit) = 0;

  // Runs `work`, a series of this index's updates made on the calling
  // thread, as one unit where the index can (one transaction): a batch
  // costs one commit instead of one per update. True when `work` and the
  // commit succeeded; on false none of the batch may be applied.
  virtual bool Batch(const std::function<bool()>& work) { return work(); }
};

}  // namespace qs::server
