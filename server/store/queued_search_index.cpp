// The queued search index: the writer thread and the readers' catch-up.
#include "server/store/queued_search_index.h"

namespace qs::server {

CQueuedSearchIndex::CQueuedSearchIndex(std::unique_ptr<ISearchIndex> inner, QSQueuedIndexLimits limits)
    : inner_(std::move(inner)), limits_(limits), writer_([this] { Run(); }) {}

CQueuedSearchIndex::~CQueuedSearchIndex() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  writer_.join();
}

void CQueuedSearchIndex::Enqueue(QSUpdate update) {
  size_t bytes = update.text.size();
  std::unique_lock<std::mutex> lock(mutex_);
  // An update larger than the whole room goes alone, once the queue is empty.
  changed_.wait(lock, [&] { return queue_.empty() || queued_bytes_ + bytes <= limits_.max_queued_bytes; });
  queued_bytes_ += bytes;
  last_of_book_[update.book] = ++queued_;
  queue_.push_back(std::move(update));
  lock.unlock();
  changed_.notify_all();
}

bool CQueuedSearchIndex::PutPage(const std::string& book, const std::string& node, const std::string& title,
                                 const std::string& text, int64_t changed) {
  Enqueue({QSUpdate::Kind::kPut, book, node, title, text, changed, {}});
  return true;
}

bool CQueuedSearchIndex::SetTitle(const std::string& book, const std::string& node, const std::string& title) {
  Enqueue({QSUpdate::Kind::kTitle, book, node, title, {}, 0, {}});
  return true;
}

bool CQueuedSearchIndex::RemovePages(const std::string& book, const std::vector<std::string>& nodes) {
  if (nodes.empty()) return true;
  Enqueue({QSUpdate::Kind::kRemovePages, book, {}, {}, {}, 0, nodes});
  return true;
}

bool CQueuedSearchIndex::RemoveBook(const std::string& book) {
  Enqueue({QSUpdate::Kind::kRemoveBook, book, {}, {}, {}, 0, {}});
  return true;
}

bool CQueuedSearchIndex::Apply(const QSUpdate& u) {
  switch (u.kind) {
    case QSUpdate::Kind::kPut: return inner_->PutPage(u.book, u.node, u.title, u.text, u.changed);
    case QSUpdate::Kind::kTitle: return inner_->SetTitle(u.book, u.node, u.title);
    case QSUpdate::Kind::kRemovePages: return inner_->RemovePages(u.book, u.nodes);
    case QSUpdate::Kind::kRemoveBook: return inner_->RemoveBook(u.book);
  }
  return false;
}

void CQueuedSearchIndex::Run() {
  std::vector<QSUpdate> batch;
  for (;;) {
    size_t bytes = 0;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, and everything applied
      while (!queue_.empty() && batch.size() < limits_.max_batch) {
        bytes += queue_.front().text.size();
        batch.push_back(std::move(queue_.front()));
        queue_.pop_front();
      }
    }
    bool whole = false;
    try {
      whole = inner_->Batch([&] {
        for (const auto& u : batch)
          if (!Apply(u)) return false;
        return true;
      });
    } catch (...) {
    }
    if (!whole) {
      // One at a time, so one failing update does not take the others along.
      for (const auto& u : batch) {
        try {
          Apply(u);
        } catch (...) {
        }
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
  return inner_->Search(book, query, offset, limit);
}

std::vector<QSPageChange> CQueuedSearchIndex::RecentChanges(const std::string& book, int limit) {
  CatchUp(book, limits_.catch_up);
  return inner_->RecentChanges(book, limit);
}

}  // namespace qs::server
