// The HTTP transport of the reference server, on Boost.Beast over
// Boost.Asio: a few I/O threads serve every connection event by event (no
// thread per connection), and handlers that may be slow run on worker
// pools (one for pages, one at a lower priority for uploads and logins), so
// a slow handler or a slow client never holds up accepting and reading
// others. A file's bytes go from the page cache to the socket (sendfile). Hostile clients meet deadlines and caps:
//
//   - the whole request head must arrive within `head_timeout`, counted
//     from the connection's accept (first request) or from the request's
//     first byte (later requests on a kept-alive connection): absolute, so
//     a byte now and then does not keep a connection;
//   - a body must make progress: no new body bytes for `body_idle_timeout`
//     ends it, and so does a reply the client does not take for as long;
//     after `body_grace` it must also have kept up `body_min_rate` on
//     average, and it must be whole within `body_timeout`, so a byte now
//     and then cannot hold a connection for ever (while a slow but steady
//     upload, longer than the idle time, goes through);
//   - a kept-alive connection waits `keep_alive_timeout` for its next request;
//   - at most `max_connections_per_address` connections from one address
//     (an IPv4 address exactly, an IPv6 one by its /64, which one client
//     commonly holds whole) and `max_connections` in all. A connection
//     over the per-address cap has its request answered 503 with
//     `Retry-After` and closed, so a client behind a busy address (an
//     office behind one NAT) learns to come back instead of seeing its
//     connection vanish; `max_refusals_per_address` such answers may be in
//     progress per address, and a connection past those, or over
//     `max_connections`, is closed as soon as it is accepted (logged as 503
//     all the same);
//   - a head whose body framing a proxy might read otherwise (a
//     Transfer-Encoding whose last coding is not "chunked"), or an
//     HTTP/1.1 head without exactly one Host, is refused with 400 and the
//     connection closed; a method no HTTP server knows gets 501.
//
// Only this file pair knows the HTTP library; handlers see http_message.h.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "server/http/http_message.h"

namespace qs::server {

struct QSTransportLimits {
  std::chrono::milliseconds head_timeout{10000};
  std::chrono::milliseconds body_idle_timeout{30000};
  // The whole body's deadline, from its first byte; time the body waits
  // for a worker that is behind is not counted.
  std::chrono::milliseconds body_timeout{std::chrono::hours(1)};
  // After this much of the body's time, it must have come at
  // `body_min_rate` bytes a second on average (0: no minimum): the client
  // earns 1 s more for each `body_min_rate` bytes it sent.
  std::chrono::milliseconds body_grace{10000};
  uint64_t body_min_rate = 1024;
  std::chrono::milliseconds keep_alive_timeout{30000};
  // An office behind one address: a few dozen browsers holding their usual
  // handful of connections each, and publishers holding one each.
  size_t max_connections_per_address = 512;
  // What a 503 over the per-address cap tells the client to wait.
  int retry_after_seconds = 5;
  // A refusal holds its connection until the request's head is in (within
  // `head_timeout`); this many at a time per address, whatever the cap.
  size_t max_refusals_per_address = 64;
  // Peers whose connections the per-address cap does not count: trusted
  // proxies, each of whose connections carries a different client (the
  // proxy caps its clients itself). `max_connections` still holds. Asked
  // once per connection, at its accept.
  std::function<bool(const std::string& address)> uncapped;
  // Lowered, when the transport is made, to what the process's descriptor
  // limit (first raised to its hard limit) leaves room for.
  size_t max_connections = 10000;
  size_t max_head_bytes = 16 * 1024;
  size_t io_threads = 2;
  // Workers for pages written from the store.
  size_t worker_threads = 4;
  // Workers for slow writes and checks (uploads, logins), apart from the
  // page workers so a reader never queues behind an upload, and at a lower
  // CPU priority (`background_nice`) so on a busy machine the kernel runs
  // the I/O threads and page workers first.
  size_t background_threads = 4;
  int background_nice = 10;
  // Workers for searches, apart from the page workers: a search reads
  // every hit of its words and takes a hundred milliseconds on a book of
  // large pages, and eight readers searching at once held every page
  // worker, so another book's contents page waited behind them. Searches
  // queue among themselves here, a little below the pages' priority.
  size_t search_threads = 2;
  int search_nice = 5;
};

// Where a request's Handle runs.
enum class QSLane {
  kInline,      // on its I/O thread: quick work (a file, a fixed page)
  kPages,       // on the page workers
  kSearch,      // on the search workers
  kBackground,  // on the background workers
};

// What the handler decides from a request's head.
struct QSHeadDecision {
  // The response is already filled: send it without reading the body and
  // close the connection (the unread body cannot be taken for a request).
  bool refuse = false;
  // Where Handle runs; anything that may be slow leaves the I/O threads.
  QSLane lane = QSLane::kInline;
  // A body not streamed to the request's sink is read whole into
  // `body`, up to this many bytes (413 beyond).
  uint64_t max_body = 64 * 1024;
};

// What the transport makes of one request head (`bytes`, its blank line
// included): `parsed` once the head is whole and well-formed; `refusal`,
// the status it is refused with before any handler sees it (0: none);
// and, for a head that passes, how its body is framed. For checking the
// framing rules on any input.
struct QSHeadCheck {
  bool parsed = false;
  int refusal = 0;
  bool chunked = false;
  uint64_t content_length = 0;
};
QSHeadCheck CheckRequestHead(std::string_view bytes, size_t max_head_bytes = 16 * 1024);

class IHttpHandler {
 public:
  virtual ~IHttpHandler() = default;
  // On an I/O thread with the head alone; may set the request's sink.
  virtual QSHeadDecision OnHead(QSHttpRequest& req, QSHttpResponse& res) = 0;
  // With the body read (or streamed); fills the response.
  virtual void Handle(QSHttpRequest& req, QSHttpResponse& res) = 0;
  // Just before any response goes out, the transport's own refusals
  // (400, 408, 413, 500) included: error pages, shared headers.
  virtual void Finish(const QSHttpRequest& req, QSHttpResponse& res) = 0;
  // Once per request when its exchange ended, however it ended; `status`
  // 499 when the client went away first.
  virtual void Log(const QSHttpRequest& req, int status, uint64_t bytes, double ms) = 0;
};

class CHttpTransport {
 public:
  CHttpTransport(IHttpHandler& handler, QSTransportLimits limits);
  ~CHttpTransport();
  CHttpTransport(const CHttpTransport&) = delete;
  CHttpTransport& operator=(const CHttpTransport&) = delete;

  // Binds and listens (SO_REUSEADDR only, backlog 511); port 0 picks a free
  // one. False with "cannot listen on H:P: <reason>" in `error`.
  bool Listen(const std::string& host, int port, std::string* error);
  int port() const;
  // Serves until Stop and every request in progress has been answered.
  void Run();
  // From any thread, also before Run: stops accepting, ends idle
  // connections and lets the others finish their request.
  void Stop();

  // The implementation, named here for the connection type inside it.
  class CImpl;

 private:
  std::unique_ptr<CImpl> impl_;
};

}  // namespace qs::server
