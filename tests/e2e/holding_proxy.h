// A forwarder on the loopback between the worker and qsweb-server that can
// keep one reply back. Requests pass through piece by piece as they come
// (a client that dies mid-body leaves the server a cut body, as it would
// without the forwarder); replies are read whole from the server and then
// passed on, unless the reply is the one to hold: then the server has done
// its work and answered, and the client waits for an answer that never
// comes. Crash tests kill the worker in exactly that moment.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qs::test {

class HoldingProxy {
 public:
  // Listens on a free loopback port and forwards to 127.0.0.1:target_port.
  explicit HoldingProxy(uint16_t target_port);
  // Closes every connection (a held one included) and joins the threads.
  ~HoldingProxy();
  HoldingProxy(const HoldingProxy&) = delete;
  HoldingProxy& operator=(const HoldingProxy&) = delete;

  uint16_t port() const { return port_; }

  // From now on the reply to the `occurrence`-th request (counting from 1)
  // for `path` whose body contains `marker` (empty: any body) is held.
  // Replaces an earlier rule and lets a held reply go.
  void HoldReply(const std::string& path, const std::string& marker, int occurrence);
  // No reply is held any more; a held one is dropped (its connection closed).
  void Release();
  // True once the reply of the rule has come from the server and is held.
  bool Held();

  // "METHOD path" of every request the server answered, in order.
  std::vector<std::string> Answered();
  void ClearAnswered();

 private:
  void AcceptLoop();
  void Serve(int client, std::atomic<bool>* done);
  // True when the reply to this request is the one to hold.
  bool ShouldHold(const std::string& path, const std::string& body);
  // Waits (bounded) until Release or the destructor.
  void WaitWhileHeld();

  uint16_t target_port_;
  uint16_t port_ = 0;
  int listener_ = -1;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  std::vector<int> open_fds_;
  // One per connection; finished ones are joined when the next comes.
  struct Connection {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Connection> connections_;
  std::thread acceptor_;

  std::string hold_path_, hold_marker_;
  int hold_occurrence_ = 0;  // 0: no rule
  int seen_ = 0;             // requests that matched the rule so far
  bool held_ = false;
  uint64_t generation_ = 0;  // bumped by every HoldReply and Release
  std::vector<std::string> answered_;
};

}  // namespace qs::test
