// Gathering request log lines and writing them in batches.
#include "server/http/log_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace qs::server {
namespace {

// This much waiting is written at once, without waiting out the delay.
constexpr size_t kBatchBytes = 64 * 1024;

void WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A full disk or a broken file: the log is not worth stopping for.
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace

CBatchedLogFile::CBatchedLogFile(std::chrono::milliseconds delay) : delay_(delay) {}

CBatchedLogFile::~CBatchedLogFile() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (writer_.joinable()) writer_.join();
  Flush();
  if (fd_ >= 0) close(fd_);
}

bool CBatchedLogFile::Open(const std::string& path) {
  if (fd_ >= 0) return false;
  fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd_ < 0) return false;
  writer_ = std::thread([this] { Run(); });
  return true;
}

void CBatchedLogFile::Add(std::string_view line) {
  bool first;
  bool full;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    first = waiting_.empty();
    waiting_.append(line);
    waiting_.push_back('\n');
    full = waiting_.size() >= kBatchBytes;
  }
  // The writer sleeps until a batch begins, and is woken early for a
  // full one; lines between cost no wake-up.
  if (first || full) wake_.notify_one();
}

void CBatchedLogFile::Flush() {
  std::unique_lock<std::mutex> lock(mutex_);
  WriteWaiting(lock);
}

void CBatchedLogFile::WriteWaiting(std::unique_lock<std::mutex>& lock) {
  if (fd_ < 0) return;
  // Taken before the lines are, so batches go out in the order they were
  // taken even when Flush races the writer.
  lock.unlock();
  std::lock_guard<std::mutex> writing(write_mutex_);
  lock.lock();
  writing_.clear();
  writing_.swap(waiting_);
  lock.unlock();
  if (!writing_.empty()) WriteAll(fd_, writing_);
  lock.lock();
}

void CBatchedLogFile::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
    if (stopping_) return;
    // Let the batch fill for a moment, unless it is full already.
    wake_.wait_for(lock, delay_, [this] { return stopping_ || waiting_.size() >= kBatchBytes; });
    WriteWaiting(lock);
  }
}

}  // namespace qs::server
