// The HTTP layer against clients that hold connections, trickle bytes or
// send more than they may, on real loopback sockets with the server's
// limits set short: slow heads do not keep others waiting, a head that
// never ends is cut at its deadline, the per-address cap, refusals decided
// from the head before the body is read, many requests on one connection
// and which connections each HTTP version keeps; pages answered while
// every background worker is busy.
// (The large upload's memory is checked on the program, in
// server_program_test.)
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "tests/server/server_harness.h"
#include "tests/support/bounded_wait.h"

using namespace qs::test;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kBook = "{0A1B2C3D-4E5F-6789-ABCD-EF0123456789}";

// A raw client connection from a chosen loopback address.
class CRawConnection {
 public:
  CRawConnection(int port, const std::string& from = "127.0.0.1") : fd_(ConnectFrom(port, from)) {
    connected_ = fd_ >= 0;
  }
  ~CRawConnection() {
    if (fd_ >= 0) close(fd_);
  }
  CRawConnection(const CRawConnection&) = delete;
  CRawConnection& operator=(const CRawConnection&) = delete;

  bool connected() const { return connected_; }
  int fd() const { return fd_; }
  bool Send(const std::string& bytes) {
    return send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // Reads one reply (head and Content-Length body, or the head alone for
  // a HEAD request); empty when the connection ended or nothing came
  // within `wait`.
  std::string ReadReply(std::chrono::milliseconds wait, bool head_only = false) {
    auto deadline = Clock::now() + wait;
    while (Clock::now() < deadline) {
      size_t end = pending_.find("\r\n\r\n");
      if (end != std::string::npos) {
        size_t length = 0;
        size_t at = pending_.find("Content-Length: ");
        if (at != std::string::npos && at < end && !head_only) length = std::stoul(pending_.substr(at + 16));
        if (pending_.size() >= end + 4 + length) {
          std::string reply = pending_.substr(0, end + 4 + length);
          pending_.erase(0, reply.size());
          return reply;
        }
      }
      if (!Receive(deadline)) return {};
    }
    return {};
  }
  // Whether the server ends the connection within `wait` (what it sends
  // first is read and dropped).
  bool ClosedWithin(std::chrono::milliseconds wait) {
    auto deadline = Clock::now() + wait;
    while (Clock::now() < deadline) {
      if (!Receive(deadline)) return closed_;
    }
    return false;
  }

 private:
  // Reads what is there, waiting until `deadline`; false on the end of
  // the connection or the deadline.
  bool Receive(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{fd_, POLLIN, 0};
    if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) return false;
    char buf[65536];
    ssize_t n = recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) {
      closed_ = true;
      return false;
    }
    pending_.append(buf, static_cast<size_t>(n));
    return true;
  }

  int fd_ = -1;
  bool connected_ = false;
  bool closed_ = false;
  std::string pending_;
};

int StatusCode(const std::string& reply) { return reply.size() > 12 ? std::atoi(reply.substr(9, 3).c_str()) : 0; }

const std::string kGetHome = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

// Where a test handler's worker stops until the test lets it on (a slow
// upload, a slow disk). Each arrival is counted and its thread's priority
// noted, so the test sees which pool ran it; a closed gate keeps every
// arrival waiting until Release, after which all pass.
class CGate {
 public:
  enum QSState { kOpen, kClosed };
  explicit CGate(QSState state) : released_(state == kOpen) {}

