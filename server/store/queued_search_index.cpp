// The queued search index: the writer thread and the readers' catch-up.
#include "server/store/queued_search_index.h"

namespace qs::server {

CQueuedSearchIndex::CQueuedSearchIndex(ISearchIndex& inner, QSQueuedIndexLimits limits)
    : inner_(inner), limits_(limits), writer_([this] { Run(); }) {}

CQueuedSearchIndex::~CQueuedSearchIndex() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  writer_.join();
}

void CQueuedSearchIndex::Post(const std::string& book, size_t bytes, std::function<bool(ISearchIndex&)> update,
                              std::function<void(bool)> done) {
  std::unique_lock<std::mutex> lock(mutex_);
  // An update larger than the whole room goes alone, once the queue is empty.
  changed_.wait(lock, [&] { return queue_.empty() || queued_bytes_ + bytes <= limits_.max_queued_bytes; });
  queued_bytes_ += bytes;
  last_of_book_[book] = ++queued_;
  queue_.push_back({book, bytes, std::move(update), std::move(done)});
  lock.unlock();
  changed_.notify_all();
}

bool CQueuedSearchIndex::PutPage(const std::string& book, const std::string& node, const std::string& title,
                                 const std::string& text, int64_t changed) {
  Post(book, text.size(), [=](ISearchIndex& index) { return index.PutPage(book, node, title, text, changed); });
  return true;
}

bool CQueuedSearchIndex::SetTitle(const std::string& book, const std::string& node, const std::string& title) {
  Post(book, 0, [=](ISearchIndex& index) { return index.SetTitle(book, node, title); });
  return true;
}

bool CQueuedSearchIndex::RemovePages(const std::string& book, const std::vector<std::string>& nodes) {
  if (nodes.empty()) return true;
  Post(book, 0, [=](ISearchIndex& index) { return index.RemovePages(book, nodes); });
  return true;
}

bool CQueuedSearchIndex::RemoveBook(const std::string& book) {
  Post(book, 0, [=](ISearchIndex& index) { return index.RemoveBook(book); });
  return true;
}

void CQueuedSearchIndex::Run() {
  std::vector<QSUpdate> batch;
  std::vector<char> results;
  for (;;) {
    size_t bytes = 0;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, and everything applied
      while (!queue_.empty() && batch.size() < limits_.max_batch) {
        bytes += queue_.front().bytes;
        batch.push_back(std::move(queue_.front()));
        queue_.pop_front();
      }
    }
    results.assign(batch.size(), 0);
    auto apply = [&](size_t i) {
      try {
        results[i] = batch[i].update(inner_) ? 1 : 0;
      } catch (...) {
        results[i] = 0;
      }
      return results[i] != 0;
    };
    bool whole = false;
    try {
      whole = inner_.Batch([&] {
        for (size_t i = 0; i < batch.size(); ++i)
          if (!apply(i)) return false;
        return true;
      });
    } catch (...) {
    }
    // One at a time, so one failing update does not take the others along.
    if (!whole)
      for (size_t i = 0; i < batch.size(); ++i) apply(i);
    for (size_t i = 0; i < batch.size(); ++i) {
      if (!batch[i].done) continue;
      try {
        batch[i].done(results[i] != 0);
      } catch (...) {
      }
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      applied_ += batch.size();
      queued_bytes_ -= bytes;
      for (const auto& u : batch) {
        auto it = last_of_book_.find(u.book);
        if (it != last_of_book_.end() && it->second <= applied_) last_of_book_.erase(it);
      }
    }
    batch.clear();
    changed_.notify_all();
  }
}

void CQueuedSearchIndex::CatchUp(const std::string& book, std::chrono::milliseconds wait) {
  std::unique_lock<std::mutex> lock(mutex_);
  uint64_t target = queued_;
  if (!book.empty()) {
    auto it = last_of_book_.find(book);
    if (it == last_of_book_.end()) return;
    target = it->second;
  }
  changed_.wait_for(lock, wait, [&] { return applied_ >= target; });
}

void CQueuedSearchIndex::Settle() {
  std::unique_lock<std::mutex> lock(mutex_);
  const uint64_t target = queued_;
  changed_.wait(lock, [&] { return applied_ >= target; });
}

QSSearchResults CQueuedSearchIndex::Search(const std::string& book, const std::string& query, int offset, int limit) {
  CatchUp(book, limits_.catch_up);
  return inner_.Search(book, query, offset, limit);
}

std::vector<QSPageChange> CQueuedSearchIndex::RecentChanges(const std::string& book, int limit) {
  CatchUp(book, limits_.catch_up);
  return inner_.RecentChanges(book, limit);
}

}  // namespace qs::server
