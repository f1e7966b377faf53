// A misbehaving web server for the fault tests: a forwarding proxy on
// 127.0.0.1 in front of a real qsweb-server. Every request goes through
// unchanged (the server list, the login and its cookie), one request per
// connection, except uploads, which it can be told to answer in one broken
// way. So the worker logs in normally and meets the fault where it matters,
// and what did reach the real server can be read back from it.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace qs::test {

class BadServer {
 public:
  // What an upload chosen by Misbehave meets.
  enum class Fault {
    kNone,              // passed through like every other request
    kCloseMidBody,      // half its body read, then the connection closed (the unread rest makes it a reset)
    kStatus500NoBlock,  // read whole, answered 500 with a page that holds no status block
    kOkWithoutReading,  // answered "OK" in a status block as soon as its headers are in, its body never read
    kStall,             // read whole, then never answered; the connection is held until the client goes
    kHugeReply,         // read whole, answered 200 with kHugeReplyBytes: a status block "OK", then padding
    kHold,              // read whole and held until Release(), then passed through: a point to act at mid-run
  };
  static constexpr uint64_t kHugeReplyBytes = 100u << 20;

  // Listens on a free loopback port and forwards to `upstream_port`.
  explicit BadServer(uint16_t upstream_port);
  // Stops serving; a held connection is closed.
  ~BadServer();
  BadServer(const BadServer&) = delete;
  BadServer& operator=(const BadServer&) = delete;

  uint16_t port() const { return port_; }

  // From now on, the uploads counted from `from_upload` (1: the first upload
  // this server sees) whose body is at least `min_body` bytes meet `fault`;
  // the others go through. kNone makes every upload go through again.
  void Misbehave(Fault fault, int from_upload = 1, uint64_t min_body = 0);

  // Lets the upload held by kHold go on (one per call).
  void Release();

  // Uploads seen, and those of them that met the fault (for kHold: that
  // are held or were).
  int Uploads() const { return uploads_; }
  int Faulted() const { return faulted_; }

 private:
  void Serve();
  void Handle(int client);
  // True when the upload with this number and body length meets the fault;
  // sets *fault.
  bool Chosen(int number, uint64_t body, Fault* fault);

  uint16_t upstream_port_;
  uint16_t port_ = 0;
  int listener_ = -1;
  int stop_fd_ = -1;     // an eventfd: readable once the server is to stop
  int release_fd_ = -1;  // an eventfd counting the releases not yet used by kHold
  std::thread thread_;

  std::mutex mutex_;  // guards the three choices below
  Fault fault_ = Fault::kNone;
  int from_upload_ = 1;
  uint64_t min_body_ = 0;
  std::atomic<int> uploads_{0};
  std::atomic<int> faulted_{0};
};

}  // namespace qs::test