  // On the arriving thread; returns once the gate is open.
  void Pass() {
    std::unique_lock<std::mutex> lock(mutex_);
    nice_ = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    ++arrived_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return released_; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  int Arrived() {
    std::lock_guard<std::mutex> lock(mutex_);
    return arrived_;
  }
  // The priority of the last arrival's thread.
  int Nice() {
    std::lock_guard<std::mutex> lock(mutex_);
    return nice_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int arrived_ = 0;
  int nice_ = 0;
  bool released_;
};

}  // namespace

TEST(Transport, SlowHeadsDoNotKeepOtherClientsWaiting) {
  CRunningServer s([](qs::server::QSServerOptions& o) {
    o.transport.head_timeout = Scaled(std::chrono::seconds(60));
    o.transport.max_connections_per_address = 1000;
  });
  constexpr int kSlow = 200;
  std::vector<std::unique_ptr<CRawConnection>> slow;
  for (int i = 0; i < kSlow; ++i) {
    slow.push_back(std::make_unique<CRawConnection>(s.port()));
    ASSERT_TRUE(slow.back()->connected()) << i;
    ASSERT_TRUE(slow.back()->Send("G"));
  }
  std::atomic<bool> done{false};
  // One byte a second on every slow connection, never a whole head.
  std::thread trickle([&] {
    while (!done) {
      for (auto& c : slow) c->Send("E");
      for (int i = 0; i < 10 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  for (int i = 0; i < 20; ++i) {
    CRawConnection c(s.port());
    ASSERT_TRUE(c.Send(kGetHome)) << i;
    EXPECT_EQ(StatusCode(c.ReadReply(Scaled(std::chrono::seconds(5)))), 200) << "request " << i;
  }
  done = true;
  trickle.join();
  for (auto& c : slow) EXPECT_FALSE(c->ClosedWithin(std::chrono::milliseconds(0)));
}

TEST(Transport, AHeadThatNeverEndsIsCutAtItsDeadline) {
  const auto kDeadline = Scaled(std::chrono::milliseconds(800));
  CRunningServer s([&](qs::server::QSServerOptions& o) { o.transport.head_timeout = kDeadline; });
  CRawConnection c(s.port());
  ASSERT_TRUE(c.Send("GET / HTTP/1.1\r\n"));
  auto start = Clock::now();
  std::atomic<bool> done{false};
  // A header line every 100 ms: each read makes progress, the head never ends.
  std::thread trickle([&] {
    for (int i = 0; !done && i < 1000; ++i) {
      c.Send("X-Pad-" + std::to_string(i) + ": 1\r\n");
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  bool closed = c.ClosedWithin(kDeadline * 10);
  auto took = Clock::now() - start;
  done = true;
  trickle.join();
  EXPECT_TRUE(closed);
  EXPECT_GE(took, kDeadline - std::chrono::milliseconds(100));
  std::vector<std::string> lines;
  WaitUntil([&] { return !(lines = s.LogLines()).empty(); }, "the log line");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(" 408 "), std::string::npos) << lines[0];
}

// A connection over its address's cap is told to come back (503 with
// Retry-After, the reason in the API's status block, one log line) rather
// than closed unanswered. A trusted proxy's connections each carry another
// client: the cap leaves its address out. A connection that ends frees its
// place.
TEST(Transport, ConnectionsOverTheCapOfOneAddressAreToldToRetry) {
  CRunningServer s([](qs::server::QSServerOptions& o) {
    o.transport.max_connections_per_address = 4;
    o.trusted_proxies = {"127.0.0.3"};
  });
  std::vector<std::unique_ptr<CRawConnection>> held;
  for (const char* from : {"127.0.0.1", "127.0.0.3"})
    for (int i = 0; i < 4; ++i) held.push_back(std::make_unique<CRawConnection>(s.port(), from));
  // The accept order is not the connect order: give the server time to
  // count all four before the fifth.
  std::this_thread::sleep_for(Scaled(std::chrono::milliseconds(300)));
  const struct {
    const char* what;
    const char* from;
    bool served;
  } cases[] = {
      {"a fifth from the same address", "127.0.0.1", false},
      {"one from another address", "127.0.0.2", true},
      {"a fifth from the trusted proxy", "127.0.0.3", true},
  };
  for (const auto& c : cases) {
    CRawConnection extra(s.port(), c.from);
    ASSERT_TRUE(extra.connected()) << c.what;
    extra.Send(kGetHome);
    std::string reply = extra.ReadReply(Scaled(std::chrono::seconds(5)));
    EXPECT_EQ(StatusCode(reply), c.served ? 200 : 503) << c.what;
    EXPECT_EQ(reply.find("Retry-After: 5\r\n") != std::string::npos, !c.served) << c.what << reply;
  }
  {
    // An upload's connection over the cap: the worker reads and shows the
    // status block.
    CRawConnection extra(s.port(), "127.0.0.1");
    extra.Send("POST /qsweb/api/login.jsp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 3\r\n\r\nu=a");
    std::string reply = extra.ReadReply(Scaled(std::chrono::seconds(5)));
    EXPECT_EQ(StatusCode(reply), 503);
    EXPECT_NE(reply.find("<!--QSStatusBeginThe server is busy: too many connections from your address."),
              std::string::npos)
        << reply;
  }
  std::vector<std::string> lines;
  WaitUntil([&] { return (lines = s.LogLines()).size() >= 4; }, "the log lines");
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.find("127.0.0.1 GET / 503 ") != std::string::npos; }),
            1)
      << ::testing::PrintToString(lines);
  for (auto& c : held) {
    ASSERT_TRUE(c->Send(kGetHome));
    EXPECT_EQ(StatusCode(c->ReadReply(Scaled(std::chrono::seconds(5)))), 200) << "the held ones still work";
  }
  // A connection that ends gives its place back to its address.
  held.front().reset();
  WaitUntil(
      [&] {
        CRawConnection again(s.port(), "127.0.0.1");
        return again.Send(kGetHome) && StatusCode(again.ReadReply(Scaled(std::chrono::seconds(5)))) == 200;
      },
      "a place given back to 127.0.0.1");
}

// 200 MiB declared, written slowly while the client watches for the
// answer: the server must answer from the head and take (nearly) none of
// the body.
TEST(Transport, RefusalsFromTheHeadArriveBeforeTheBodyIsTaken) {
  CRunningServer s([](qs::server::QSServerOptions& o) { o.max_upload_bytes = 100 << 20; });
  s.AddUser("ann", "ann-pw");
  auto client = s.Client();
  std::string ann = LogIn(*client, "ann", "ann-pw");
  ASSERT_FALSE(ann.empty());
  const uint64_t kDeclared = 200ull << 20;
  const struct {
    const char* what;
    std::string cookie;
    uint64_t declared;
    int status;
  } cases[] = {
      {"over the limit", ann, kDeclared, 413},
      {"an unknown session", "QSWEBSESSION=" + std::string(64, 'a'), 90ull << 20, 401},
      {"no session", "", 90ull << 20, 401},
  };
  for (const auto& c : cases) {
    CRawConnection conn(s.port());
    std::string head = "POST /qsweb/api/upload.jsp HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                       "Content-Type: multipart/form-data; boundary=b\r\nContent-Length: " +
                       std::to_string(c.declared) + "\r\n";
    if (!c.cookie.empty()) head += "Cookie: " + c.cookie + "\r\n";
    ASSERT_TRUE(conn.Send(head + "\r\n")) << c.what;
    fcntl(conn.fd(), F_SETFL, fcntl(conn.fd(), F_GETFL) | O_NONBLOCK);
    const std::string piece(64 * 1024, 'x');
    uint64_t written = 0;
    std::string reply;
    auto deadline = Clock::now() + Scaled(std::chrono::seconds(20));
    while (written < c.declared && Clock::now() < deadline) {
      ssize_t n = send(conn.fd(), piece.data(), piece.size(), MSG_NOSIGNAL);
      if (n > 0) written += static_cast<uint64_t>(n);
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) break;  // the server closed
      pollfd p{conn.fd(), POLLIN, 0};
      if (poll(&p, 1, 5) > 0) {
        char buf[4096];
        ssize_t got = recv(conn.fd(), buf, sizeof buf, 0);
        if (got <= 0) break;
        reply.append(buf, static_cast<size_t>(got));
        if (reply.find("QSStatusEnd") != std::string::npos) break;
      }
    }
    EXPECT_EQ(StatusCode(reply), c.status) << c.what;
    EXPECT_LT(written, uint64_t{16} << 20) << c.what << ": the client could write " << written << " bytes";
  }
}

TEST(Transport, ManyRequestsShareOneKeptAliveConnection) {
  CRunningServer s;
  CRawConnection c(s.port());
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(c.Send(i % 2 ? kGetHome : "GET /qsweb/serverlist.xml HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")) << i;
    std::string reply = c.ReadReply(Scaled(std::chrono::seconds(10)));
    ASSERT_EQ(StatusCode(reply), 200) << "request " << i;
  }
  EXPECT_FALSE(c.ClosedWithin(std::chrono::milliseconds(0)));
}

TEST(Transport, EachVersionKeepsOrEndsTheConnectionAsAsked) {
  CRunningServer s;
  struct Case {
    const char* request;
    const char* status_line;
    const char* connection;  // the reply's Connection header, or ""
    bool kept;
  } cases[] = {
      {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 200 OK\r\n", "", true},
      {"GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", "HTTP/1.1 200 OK\r\n", "close", false},
      {"GET / HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK\r\n", "", false},
      {"GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", "HTTP/1.0 200 OK\r\n", "keep-alive", true},
      {"GET /nothing HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 404 Not Found\r\n", "", true},
  };
  for (const auto& c : cases) {
    CRawConnection conn(s.port());
    ASSERT_TRUE(conn.Send(c.request)) << c.request;
    std::string reply = conn.ReadReply(Scaled(std::chrono::seconds(10)));
    EXPECT_EQ(reply.rfind(c.status_line, 0), 0u) << reply;
    size_t head_end = reply.find("\r\n\r\n");
    size_t at = reply.find("\r\nConnection: ");
    std::string connection = at < head_end ? reply.substr(at + 14, reply.find("\r\n", at + 2) - at - 14) : "";
    EXPECT_EQ(connection, c.connection) << c.request;
    EXPECT_NE(reply.find("\r\nContent-Length: " + std::to_string(reply.size() - head_end - 4) + "\r\n"),
              std::string::npos)
        << reply;
    if (c.kept) {
      ASSERT_TRUE(conn.Send(c.request));
      EXPECT_EQ(StatusCode(conn.ReadReply(Scaled(std::chrono::seconds(10)))), StatusCode(reply)) << c.request;
    } else {
      EXPECT_TRUE(conn.ClosedWithin(Scaled(std::chrono::seconds(10)))) << c.request;
    }
  }
}

TEST(Transport, TheSessionCookieIsSecureBehindTls) {
  for (bool behind_tls : {false, true}) {
    CRunningServer s([&](qs::server::QSServerOptions& o) { o.behind_tls = behind_tls; });
    s.AddUser("ann", "ann-pw");
    auto client = s.Client();
    QSLoginReply reply = LogInReply(*client, "ann", "ann-pw");
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.set_cookie.find("; Secure") != std::string::npos, behind_tls) << reply.set_cookie;
    httplib::Headers headers{{"Cookie", reply.cookie}};
    auto out = client->Post("/qsweb/api/logout.jsp", headers, "", "application/x-www-form-urlencoded");
    ASSERT_TRUE(out);
    EXPECT_EQ(out->get_header_value("Set-Cookie").find("; Secure") != std::string::npos, behind_tls);
  }
}

namespace {

using qs::server::QSLane;

// Requests for "/slow" run on the background workers and wait at the gate
// there until released; any other request is a page.
class CLaneHandler : public qs::server::IHttpHandler {
 public:
  qs::server::QSHeadDecision OnHead(qs::server::QSHttpRequest& req, qs::server::QSHttpResponse&) override {
    qs::server::QSHeadDecision d;
    d.lane = req.path == "/slow" ? QSLane::kBackground : QSLane::kPages;
    return d;
  }
  void Handle(qs::server::QSHttpRequest& req, qs::server::QSHttpResponse& res) override {
    if (req.path == "/slow") slow_gate.Pass();
    res.SetContent("done " + req.path, "text/plain");
  }
  void Finish(const qs::server::QSHttpRequest&, qs::server::QSHttpResponse&) override {}
  void Log(const qs::server::QSHttpRequest&, int, uint64_t, double) override {}

  CGate slow_gate{CGate::kClosed};
};

}  // namespace

TEST(Transport, PagesAreAnsweredWhileEveryBackgroundWorkerIsBusy) {
  CLaneHandler handler;
  qs::server::QSTransportLimits limits;
  limits.worker_threads = 1;
  limits.background_threads = 1;
  qs::server::CHttpTransport transport(handler, limits);
  std::string error;
  ASSERT_TRUE(transport.Listen("127.0.0.1", 0, &error)) << error;
  const int base_nice = getpriority(PRIO_PROCESS, 0);
  std::thread run([&] { transport.Run(); });
  {
    CRawConnection slow(transport.port()), queued(transport.port()), page(transport.port());
    EXPECT_TRUE(slow.Send("GET /slow HTTP/1.1\r\nHost: a\r\n\r\n"));
    WaitUntil([&] { return handler.slow_gate.Arrived() == 1; }, "the slow request on its worker");
    // A second slow request waits for the one background worker; the page
    // has its own.
    EXPECT_TRUE(queued.Send("GET /slow HTTP/1.1\r\nHost: a\r\n\r\n"));
    EXPECT_TRUE(page.Send("GET /page HTTP/1.1\r\nHost: a\r\n\r\n"));
    std::string reply = page.ReadReply(Scaled(std::chrono::milliseconds(10000)));
    EXPECT_EQ(StatusCode(reply), 200) << reply;
    EXPECT_NE(reply.find("done /page"), std::string::npos) << reply;
    EXPECT_EQ(handler.slow_gate.Arrived(), 1);
    EXPECT_EQ(handler.slow_gate.Nice(), std::min(19, base_nice + limits.background_nice));

    handler.slow_gate.Release();
    for (CRawConnection* c : {&slow, &queued}) {
      std::string done = c->ReadReply(Scaled(std::chrono::milliseconds(10000)));
      EXPECT_NE(done.find("done /slow"), std::string::npos) << done;
    }
  }
  handler.slow_gate.Release();
  transport.Stop();
  run.join();
}

namespace {

// Streams every POST body to a sink on the background workers. The sink
// keeps only a count and a running digest of what it was given; each
// piece passes the gate first (so the test sees its thread's priority,
// and a closed gate holds the first piece until released: a slow disk).
// It can say stop after a number of bytes (a malformed body).
class CSinkHandler : public qs::server::IHttpHandler {
 public:
  explicit CSinkHandler(CGate::QSState pieces = CGate::kOpen) : gate(pieces) {}

  class CSink : public qs::server::IBodySink {
   public:
    explicit CSink(CSinkHandler& owner) : owner_(owner) {}
    bool Write(const char* data, size_t size) override { return owner_.Took(data, size); }

   private:
    CSinkHandler& owner_;
  };

  CGate gate;
  uint64_t stop_after = 0;  // 0: never

  qs::server::QSHeadDecision OnHead(qs::server::QSHttpRequest& req, qs::server::QSHttpResponse&) override {
    qs::server::QSHeadDecision d;
    d.lane = QSLane::kBackground;
    d.max_body = uint64_t{1} << 40;
    req.sink = std::make_unique<CSink>(*this);
    return d;
  }
  void Handle(qs::server::QSHttpRequest& req, qs::server::QSHttpResponse& res) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!req.body_complete) res.status = 422;
    res.SetContent(std::string(req.body_complete ? "whole " : "stopped ") + std::to_string(bytes_) + " " +
                       std::to_string(digest_),
                   "text/plain");
  }
  void Finish(const qs::server::QSHttpRequest&, qs::server::QSHttpResponse&) override {}
  void Log(const qs::server::QSHttpRequest&, int, uint64_t, double) override {}

  bool Took(const char* data, size_t size) {
    gate.Pass();
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = 0; i < size; ++i) digest_ = (digest_ ^ static_cast<unsigned char>(data[i])) * 1099511628211ull;
    bytes_ += size;
    return stop_after == 0 || bytes_ < stop_after;
  }

