// Failed-login counting for the login form.
#include "server/auth/login_limiter.h"

namespace qs::server {
namespace {

std::string PairKey(const std::string& user, const std::string& block) { return "p\n" + block + "\n" + user; }
std::string BlockKey(const std::string& block) { return "a\n" + block; }
std::string UserKey(const std::string& user) { return "u\n" + user; }

}  // namespace

CLoginLimiter::CLoginLimiter(QSLoginLimits limits, Clock clock) : limits_(limits), clock_(std::move(clock)) {
  if (!clock_) clock_ = [] { return std::chrono::steady_clock::now(); };
}

CLoginLimiter::CLoginLimiter(QSLoginLimits limits, IServerStore& store, std::function<int64_t()> now_ms)
    : limits_(limits), store_(&store), now_ms_(std::move(now_ms)) {
  if (!now_ms_) {
    now_ms_ = [] {
      return static_cast<int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::system_clock::now().time_since_epoch())
                                      .count());
    };
  }
}

size_t CLoginLimiter::Trim(std::deque<TimePoint>& times, TimePoint now) {
  while (!times.empty() && now - times.front() >= limits_.window) times.pop_front();
  return times.size();
}

size_t CLoginLimiter::Count(const std::string& key, TimePoint now) {
  auto it = failures_.find(key);
  return it == failures_.end() ? 0 : Trim(it->second, now);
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

bool CLoginLimiter::Begin(const std::string& user, const std::string& address) {
  std::string block = AddressBlock(address);
  if (store_) {
    int64_t now = now_ms_();
    int64_t window = std::chrono::duration_cast<std::chrono::milliseconds>(limits_.window).count();
    return store_->CountLoginFailure({{PairKey(user, block), limits_.failures_per_user_and_address},
                                      {BlockKey(block), limits_.failures_per_address},
                                      {UserKey(user), limits_.failures_per_user}},
                                     now - window, now);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  TimePoint now = clock_();
  Forget(now);
  if (Count(PairKey(user, block), now) >= limits_.failures_per_user_and_address ||
      Count(BlockKey(block), now) >= limits_.failures_per_address ||
      Count(UserKey(user), now) >= limits_.failures_per_user)
    return false;
  for (const std::string& key : {PairKey(user, block), BlockKey(block), UserKey(user)}) failures_[key].push_back(now);
  return true;
}

void CLoginLimiter::Succeeded(const std::string& user, const std::string& address) {
  std::string block = AddressBlock(address);
  if (store_) {
    // A failure to take the count back only leaves one failure too many.
    store_->TakeBackLoginFailure(PairKey(user, block), {BlockKey(block), UserKey(user)});
    return;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  failures_.erase(PairKey(user, block));
  // The attempt's own count goes; earlier failures of the account and the
  // block stay, so one good login does not reset a guesser's budget.
  for (const std::string& key : {BlockKey(block), UserKey(user)}) {
    auto it = failures_.find(key);
    if (it != failures_.end() && !it->second.empty()) it->second.pop_back();
  }
}

}  // namespace qs::server
