// One PostgreSQL connection per thread, made on the thread's first call:
// the server's workers each keep theirs, so no request waits for another's
// statement, and a transaction stays on the thread that began it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "server/store/pg_connection.h"

namespace qs::server::pg {

class CThreadConnections {
 public:
  explicit CThreadConnections(std::string conninfo);
  CThreadConnections(const CThreadConnections&) = delete;
  CThreadConnections& operator=(const CThreadConnections&) = delete;

  // The calling thread's connection; it may be unusable (the server is
  // down), in which case its statements fail and a later call tries again.
  CConnection& Get();

 private:
  const uint64_t id_;  // keys the threads' caches of their connections
  const std::string conninfo_;
  std::mutex mutex_;
  std::map<std::thread::id, std::unique_ptr<CConnection>> connections_;
};

}  // namespace qs::server::pg