 private:
  std::mutex mutex_;
  uint64_t bytes_ = 0;
  uint64_t digest_ = 14695981039346656037ull;
};

// The transport with one handler, serving on a thread while it lives.
class CServedTransport {
 public:
  explicit CServedTransport(qs::server::IHttpHandler& handler, qs::server::QSTransportLimits limits = Limits())
      : transport_(handler, std::move(limits)) {
    std::string error;
    listening_ = transport_.Listen("127.0.0.1", 0, &error);
    EXPECT_TRUE(listening_) << error;
    if (listening_) run_ = std::thread([this] { transport_.Run(); });
  }
  ~CServedTransport() {
    transport_.Stop();
    if (run_.joinable()) run_.join();
  }
  int port() const { return transport_.port(); }
  static qs::server::QSTransportLimits Limits() {
    qs::server::QSTransportLimits limits;
    limits.background_threads = 1;
    return limits;
  }

 private:
  qs::server::CHttpTransport transport_;
  bool listening_ = false;
  std::thread run_;
};

// The body a test sends: byte i is a function of i, so order matters to
// the digest.
char BodyByte(uint64_t i) { return static_cast<char>(((i * 131) ^ (i >> 11)) & 0xff); }

std::string PostHead(uint64_t length) {
  return "POST /in HTTP/1.1\r\nHost: a\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
}

