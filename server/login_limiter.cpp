// Failed-login counting for the login form.
#include "server/login_limiter.h"

namespace qs::server {
namespace {

std::string PairKey(const std::string& user, const std::string& address) { return "u\n" + address + "\n" + user; }
std::string AddressKey(const std::string& address) { return "a\n" + address; }

}  // namespace

CLoginLimiter::CLoginLimiter(QSLoginLimits limits, Clock clock) : limits_(limits), clock_(std::move(clock)) {
  if (!clock_) clock_ = [] { return std::chrono::steady_clock::now(); };
}

size_t CLoginLimiter::Trim(std::deque<TimePoint>& times, TimePoint now) {
  while (!times.empty() && now - times.front() >= limits_.window) times.pop_front();
  return times.size();
}

void CLoginLimiter::Forget(TimePoint now) {
  // Now and then drop empty counters, so a stream of distinct names cannot
  // grow the table without end.
  if (now - last_sweep_ < limits_.window) return;
  last_sweep_ = now;
  for (auto it = failures_.begin(); it != failures_.end();) {
    if (Trim(it->second, now) == 0) {
      it = failures_.erase(it);
    } else {
      ++it;
    }
  }
}

bool CLoginLimiter::Allowed(const std::string& user, const std::string& address) {
  std::lock_guard<std::mutex> lock(mutex_);
  TimePoint now = clock_();
  Forget(now);
  auto pair = failures_.find(PairKey(user, address));
  if (pair != failures_.end() && Trim(pair->second, now) >= limits_.failures_per_user_and_address) return false;
  auto addr = failures_.find(AddressKey(address));
  if (addr != failures_.end() && Trim(addr->second, now) >= limits_.failures_per_address) return false;
  return true;
}

void CLoginLimiter::RecordFailure(const std::string& user, const std::string& address) {
  std::lock_guard<std::mutex> lock(mutex_);
  TimePoint now = clock_();
  failures_[PairKey(user, address)].push_back(now);
  failures_[AddressKey(address)].push_back(now);
}

void CLoginLimiter::RecordSuccess(const std::string& user, const std::string& address) {
  std::lock_guard<std::mutex> lock(mutex_);
  failures_.erase(PairKey(user, address));
}

}  // namespace qs::server
