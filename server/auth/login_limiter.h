// Slows password guessing: failed logins are counted in a sliding window per
// account, per address block, and per account and address block together;
// once a count reaches its limit, logins are refused without checking the
// password until the window has passed. An address block is an IPv4 /24 or
// an IPv6 /64, since one attacker commonly holds a whole block.
//
// Race-free: Begin counts an attempt as failed before the password is
// checked, under the limiter's lock, so attempts made in parallel cannot
// together get past a limit; Succeeded takes the count back and clears the
// account's count for that block. Kept in memory: a restart forgets the
// counts, which costs an attacker a restart of the server they cannot cause.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>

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
  // `clock` defaults to the steady clock; tests pass their own.
  explicit CLoginLimiter(QSLoginLimits limits = {}, Clock clock = {});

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
  std::mutex mutex_;
  // "p\n<block>\n<user>", "a\n<block>" or "u\n<user>"
  std::map<std::string, std::deque<TimePoint>> failures_;
  TimePoint last_sweep_{};
};

}  // namespace qs::server