// Sends body bytes `from` to `length` as fast as the server takes them, in
// pieces of `piece` bytes, until they are all gone, the server closes or stops
// taking them for `stall`; what the server answered meanwhile is kept.
struct QSSent {
  uint64_t written = 0;
  std::string reply;
};
QSSent SendBody(int fd, uint64_t from, uint64_t length, size_t piece, std::chrono::milliseconds stall) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  QSSent sent;
  std::string buf(piece, '\0');
  auto last_progress = Clock::now();
  while (from + sent.written < length && Clock::now() - last_progress < stall) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(piece, length - from - sent.written));
    for (size_t i = 0; i < n; ++i) buf[i] = BodyByte(from + sent.written + i);
    ssize_t out = send(fd, buf.data(), n, MSG_NOSIGNAL);
    if (out > 0) {
      sent.written += static_cast<uint64_t>(out);
      last_progress = Clock::now();
    }
    if (out < 0 && errno != EAGAIN && errno != EWOULDBLOCK) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, out > 0 ? 0 : 5) > 0) {
      char in[4096];
      ssize_t got = recv(fd, in, sizeof in, 0);
      if (got <= 0) break;
      sent.reply.append(in, static_cast<size_t>(got));
    }
  }
  return sent;
}

std::string ExpectedAnswer(const char* how, uint64_t length) {
  uint64_t digest = 14695981039346656037ull;
  for (uint64_t i = 0; i < length; ++i) digest = (digest ^ static_cast<unsigned char>(BodyByte(i))) * 1099511628211ull;
  return std::string(how) + " " + std::to_string(length) + " " + std::to_string(digest);
}

}  // namespace

