// Search beside index updates: readers of the SQLite index go on while an
// update's transaction is open, snippets come from each page's excerpt
// whatever its size, and the queued index answers a reader within its
// bound while its writer is held, then with the page once it is written.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "server/store/queued_search_index.h"
#include "server/store/sqlite_search_index.h"
#include "tests/support/bounded_wait.h"
#include "tests/support/test_env.h"

using namespace qs::test;
using qs::server::CQueuedSearchIndex;
using qs::server::CSqliteSearchIndex;
using qs::server::ISearchIndex;

namespace {

const std::string kBook = "0b000000-0000-0000-0000-00000000000b";
const std::string kOther = "0c000000-0000-0000-0000-00000000000c";

// A real index whose batches wait at a gate until it opens: the writer of
// an index held up (a slow disk, a long page), where the test can see it.
class CGatedIndex final : public ISearchIndex {
 public:
  explicit CGatedIndex(ISearchIndex& inner) : inner_(inner) {}
  void Open() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }
  bool Held() const { return held_; }

  bool PutPage(const std::string& b, const std::string& n, const std::string& t, const std::string& x,
               int64_t c) override {
    return inner_.PutPage(b, n, t, x, c);
  }
  bool SetTitle(const std::string& b, const std::string& n, const std::string& t) override {
    return inner_.SetTitle(b, n, t);
  }
  bool RemovePages(const std::string& b, const std::vector<std::string>& n) override { return inner_.RemovePages(b, n); }
  bool RemoveBook(const std::string& b) override { return inner_.RemoveBook(b); }
  qs::server::QSSearchResults Search(const std::string& b, const std::string& q, int o, int l) override {
    return inner_.Search(b, q, o, l);
  }
  std::vector<qs::server::QSPageChange> RecentChanges(const std::string& b, int l) override {
    return inner_.RecentChanges(b, l);
  }
  bool Batch(const std::function<bool()>& work) override {
    std::unique_lock<std::mutex> lock(mutex_);
    held_ = true;
    opened_.wait(lock, [&] { return open_; });
    held_ = false;
    lock.unlock();
    return inner_.Batch(work);
  }

 private:
  ISearchIndex& inner_;
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
  std::atomic<bool> held_{false};
};

}  // namespace

// A reader's connection sees the last commit while a batch of updates is
// still open on the writer's: it neither waits for it nor sees half of it.
TEST(SearchUpdates, ReadersGoOnWhileAnUpdateIsInProgress) {
  TempDir dir;
  CSqliteSearchIndex index;
  std::string error;
  ASSERT_TRUE(index.Open(dir.path().string(), &error)) << error;
  ASSERT_TRUE(index.PutPage(kBook, "one", "One", "a zebra here", 1));
  std::atomic<bool> in_batch{false}, searched{false};
  std::thread writer([&] {
    index.Batch([&] {
      bool put = index.PutPage(kBook, "two", "Two", "a zebra there", 2);
      in_batch = true;
      WaitUntil([&] { return searched.load(); }, "the search beside the open batch");
      return put;
    });
  });
  ASSERT_TRUE(WaitUntil([&] { return in_batch.load(); }, "the batch to be open"));
  EXPECT_EQ(index.Search(kBook, "zebra", 0, 10).total, 1);
  searched = true;
  writer.join();
  EXPECT_EQ(index.Search(kBook, "zebra", 0, 10).total, 2);
}

// A snippet costs the excerpt, not the page: a hit in a page's first part
// is marked, one beyond its excerpt shows the page's first words instead.
TEST(SearchUpdates, SnippetsComeFromTheExcerpt) {
  TempDir dir;
  CSqliteSearchIndex index;
  std::string error;
  ASSERT_TRUE(index.Open(dir.path().string(), &error)) << error;
  std::string filler;
  while (filler.size() < (2u << 20)) filler += "lorem ipsum dolor ";
  ASSERT_TRUE(index.PutPage(kBook, "early", "Early", "the quokka smiles " + filler, 1));
  ASSERT_TRUE(index.PutPage(kBook, "late", "Late", "begins plainly " + filler + " a wombat at the end", 2));
  const struct {
    const char* query;
    std::string snippet_starts;
  } cases[] = {
      {"quokka", "the \x02quokka\x03 smiles lorem"},
      {"wombat", "begins plainly lorem ipsum"},
  };
  for (const auto& c : cases) {
    auto r = index.Search(kBook, c.query, 0, 10);
    ASSERT_EQ(r.hits.size(), 1u) << c.query;
    EXPECT_EQ(r.hits[0].snippet.rfind(c.snippet_starts, 0), 0u) << c.query << ": " << r.hits[0].snippet;
    EXPECT_LT(r.hits[0].snippet.size(), 400u) << c.query;
  }
}

// The queued index's reader waits for its own book's updates at most for
// its bound, readers of other books not at all; once the writer goes on,
// the page is found, and a page just queued is found at once.
TEST(SearchUpdates, QueuedUpdatesKeepReadersWithinTheirBound) {
  TempDir dir;
  CSqliteSearchIndex index;
  std::string error;
  ASSERT_TRUE(index.Open(dir.path().string(), &error)) << error;
  ASSERT_TRUE(index.PutPage(kOther, "old", "Old", "a zebra of another book", 1));
  {
    qs::server::QSQueuedIndexLimits limits;
    limits.catch_up = std::chrono::milliseconds(100);
    CGatedIndex gated(index);
    CQueuedSearchIndex queued(gated, limits);
    ASSERT_TRUE(queued.PutPage(kBook, "new", "New", "a zebra just sent", 2));
    ASSERT_TRUE(WaitUntil([&] { return gated.Held(); }, "the writer to reach the gate"));
    for (const std::string& book : {kBook, kOther}) {
      auto search = std::async(std::launch::async, [&] { return queued.Search(book, "zebra", 0, 10).total; });
      ASSERT_TRUE(WaitUntil(
          [&] { return search.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
          "a search while the index's writer is held"));
      EXPECT_EQ(search.get(), book == kOther ? 1 : 0) << book;
    }
    gated.Open();
    queued.Settle();
    EXPECT_EQ(queued.Search(kBook, "zebra", 0, 10).total, 1);
  }
  qs::server::QSQueuedIndexLimits patient;
  patient.catch_up = Scaled(std::chrono::milliseconds(kWaitLimit));
  CQueuedSearchIndex queued(index, patient);
  ASSERT_TRUE(queued.PutPage(kBook, "newer", "Newer", "a yak", 3));
  EXPECT_EQ(queued.Search(kBook, "yak", 0, 10).total, 1);
}
