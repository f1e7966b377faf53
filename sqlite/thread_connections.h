// One connection per thread to one SQLite file, for a server whose threads
// read and write the same file at once: in WAL mode readers then never wait
// for each other or for the one writer, where a shared connection would make
// every thread take its turn.
//
//   CQSThreadConnections<Connection> connections([&](Connection& c) { ...open c... });
//   Connection& mine = connections.Get();  // the calling thread's, made on its first call
//
// `T` holds the connection (a CQSDatabase, or a record with one and what the
// thread keeps beside it). A thread finds its own through a cache of its
// own, so a call after the first takes no lock. A thread that ended leaves
// its connection, idle, to the next thread the system gives its id.
// Connections close when the holder goes, which must be after every thread
// that used it has stopped using it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace qs::sqlite {

// Numbers the holders, so a thread's cache entry of a holder that is gone
// is never looked up (numbers are never reused).
inline std::atomic<uint64_t> g_next_thread_connections_id{1};

template <typename T>
class CQSThreadConnections {
 public:
  explicit CQSThreadConnections(std::function<void(T&)> open)
      : id_(g_next_thread_connections_id++), open_(std::move(open)) {}
  CQSThreadConnections(const CQSThreadConnections&) = delete;
  CQSThreadConnections& operator=(const CQSThreadConnections&) = delete;

  T& Get() {
    thread_local std::unordered_map<uint64_t, T*> cache;
    auto hit = cache.find(id_);
    if (hit != cache.end()) return *hit->second;
    std::lock_guard<std::mutex> lock(mutex_);
    auto& slot = connections_[std::this_thread::get_id()];
    if (!slot) {
      slot = std::make_unique<T>();
      open_(*slot);
    }
    cache[id_] = slot.get();
    return *slot;
  }

 private:
  const uint64_t id_;
  const std::function<void(T&)> open_;
  std::mutex mutex_;
  std::map<std::thread::id, std::unique_ptr<T>> connections_;
};

}  // namespace qs::sqlite