// A body in many small pieces reaches the handler's sink whole and in
// order, written on a background worker, not on the I/O thread that read it.
TEST(Transport, AStreamedBodyGoesToItsSinkWholeAndInOrderOnAWorker) {
  CSinkHandler handler;
  CServedTransport served(handler);
  const uint64_t kLength = 300 * 1000 + 7;
  CRawConnection conn(served.port());
  int on = 1;
  setsockopt(conn.fd(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  ASSERT_TRUE(conn.Send(PostHead(kLength)));
  QSSent sent = SendBody(conn.fd(), 0, kLength, 997, Scaled(std::chrono::milliseconds(10000)));
  ASSERT_EQ(sent.written, kLength);
  std::string reply = sent.reply + conn.ReadReply(Scaled(std::chrono::milliseconds(10000)));
  EXPECT_EQ(StatusCode(reply), 200) << reply;
  EXPECT_NE(reply.find(ExpectedAnswer("whole", kLength)), std::string::npos) << reply;
  EXPECT_EQ(handler.gate.Nice(), std::min(19, getpriority(PRIO_PROCESS, 0) + CServedTransport::Limits().background_nice));
}

// A sink that says stop ends the request with the handler's answer, and
// the rest of the body is not taken.
TEST(Transport, ASinkThatStopsIsAnsweredWithoutTakingTheRest) {
  CSinkHandler handler;
  handler.stop_after = 1 << 20;
  CServedTransport served(handler);
  const uint64_t kLength = uint64_t{200} << 20;
  CRawConnection conn(served.port());
  ASSERT_TRUE(conn.Send(PostHead(kLength)));
  QSSent sent = SendBody(conn.fd(), 0, kLength, 64 * 1024, Scaled(std::chrono::milliseconds(3000)));
  EXPECT_EQ(StatusCode(sent.reply), 422) << sent.reply;
  EXPECT_NE(sent.reply.find("stopped "), std::string::npos) << sent.reply;
  EXPECT_LT(sent.written, uint64_t{32} << 20) << "the client could write " << sent.written << " bytes";
}

// While the sink is held up (a slow disk) the body is not buffered: the
// client soon cannot send more; once the sink goes on, the body arrives
// whole.
TEST(Transport, ABodyWaitsInTheSocketWhileItsSinkIsHeldUp) {
  CSinkHandler handler(CGate::kClosed);
  CServedTransport served(handler);
  const uint64_t kLength = uint64_t{64} << 20;
  CRawConnection conn(served.port());
  ASSERT_TRUE(conn.Send(PostHead(kLength)));
  QSSent held = SendBody(conn.fd(), 0, kLength, 64 * 1024, Scaled(std::chrono::milliseconds(500)));
  EXPECT_EQ(handler.gate.Arrived(), 1);
  EXPECT_LT(held.written, uint64_t{32} << 20) << "the server took " << held.written << " bytes into memory";
  handler.gate.Release();
  QSSent rest = SendBody(conn.fd(), held.written, kLength, 64 * 1024, Scaled(std::chrono::milliseconds(10000)));
  EXPECT_EQ(held.written + rest.written, kLength);
  std::string reply = rest.reply + conn.ReadReply(Scaled(std::chrono::milliseconds(10000)));
  EXPECT_EQ(StatusCode(reply), 200) << reply;
  EXPECT_NE(reply.find(ExpectedAnswer("whole", kLength)), std::string::npos) << reply;
}

// A body's time is bounded three ways: by the idle time between its
// pieces, by the rate it must keep up after a grace period, and by a
// deadline for the whole; a body sent slowly but steadily for far longer
// than the idle time still goes through.
TEST(Transport, TrickledBodiesAreCutByRateAndDeadlineButSteadyOnesGoThrough) {
  using std::chrono::milliseconds;
  const double scale = TimeScale();
  const struct {
    const char* what;
    milliseconds idle, grace, whole;
    uint64_t min_rate;  // bytes a second on a quiet machine
    size_t piece;       // bytes every 50 ms (scaled)
    int pieces;
    bool goes_through;
  } cases[] = {
      {"steady, 5 times the idle time", milliseconds(400), milliseconds(300), milliseconds(60000), 1000, 100, 40, true},
      {"a byte now and then, under the rate", milliseconds(60000), milliseconds(300), milliseconds(60000), 1000, 1, 200,
       false},
      {"fast enough, past the whole body's deadline", milliseconds(60000), milliseconds(300), milliseconds(600), 1000,
       100, 40, false},
      {"no rate asked: a byte now and then within the idle time", milliseconds(400), milliseconds(300),
       milliseconds(60000), 0, 1, 30, true},
  };
  for (const auto& c : cases) {
    CSinkHandler handler;
    qs::server::QSTransportLimits limits = CServedTransport::Limits();
    limits.body_idle_timeout = Scaled(c.idle);
    limits.body_grace = Scaled(c.grace);
    limits.body_timeout = Scaled(c.whole);
    limits.body_min_rate = static_cast<uint64_t>(static_cast<double>(c.min_rate) / scale);
    if (c.min_rate > 0 && limits.body_min_rate == 0) limits.body_min_rate = 1;
    CServedTransport served(handler, limits);
    const uint64_t length = static_cast<uint64_t>(c.piece) * static_cast<uint64_t>(c.pieces);
    CRawConnection conn(served.port());
    ASSERT_TRUE(conn.Send(PostHead(length))) << c.what;
    uint64_t written = 0;
    bool cut = false;
    for (int i = 0; i < c.pieces && !cut; ++i) {
      std::string piece;
      for (size_t k = 0; k < c.piece; ++k) piece += BodyByte(written + k);
      if (!conn.Send(piece)) {
        cut = true;
        break;
      }
      written += piece.size();
      if (i + 1 == c.pieces) break;
      pollfd p{conn.fd(), POLLIN, 0};
      // The wait between pieces; a server that ends the connection (or
      // answers early) ends it.
      if (poll(&p, 1, static_cast<int>(Scaled(milliseconds(50)).count())) > 0) cut = true;
    }
    if (c.goes_through) {
      EXPECT_FALSE(cut) << c.what;
      std::string reply = conn.ReadReply(Scaled(milliseconds(10000)));
      EXPECT_EQ(StatusCode(reply), 200) << c.what << ": " << reply;
      EXPECT_NE(reply.find(ExpectedAnswer("whole", length)), std::string::npos) << c.what << ": " << reply;
    } else {
      EXPECT_TRUE(cut) << c.what << ": all " << written << " bytes were taken";
      EXPECT_LT(written, length) << c.what;
      EXPECT_TRUE(conn.ClosedWithin(Scaled(milliseconds(10000)))) << c.what;
    }
  }
}

// Framing a proxy in front might read otherwise is refused from the head,
// and the connection closed, so a second request hidden in the body is
// never answered; so is an HTTP/1.1 head without exactly one Host. A
// method HTTP knows that nothing here serves gets 405 with the methods
// that are, and one no server knows 501.
TEST(Transport, HeadsWithDoubtfulFramingOrMethodsAreRefused) {
  CRunningServer s;
  const std::string kHidden = "GET /qsweb/serverlist.xml HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  auto with_coding = [&](const std::string& coding) {
    return "POST /qsweb/api/login.jsp HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: " + coding + "\r\n\r\n" +
           kHidden;
  };
  const struct {
    std::string request;
    int status;
    const char* allow;  // the Allow header, when one is due
    bool closed;
  } cases[] = {
      {with_coding("xchunked"), 400, "", true},
      {with_coding("gzip"), 400, "", true},
      {with_coding("identity"), 400, "", true},
      {with_coding("chunked, identity"), 400, "", true},
      {with_coding("chunked, gzip"), 400, "", true},
      {with_coding("chunked, chunked"), 400, "", true},
      {with_coding("gzip, chunked"), 501, "", true},
      {"POST /qsweb/api/login.jsp HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n\r\n" +
           kHidden,
       400, "", true},
      {"POST /qsweb/api/login.jsp HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400, "", true},
      {"GET / HTTP/1.1\r\n\r\n", 400, "", true},
      {"GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400, "", true},
      {"OPTIONS / HTTP/1.1\r\nHost: a\r\n\r\n", 405, "GET, HEAD", true},
      {"DELETE /books/ HTTP/1.1\r\nHost: a\r\n\r\n", 405, "GET, HEAD", true},
      {"PUT /qsweb/api/upload.jsp HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\n\r\nabc", 405, "POST", true},
      {"OPTIONS /nothing HTTP/1.1\r\nHost: a\r\n\r\n", 404, "", true},
      {"BREW / HTTP/1.1\r\nHost: a\r\n\r\n", 501, "", true},
      // Known methods on paths that take others; the connection stays.
      {"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 0\r\n\r\n", 405, "GET, HEAD", false},
      {"GET /qsweb/api/login.jsp HTTP/1.1\r\nHost: a\r\n\r\n", 405, "POST", false},
      // What passes: a final "chunked" alone, HTTP/1.0 without Host.
      {"GET / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: Chunked\r\n\r\n0\r\n\r\n", 200, "", false},
      {"GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", 200, "", false},
  };
  for (const auto& c : cases) {
    CRawConnection conn(s.port());
    ASSERT_TRUE(conn.Send(c.request)) << c.request;
    std::string reply = conn.ReadReply(Scaled(std::chrono::seconds(10)));
    EXPECT_EQ(StatusCode(reply), c.status) << c.request << "\n" << reply;
    size_t head_end = reply.find("\r\n\r\n");
    size_t at = reply.find("\r\nAllow: ");
    std::string allow = at < head_end ? reply.substr(at + 9, reply.find("\r\n", at + 2) - at - 9) : "";
    EXPECT_EQ(allow, c.allow) << c.request;
    if (c.closed) {
      EXPECT_TRUE(conn.ClosedWithin(Scaled(std::chrono::seconds(10)))) << c.request;
    } else {
      ASSERT_TRUE(conn.Send(kHidden));
      EXPECT_EQ(StatusCode(conn.ReadReply(Scaled(std::chrono::seconds(10)))), 200) << c.request;
    }
  }
}

// Requests written together reach the server in one read: each is
// answered at once, not when the kept-alive connection's time runs out.
TEST(Transport, RequestsWrittenTogetherAreEachAnsweredAtOnce) {
  CRunningServer s([](qs::server::QSServerOptions& o) { o.transport.keep_alive_timeout = Scaled(std::chrono::seconds(120)); });
  const std::string kList = "GET /qsweb/serverlist.xml HTTP/1.1\r\nHost: a\r\n\r\n";
  const std::string kLogin = "POST /qsweb/api/login.jsp HTTP/1.1\r\nHost: a\r\nContent-Type: "
                             "application/x-www-form-urlencoded\r\nContent-Length: 12\r\n\r\nmethod=login";
  const struct {
    const char* what;
    std::string together;
    std::vector<int> statuses;
  } cases[] = {
      {"two pages", kGetHome + kList, {200, 200}},
      {"a HEAD, then a page", "HEAD / HTTP/1.1\r\nHost: a\r\n\r\n" + kList, {200, 200}},
      {"a form with its body, then a page", kLogin + kList, {400, 200}},
      {"three", kList + kGetHome + kList, {200, 200, 200}},
  };
  for (const auto& c : cases) {
    CRawConnection conn(s.port());
    ASSERT_TRUE(conn.Send(c.together)) << c.what;
    for (size_t i = 0; i < c.statuses.size(); ++i) {
      // A HEAD reply states a length it does not send.
      bool head_only = i == 0 && c.together.rfind("HEAD", 0) == 0;
      std::string reply = conn.ReadReply(Scaled(std::chrono::seconds(10)), head_only);
      EXPECT_EQ(StatusCode(reply), c.statuses[i]) << c.what << ", reply " << i;
    }
  }
}

namespace {

// Answers every request with the header names and values the test gives,
// as a careless handler might pass a stored or requested text on.
class CHeaderHandler : public qs::server::IHttpHandler {
 public:
  std::vector<std::pair<std::string, std::string>> headers;
  std::string content_type;
  qs::server::QSHeadDecision OnHead(qs::server::QSHttpRequest&, qs::server::QSHttpResponse&) override { return {}; }
  void Handle(qs::server::QSHttpRequest&, qs::server::QSHttpResponse& res) override {
    for (const auto& [name, value] : headers) res.AddHeader(name, value);
    res.SetContent("body", content_type);
  }
  void Finish(const qs::server::QSHttpRequest&, qs::server::QSHttpResponse&) override {}
  void Log(const qs::server::QSHttpRequest&, int, uint64_t, double) override {}
};

}  // namespace

// Whatever a handler puts in a header, a CR or LF in it never starts a
// line of the reply's head: no header and no early end of the head can be
// slipped in.
TEST(Transport, LineBreaksInHeaderTextsNeverStartALineOfTheirOwn) {
  const struct {
    const char* what;
    std::string name, value, content_type;
  } cases[] = {
      {"CR LF in a value", "Location", "/a\r\nSet-Cookie: planted=1", "text/plain"},
      {"a bare LF in a value", "Location", "/a\nSet-Cookie: planted=1", "text/plain"},
      {"a bare CR in a value", "Location", "/a\rSet-Cookie: planted=1", "text/plain"},
      {"an empty line in a value", "Location", "/a\r\n\r\nSet-Cookie: planted=1", "text/plain"},
      {"CR LF in a name", "X-A\r\nSet-Cookie", "planted=1", "text/plain"},
      {"CR LF in the type", "X-A", "1", "text/plain\r\nSet-Cookie: planted=1"},
  };
  for (const auto& c : cases) {
    CHeaderHandler handler;
    handler.headers = {{c.name, c.value}};
    handler.content_type = c.content_type;
    CServedTransport served(handler);
    CRawConnection conn(served.port());
    ASSERT_TRUE(conn.Send("GET / HTTP/1.1\r\nHost: a\r\n\r\n")) << c.what;
    std::string reply = conn.ReadReply(Scaled(std::chrono::seconds(10)));
    size_t head_end = reply.find("\r\n\r\n");
    ASSERT_NE(head_end, std::string::npos) << c.what;
    EXPECT_EQ(reply.substr(head_end + 4), "body") << c.what << "\n" << reply;
    std::string head = reply.substr(0, head_end + 2);
    // Each line ends in CR LF, and none is a planted header.
    size_t lines = 0;
    for (size_t at = 0; at < head.size();) {
      size_t end = head.find("\r\n", at);
      ASSERT_NE(end, std::string::npos) << c.what;
      std::string line = head.substr(at, end - at);
      EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << c.what << ": " << line;
      EXPECT_NE(line.rfind("Set-Cookie", 0), 0u) << c.what << ": " << line;
      ++lines;
      at = end + 2;
    }
    // The status line, the one header, the type and the length.
    EXPECT_EQ(lines, 4u) << c.what << "\n" << head;
  }
}

// A chunked body declares no length: it is held to the size limit and the
// user's quota by the bytes come so far, and refused once past either,
// long before it is all sent.
TEST(Transport, AChunkedUploadIsRefusedOnceItsBytesPassTheLimitOrTheQuota) {
  const struct {
    const char* what;
    uint64_t limit, quota;
    const char* says;
  } cases[] = {
      {"over the size limit", 2 << 20, 0, "The entry is more than 2 MiB; this server takes at most 2 MiB."},
      {"over the user's byte quota", 100 << 20, 1 << 20, "The quota of user ann is 1 MiB"},
  };
  for (const auto& c : cases) {
    CRunningServer s([&](qs::server::QSServerOptions& o) {
      o.max_upload_bytes = c.limit;
      o.quotas.bytes = c.quota;
    });
    s.AddUser("ann", "ann-pw");
    auto client = s.Client();
    std::string ann = LogIn(*client, "ann", "ann-pw");
    ASSERT_FALSE(ann.empty());
    CRawConnection conn(s.port());
    ASSERT_TRUE(conn.Send("POST /qsweb/api/upload.jsp HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                          "Content-Type: multipart/form-data; boundary=b\r\nTransfer-Encoding: chunked\r\n"
                          "Cookie: " +
                          ann + "\r\n\r\n"))
        << c.what;
    fcntl(conn.fd(), F_SETFL, fcntl(conn.fd(), F_GETFL) | O_NONBLOCK);
    const std::string data(64 * 1024, 'x');
    char size_line[16];
    std::snprintf(size_line, sizeof size_line, "%zx\r\n", data.size());
    const std::string chunk = size_line + data + "\r\n";
    const uint64_t kWhole = uint64_t{200} << 20;
    uint64_t written = 0;
    size_t chunk_at = 0;
    std::string reply;
    auto deadline = Clock::now() + Scaled(std::chrono::seconds(20));
    while (written < kWhole && Clock::now() < deadline) {
      ssize_t n = send(conn.fd(), chunk.data() + chunk_at, chunk.size() - chunk_at, MSG_NOSIGNAL);
      if (n > 0) {
        written += static_cast<uint64_t>(n);
        chunk_at = (chunk_at + static_cast<size_t>(n)) % chunk.size();
      }
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) break;
      pollfd p{conn.fd(), POLLIN, 0};
      if (poll(&p, 1, n > 0 ? 0 : 5) > 0) {
        char buf[4096];
        ssize_t got = recv(conn.fd(), buf, sizeof buf, 0);
        if (got <= 0) break;
        reply.append(buf, static_cast<size_t>(got));
        if (reply.find("QSStatusEnd") != std::string::npos) break;
      }
    }
    EXPECT_EQ(StatusCode(reply), 413) << c.what << "\n" << reply;
    EXPECT_NE(reply.find(c.says), std::string::npos) << c.what << "\n" << reply;
    EXPECT_LT(written, uint64_t{32} << 20) << c.what << ": the client could write " << written << " bytes";
  }
}
