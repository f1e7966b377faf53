// Slows password guessing: failed logins are counted per user name and
// address pair and per address alone, in a sliding window; once a count
// reaches its limit, logins from there are refused without checking the
// password until the window has passed. A successful login clears the
// pair's count. Kept in memory: a restart forgets the counts, which costs an
// attacker a restart of the server they cannot cause.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace qs::server {

struct QSLoginLimits {
  uint32_t failures_per_user_and_address = 5;
  uint32_t failures_per_address = 20;
  std::chrono::seconds window{15 * 60};
};

class CLoginLimiter {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // `clock` defaults to the steady clock; tests pass their own.
  explicit CLoginLimiter(QSLoginLimits limits = {}, Clock clock = {});

  // Whether a login of `user` from `address` may be checked now.
  bool Allowed(const std::string& user, const std::string& address);
  void RecordFailure(const std::string& user, const std::string& address);
  void RecordSuccess(const std::string& user, const std::string& address);

 private:
  using TimePoint = std::chrono::steady_clock::time_point;
  // Drops times older than the window; returns how many are left.
  size_t Trim(std::deque<TimePoint>& times, TimePoint now);
  void Forget(TimePoint now);

  QSLoginLimits limits_;
  Clock clock_;
  std::mutex mutex_;
  std::map<std::string, std::deque<TimePoint>> failures_;  // "u\n<address>\n<user>" or "a\n<address>"
  TimePoint last_sweep_{};
};

}  // namespace qs::server
