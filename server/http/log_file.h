// The request log's file: lines are gathered in memory and written in
// batches by a thread of its own, one write for every few milliseconds of
// requests (or sooner when much is waiting) instead of one per request,
// and whatever is left is written when the object goes, so no line is lost
// when the server stops. The file is opened for appending, so several
// servers may share it and each write lands whole at its end.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace qs::server {

class CBatchedLogFile {
 public:
  // Lines wait at most `delay` before they are written.
  explicit CBatchedLogFile(std::chrono::milliseconds delay = std::chrono::milliseconds(5));
  // Writes the lines still waiting, then closes the file.
  ~CBatchedLogFile();
  CBatchedLogFile(const CBatchedLogFile&) = delete;
  CBatchedLogFile& operator=(const CBatchedLogFile&) = delete;

  // Opens (creating) `path` for appending and starts the writer; false
  // with errno set when the file cannot be opened.
  bool Open(const std::string& path);
  // From any thread: `line` and a newline, written with the next batch.
  void Add(std::string_view line);
  // Writes every line added so far before it returns.
  void Flush();

 private:
  void Run();
  // Writes the waiting lines; `lock` holds mutex_ and is released during
  // the write.
  void WriteWaiting(std::unique_lock<std::mutex>& lock);

  const std::chrono::milliseconds delay_;
  int fd_ = -1;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::string waiting_;
  // The batch being written, kept so its memory serves the next one.
  std::string writing_;
  // One batch is written at a time, in the order the lines came.
  std::mutex write_mutex_;
  bool stopping_ = false;
  std::thread writer_;
};

}  // namespace qs::server
