// The per-thread connections of the PostgreSQL store and index.
#include "server/store/pg_thread_connections.h"

#include <atomic>
#include <unordered_map>

namespace qs::server::pg {
namespace {
std::atomic<uint64_t> g_next_id{1};
}  // namespace

CThreadConnections::CThreadConnections(std::string conninfo) : id_(g_next_id++), conninfo_(std::move(conninfo)) {}

CConnection& CThreadConnections::Get() {
  // Ids are never reused, so a cache entry of a set that is gone is never
  // looked up again.
  thread_local std::unordered_map<uint64_t, CConnection*> cache;
  auto hit = cache.find(id_);
  if (hit != cache.end()) return *hit->second;
  std::lock_guard<std::mutex> lock(mutex_);
  // A thread that ended leaves its connection to the next thread given its
  // id; it is idle then.
  auto& slot = connections_[std::this_thread::get_id()];
  if (!slot) {
    slot = std::make_unique<CConnection>();
    slot->Open(conninfo_, nullptr);
  }
  cache[id_] = slot.get();
  return *slot;
}

}  // namespace qs::server::pg
