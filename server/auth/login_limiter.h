// Slows password guessing: failed logins are counted in a sliding window per
// account, per address block, and per account and address block together;
// once a count reaches its limit, logins are refused without checking the
// password until the window has passed. An address block is an IPv4 /24 or
// an IPv6 /64, since one attacker commonly holds a whole block.
//
// Race-free: Begin counts an attempt as failed before the password is
// checked, in one atomic step, so attempts made in parallel cannot together
// get past a limit; Succeeded takes the count back and clears the account's
// count for that block.
//
// The counts are kept in memory, or in the server's store: there every
// server instance on one database counts the same failures, and a restart
// keeps them. The server uses the store; the memory form is the same rules
// without one.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "server/store/server_store.h"
#include "server/text/address_block.h"

namespace qs::server {

struct QSLoginLimits {
  uint32_t failures_per_user_and_address = 5;
  uint32_t failures_per_address = 20;
  // From anywhere: guessing spread over many addresses still meets it.
  uint32_t failures_per_user = 10;
  std::chrono::seconds window{15 * 60};
};

class CLoginLimiter {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // Counts in memory. `clock` defaults to the steady clock; tests pass
  // their own.
  explicit CLoginLimiter(QSLoginLimits limits = {}, Clock clock = {});
  // Counts in `store`, which outlives the limiter. `now_ms` gives
  // milliseconds since 1970 (default: the system clock), a time every
  // instance shares. A store that fails refuses the login.
  CLoginLimiter(QSLoginLimits limits, IServerStore& store, std::function<int64_t()> now_ms = {});

  // Whether a login of `user` from `address` may be checked now; when it
  // may, the attempt is counted as a failure already.
  bool Begin(const std::string& user, const std::string& address);
  // The attempt Begin allowed was right.
  void Succeeded(const std::string& user, const std::string& address);

 private:
  using TimePoint = std::chrono::steady_clock::time_point;
  // Drops times older than the window; returns how many are left.
  size_t Trim(std::deque<TimePoint>& times, TimePoint now);
  size_t Count(const std::string& key, TimePoint now);
  void Forget(TimePoint now);

  QSLoginLimits limits_;
  Clock clock_;
  IServerStore* store_ = nullptr;
  std::function<int64_t()> now_ms_;
  std::mutex mutex_;
  // "p\n<block>\n<user>", "a\n<block>" or "u\n<user>"
  std::map<std::string, std::deque<TimePoint>> failures_;
  TimePoint last_sweep_{};
};

}  // namespace qs::server
