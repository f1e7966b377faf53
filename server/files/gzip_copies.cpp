// The background thread that makes compressed copies, and its queue.
#include "server/files/gzip_copies.h"

#include "server/files/gzip_variant.h"

namespace qs::server {

CGzipCopies::CGzipCopies(size_t max_waiting) : max_waiting_(max_waiting), thread_([this] { Work(); }) {}

CGzipCopies::~CGzipCopies() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

bool CGzipCopies::Find(const std::shared_ptr<CServedFile>& source, const QSFileFacts& file,
                       const std::string& cache_folder, CServedFile* out) {
  if (FindGzipCopy(file, cache_folder, out)) return true;
  // A copy that exists but is not smaller tells the same as a missing one
  // that cannot be made: the file goes out as it is, and nothing is queued.
  CServedFile kept;
  if (kept.Open(cache_folder, GzipCopyName(file))) return false;
  std::string key = cache_folder + "/" + GzipCopyName(file);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_ || waiting_.size() >= max_waiting_ || !pending_.insert(key).second) return false;
    waiting_.push_back(QSJob{source, file, cache_folder, std::move(key)});
  }
  wake_.notify_one();
  return false;
}

void CGzipCopies::WaitIdle() {
  std::unique_lock<std::mutex> lock(mutex_);
  idle_.wait(lock, [this] { return pending_.empty() || stopping_; });
}

void CGzipCopies::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
    if (stopping_) break;
    QSJob job = std::move(waiting_.front());
    waiting_.pop_front();
    lock.unlock();
    // A failure leaves no copy; a later request queues the file again.
    MakeGzipCopy(job.source->fd(), job.file, job.cache_folder);
    job.source.reset();
    lock.lock();
    pending_.erase(job.key);
    if (pending_.empty()) idle_.notify_all();
  }
  waiting_.clear();
  pending_.clear();
  idle_.notify_all();
}

}  // namespace qs::server
