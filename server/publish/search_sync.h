// Keeps the search index following the store and the published files.
//
// The index is updated after the store's commit, so a process stopped in
// between, or an index that failed, leaves it behind. Each change that
// alters what the index shows therefore marks its node in the store, in
// the same transaction (IServerStore::MarkSearchPending); the index update
// clears the mark once it went through. A mark still there is followed up
// from what is published, whoever made it:
//
//   change committed, mark set ──index updated──> mark cleared
//        │ index failed / process stopped
//        v
//   mark left ──re-sent entry of the book / server start──> SyncNode, cleared
//
// SyncNode does not replay the change: it reads the node's record and its
// published folder as they are now and makes the page say that, so
// following a mark late, twice or after later changes is always right.
//
// `qsweb-server reindex` makes a book's pages again the same way, from
// every node the store holds.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "server/files/book_folders.h"
#include "server/store/queued_search_index.h"
#include "server/store/search_index.h"
#include "server/store/server_store.h"

namespace qs::server {

// The text of the article's index.html in `folder`; empty when it has none.
std::string ArticleText(const std::string& folder);

class CSearchSync {
 public:
  // The store, folders and index outlive this object. `log` receives one
  // line per failed index update (none when empty).
  CSearchSync(IServerStore& store, const CBookFolders& folders, ISearchIndex& index,
              std::function<void(const std::string&)> log = {});

  // A fresh mark for a change made now.
  static int64_t NewMark();

  // From now on SyncNode and SyncRemoved hand their index updates to
  // `queue` (whose inner index is this object's) and return once they are
  // queued: the writer thread applies them and clears the mark after the
  // update's commit, or logs and counts the failure and leaves the mark.
  // The queue outlives this object's use.
  void QueueThrough(CQueuedSearchIndex* queue) { queue_ = queue; }

  // Makes the page of `node` what the store and its folder say now (its
  // text read from the published folder, or `text` when given), then
  // clears `mark`. `changed` is the content's change time for the page, 0
  // when only the title changed. False, logged and counted when the index
  // failed; the mark stays then.
  bool SyncNode(const std::string& book, const std::string& node, int64_t changed, int64_t mark,
                const std::string* text = nullptr);
  // SyncNode for nodes removed under one `mark`, in one index update.
  bool SyncRemoved(const std::string& book, const std::vector<std::string>& nodes, int64_t mark);
  // Follows every mark of `book` (empty: of every book). False when any
  // failed.
  bool SyncPending(const std::string& book = {});
  // Makes every page of `book` again from the published files, keeping
  // the change times the index knew (a page it did not know gets its
  // folder's time). `pages` receives how many pages it holds now.
  bool ReindexBook(const std::string& book, uint64_t* pages = nullptr);

  // Index updates that failed so far.
  uint64_t Failures() const { return failures_.load(); }

 private:
  void Failed(const std::string& what);
  // SyncNode's index update on `index`, without the mark.
  bool UpdateNode(ISearchIndex& index, const std::string& book, const std::string& node, int64_t changed,
                  const std::string* text);

  IServerStore& store_;
  const CBookFolders& folders_;
  ISearchIndex& index_;
  std::function<void(const std::string&)> log_;
  CQueuedSearchIndex* queue_ = nullptr;
  std::atomic<uint64_t> failures_{0};
};

}  // namespace qs::server
