// The server's maker of compressed copies: a request that finds no kept
// copy of a text file is answered with the file as it is, and the copy is
// made on a background thread for the requests after it, so an I/O thread
// never compresses and a large page never holds up the connections that
// share its thread. One thread makes them all, so compressing takes at
// most one core, and a file is queued once however many ask for it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "server/files/file_reply.h"
#include "server/files/safe_open.h"

namespace qs::server {

class CGzipCopies {
 public:
  // At most `max_waiting` files wait for their copy; one asked for beyond
  // that is queued again by a later request.
  explicit CGzipCopies(size_t max_waiting = 256);
  // Finishes the copy being made; those still waiting are dropped.
  ~CGzipCopies();
  CGzipCopies(const CGzipCopies&) = delete;
  CGzipCopies& operator=(const CGzipCopies&) = delete;

  // The kept copy of `source` (whose facts are `file`) from
  // `cache_folder`, opened into `out`: true when there is one smaller than
  // the file. Without one, its making is queued (holding `source` open
  // until then) and false comes back at once.
  bool Find(const std::shared_ptr<CServedFile>& source, const QSFileFacts& file, const std::string& cache_folder,
            CServedFile* out);
  // Blocks until no copy is waiting or being made.
  void WaitIdle();

 private:
  struct QSJob {
    std::shared_ptr<CServedFile> source;
    QSFileFacts file;
    std::string cache_folder;
    std::string key;
  };
  void Work();

  const size_t max_waiting_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<QSJob> waiting_;
  // The copies waiting or being made, by folder and name.
  std::set<std::string> pending_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace qs::server
