// A search index's updates applied by a thread of its own, in batches, so
// an upload only hands its page over and goes on: the index's transaction,
// its commit and the words' merging no longer sit between an entry and its
// answer, and ten pages arriving together cost one commit.
//
//   upload threads --Post(book, update, done)--> queue --writer thread--> inner index
//                                                 in order; up to max_batch updates in one
//                                                 Batch, then each `done` with its result
//   readers --Search/RecentChanges--> inner index, after at most `catch_up`
//                                     for their book's updates queued before them
//
// `done` runs after the batch's commit, with whether the update is in the
// index: what follows an update (clearing the store's mark that it is
// owed) only happens once it is really there. A batch that fails as a
// whole is applied again update by update, so one bad update costs only
// itself. A reader first waits for the updates of its book queued before
// it, so a page just published is found, but never longer than
// `catch_up`: past that it reads what is there (search never waits on a
// writer beyond a bound), and readers of other books do not wait at all.
// The queue holds at most `max_queued_bytes` of page text; an update that
// would pass it waits for room, so memory stays bounded however fast pages
// come. Nothing is lost at the end: the destructor applies what is queued
// before it returns.
//
// The plain ISearchIndex writes are posted too (with no `done`), so the
// queue stands wherever an index does.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "server/store/search_index.h"

namespace qs::server {

struct QSQueuedIndexLimits {
  size_t max_queued_bytes = 64u << 20;
  size_t max_batch = 256;
  std::chrono::milliseconds catch_up{1000};
};

class CQueuedSearchIndex final : public ISearchIndex {
 public:
  // `inner` outlives the queue.
  explicit CQueuedSearchIndex(ISearchIndex& inner, QSQueuedIndexLimits limits = {});
  ~CQueuedSearchIndex() override;
  CQueuedSearchIndex(const CQueuedSearchIndex&) = delete;
  CQueuedSearchIndex& operator=(const CQueuedSearchIndex&) = delete;

  // Queues `update` (the inner index's writes for one change of `book`,
  // `bytes` of text) and, when given, `done`, called on the writer thread
  // after the commit with `update`'s result.
  void Post(const std::string& book, size_t bytes, std::function<bool(ISearchIndex&)> update,
            std::function<void(bool)> done = {});

  // Queued; true once queued (a failed update leaves search behind, as any
  // index update may, and is not the caller's failure).
  bool PutPage(const std::string& book, const std::string& node, const std::string& title, const std::string& text,
               int64_t changed) override;
  bool SetTitle(const std::string& book, const std::string& node, const std::string& title) override;
  bool RemovePages(const std::string& book, const std::vector<std::string>& nodes) override;
  bool RemoveBook(const std::string& book) override;

  QSSearchResults Search(const std::string& book, const std::string& query, int offset, int limit) override;
  std::vector<QSPageChange> RecentChanges(const std::string& book, int limit) override;

  // Waits until every update queued so far has been applied.
  void Settle();

 private:
  struct QSUpdate {
    std::string book;
    size_t bytes = 0;
    std::function<bool(ISearchIndex&)> update;
    std::function<void(bool)> done;
  };

  // Waits (at most `wait`) until the updates of `book` (every book: empty)
  // queued before now are applied.
  void CatchUp(const std::string& book, std::chrono::milliseconds wait);
  void Run();

  ISearchIndex& inner_;
  const QSQueuedIndexLimits limits_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<QSUpdate> queue_;
  size_t queued_bytes_ = 0;
  uint64_t queued_ = 0;   // updates queued since the start
  uint64_t applied_ = 0;  // of those, applied (or given up)
  // Per book with updates not yet applied, the number of its last one.
  std::unordered_map<std::string, uint64_t> last_of_book_;
  bool stopping_ = false;
  std::thread writer_;  // last: it starts once everything above is ready
};

}  // namespace qs::server
