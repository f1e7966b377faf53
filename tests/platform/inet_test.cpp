// The WinINet stand-in against servers on 127.0.0.1: whole and streamed
// bodies, the session's cookies, reading replies in pieces, and failures
// (refused, silent, cut short, abandoned) that end instead of hanging, and
// answers given before the body was read.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/inet.h"
#include "platform/wide.h"
#include "tests/http/loopback_server.h"
#include "tests/support/bounded_wait.h"

using namespace platform;
using qs::test::LoopbackHttpServer;
using qs::test::RawHttpPeer;

namespace {

// Echoes what the server saw of a POST as "name: value" lines and the body.
void AddEcho(httplib::Server& s) {
  s.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
    std::string out;
    for (const char* h : {"Content-Type", "Content-Length", "Expect", "Cookie", "User-Agent"})
      out += std::string(h) + ": " + (req.has_header(h) ? req.get_header_value(h) : "<none>") + "\n";
    out += "body: " + req.body;
    res.set_content(out, "text/plain");
  });
}

struct Client {
  explicit Client(uint16_t port, const char16_t* agent = u"TestAgent") {
    session = CInternetHandle(InternetOpenW(agent, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
    connection = CInternetHandle(
        InternetConnectW(session.Get(), u"127.0.0.1", port, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0));
  }
  CInternetHandle Open(const char16_t* path) {
    return CInternetHandle(HttpOpenRequestW(connection.Get(), u"POST", path, nullptr, nullptr, nullptr,
                                            INTERNET_FLAG_NO_CACHE_WRITE, 0));
  }
  CInternetHandle session;
  CInternetHandle connection;
};

// Reads the whole reply in pieces of `piece` bytes; false when a read fails.
bool ReadAll(HINTERNET request, std::string* out, uint32_t piece = 7) {
  std::string buf(piece, '\0');
  for (;;) {
    uint32_t n = 0;
    if (!InternetReadFile(request, buf.data(), piece, &n)) return false;
    if (n == 0) return true;
    out->append(buf.data(), n);
  }
}

bool SendEx(HINTERNET request, uint32_t total, const char16_t* headers = u"Content-Type: application/octet-stream\r\n") {
  INTERNET_BUFFERSW in;
  in.lpcszHeader = headers;
  in.dwHeadersLength = headers ? static_cast<uint32_t>(std::u16string_view(headers).size()) : 0;
  in.dwBufferTotal = total;
  return HttpSendRequestExW(request, &in, nullptr, 0, 0);
}

class InternetTest : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = GetInternetTimeouts(); }
  void TearDown() override { SetInternetTimeouts(saved_); }
  InternetTimeouts saved_;
};

}  // namespace

TEST_F(InternetTest, WholeBodyGoesOutWithItsHeaderAndTheReplyReadsInPieces) {
  LoopbackHttpServer server;
  AddEcho(server.server());
  Client c(server.Start());
  ASSERT_TRUE(c.connection);
  CInternetHandle req = c.Open(u"/echo");
  ASSERT_TRUE(req);
  const std::string body = "a=1&b=%C3%BC";
  const char16_t* header = u"Content-Type: application/x-www-form-urlencoded";
  ASSERT_TRUE(HttpSendRequestW(req.Get(), header, 47, body.data(), static_cast<uint32_t>(body.size())))
      << InternetGetLastErrorText();
  uint32_t status = 0, len = sizeof status;
  ASSERT_TRUE(HttpQueryInfoW(req.Get(), HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &len, nullptr));
  EXPECT_EQ(status, 200u);
  std::string reply;
  ASSERT_TRUE(ReadAll(req.Get(), &reply));
  EXPECT_EQ(reply,
            "Content-Type: application/x-www-form-urlencoded\n"
            "Content-Length: 12\n"
            "Expect: <none>\n"
            "Cookie: <none>\n"
            "User-Agent: TestAgent\n"
            "body: a=1&b=%C3%BC");
  // Reading past the end keeps answering zero bytes.
  char b;
  uint32_t n = 9;
  EXPECT_TRUE(InternetReadFile(req.Get(), &b, 1, &n));
  EXPECT_EQ(n, 0u);
}

TEST_F(InternetTest, RequestWithoutBodyHasNoContentType) {
  LoopbackHttpServer server;
  AddEcho(server.server());
  Client c(server.Start());
  CInternetHandle req = c.Open(u"/echo");
  ASSERT_TRUE(HttpSendRequestW(req.Get(), nullptr, 0, nullptr, 0)) << InternetGetLastErrorText();
  std::string reply;
  ASSERT_TRUE(ReadAll(req.Get(), &reply));
  EXPECT_NE(reply.find("Content-Type: <none>\nContent-Length: 0\n"), std::string::npos) << reply;
  EXPECT_NE(reply.find("body: "), std::string::npos);
}

TEST_F(InternetTest, CookieSetByOneRequestGoesWithTheNext) {
  LoopbackHttpServer server;
  AddEcho(server.server());
  server.server().Post("/login", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Set-Cookie", "SID=abc123; Path=/");
    res.set_content("OK", "text/plain");
  });
  Client c(server.Start());
  {
    CInternetHandle login = c.Open(u"/login");
    ASSERT_TRUE(HttpSendRequestW(login.Get(), nullptr, 0, nullptr, 0));
    std::string reply;
    ASSERT_TRUE(ReadAll(login.Get(), &reply));
    EXPECT_EQ(reply, "OK");
  }
  CInternetHandle next = c.Open(u"/echo");
  ASSERT_TRUE(SendEx(next.Get(), 0));
  ASSERT_TRUE(HttpEndRequestW(next.Get(), nullptr, 0, 0)) << InternetGetLastErrorText();
  std::string reply;
  ASSERT_TRUE(ReadAll(next.Get(), &reply));
  EXPECT_NE(reply.find("Cookie: SID=abc123\n"), std::string::npos) << reply;

  // Another session has a jar of its own.
  Client other(server.port());
  CInternetHandle fresh = other.Open(u"/echo");
  ASSERT_TRUE(HttpSendRequestW(fresh.Get(), nullptr, 0, nullptr, 0));
  reply.clear();
  ASSERT_TRUE(ReadAll(fresh.Get(), &reply));
  EXPECT_NE(reply.find("Cookie: <none>\n"), std::string::npos) << reply;
}

TEST_F(InternetTest, StreamedBodyArrivesWholeWithItsContentLength) {
  LoopbackHttpServer server;
  AddEcho(server.server());
  Client c(server.Start());
  CInternetHandle req = c.Open(u"/echo");
  std::string body;
  for (int i = 0; i < 3000; ++i) body += static_cast<char>('a' + i % 26);
  ASSERT_TRUE(SendEx(req.Get(), static_cast<uint32_t>(body.size()))) << InternetGetLastErrorText();
  for (size_t pos = 0; pos < body.size();) {
    uint32_t piece = static_cast<uint32_t>(std::min<size_t>(1024, body.size() - pos));
    uint32_t written = 0;
    ASSERT_TRUE(InternetWriteFile(req.Get(), body.data() + pos, piece, &written)) << InternetGetLastErrorText();
    ASSERT_EQ(written, piece);
    pos += written;
  }
  // Nothing may go beyond the announced length.
  uint32_t written = 7;
  EXPECT_FALSE(InternetWriteFile(req.Get(), "x", 1, &written));
  EXPECT_EQ(written, 0u);
  ASSERT_TRUE(HttpEndRequestW(req.Get(), nullptr, 0, 0)) << InternetGetLastErrorText();
  std::string reply;
  ASSERT_TRUE(ReadAll(req.Get(), &reply, 1024));
  EXPECT_EQ(reply,
            "Content-Type: application/octet-stream\n"
            "Content-Length: 3000\n"
            "Expect: <none>\n"
            "Cookie: <none>\n"
            "User-Agent: TestAgent\n"
            "body: " + body);
}

TEST_F(InternetTest, ErrorStatusStillGivesItsBody) {
  LoopbackHttpServer server;
  server.server().Post("/missing", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("no such page", "text/plain");
  });
  Client c(server.Start());
  CInternetHandle req = c.Open(u"/missing");
  ASSERT_TRUE(HttpSendRequestW(req.Get(), nullptr, 0, nullptr, 0));
  char16_t text[8] = {};
  uint32_t len = sizeof text;
  ASSERT_TRUE(HttpQueryInfoW(req.Get(), HTTP_QUERY_STATUS_CODE, text, &len, nullptr));
  EXPECT_EQ(std::u16string(text), u"404");
  EXPECT_EQ(len, 6u);
  std::string reply;
  ASSERT_TRUE(ReadAll(req.Get(), &reply));
  EXPECT_EQ(reply, "no such page");
}

TEST_F(InternetTest, EndingAShortBodyAbandonsTheRequest) {
  RawHttpPeer peer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nOK");
  Client c(peer.port());
  CInternetHandle req = c.Open(u"/upload");
  ASSERT_TRUE(SendEx(req.Get(), 4096));
  std::string piece(1024, 'z');
  uint32_t written = 0;
  ASSERT_TRUE(InternetWriteFile(req.Get(), piece.data(), 1024, &written));
  EXPECT_FALSE(HttpEndRequestW(req.Get(), nullptr, 0, 0));
  // The peer saw exactly the piece, then the connection closing.
  EXPECT_EQ(peer.Body(), piece);
  EXPECT_NE(peer.Headers().find("Content-Length: 4096\r\n"), std::string::npos);
  char b;
  uint32_t n = 0;
  EXPECT_FALSE(InternetReadFile(req.Get(), &b, 1, &n));
}

// A server may answer from the request's head and close without reading
// the body. A refusal (300 and up) is then the request's answer: the rest
// of the body is taken without being sent, since nobody would read it,
// and the refusal reads as any answer. A success given unread is not an
// answer to a body that never arrived: the request fails.
TEST_F(InternetTest, AnAnswerGivenBeforeTheBodyWasReadCountsOnlyAsARefusal) {
  const struct {
    const char* what;
    std::string reply;
    bool answered;
    uint32_t status;
    std::string body;
    bool whole;  // the answer's body reads to its end
  } cases[] = {
      {"a refusal", "HTTP/1.1 413 Payload Too Large\r\nContent-Length: 9\r\nConnection: close\r\n\r\ntoo large", true,
       413, "too large", true},
      {"a refusal cut short", "HTTP/1.1 401 Unauthorized\r\nContent-Length: 90\r\n\r\nwho are", true, 401, "who are",
       false},
      {"a success", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nOK", false, 0, "", false},
  };
  // Far more than the loopback's socket buffers hold, so the peer's close
  // comes while most of the body is still to go.
  const uint32_t total = 32u << 20;
  const std::string piece(64 * 1024, 'b');
  for (const auto& c : cases) {
    RawHttpPeer peer(c.reply, false, qs::test::RawReplyTime::kAfterHead);
    Client client(peer.port());
    CInternetHandle req = client.Open(u"/upload");
    ASSERT_TRUE(SendEx(req.Get(), total)) << c.what;
    bool writes_ok = true;
    for (uint32_t sent = 0; sent < total && writes_ok; sent += static_cast<uint32_t>(piece.size())) {
      uint32_t written = 0;
      writes_ok = InternetWriteFile(req.Get(), piece.data(), static_cast<uint32_t>(piece.size()), &written);
      EXPECT_EQ(written, writes_ok ? piece.size() : 0u) << c.what;
    }
    bool ended = writes_ok && HttpEndRequestW(req.Get(), nullptr, 0, 0);
    EXPECT_LT(peer.Body().size(), total / 2) << c.what << ": the peer stopped reading";
    EXPECT_EQ(ended, c.answered) << c.what << ": " << InternetGetLastErrorText();
    if (!c.answered) continue;
    uint32_t status = 0, len = sizeof status;
    ASSERT_TRUE(HttpQueryInfoW(req.Get(), HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &len, nullptr));
    EXPECT_EQ(status, c.status) << c.what;
    std::string reply;
    EXPECT_EQ(ReadAll(req.Get(), &reply, 1024), c.whole) << c.what << ": " << InternetGetLastErrorText();
    EXPECT_EQ(reply, c.body) << c.what;
  }
}

TEST_F(InternetTest, ReplyCutShortFailsAfterWhatArrived) {
  RawHttpPeer peer("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + std::string(50, 'r'));
  Client c(peer.port());
  CInternetHandle req = c.Open(u"/x");
  ASSERT_TRUE(HttpSendRequestW(req.Get(), nullptr, 0, "abc", 3));
  std::string reply;
  EXPECT_FALSE(ReadAll(req.Get(), &reply));
  EXPECT_EQ(reply, std::string(50, 'r'));
  EXPECT_EQ(peer.Body(), "abc");
}

TEST_F(InternetTest, HeadersCutShortFailTheSend) {
  RawHttpPeer peer("HTTP/1.1 200 OK\r\nContent-Len");
  Client c(peer.port());
  CInternetHandle req = c.Open(u"/x");
  EXPECT_FALSE(HttpSendRequestW(req.Get(), nullptr, 0, "abc", 3));
}

TEST_F(InternetTest, RefusedConnectionFailsTheSendNotTheOpen) {
  Client c(qs::test::RefusingPort());
  ASSERT_TRUE(c.session);
  ASSERT_TRUE(c.connection);
  CInternetHandle whole = c.Open(u"/x");
  ASSERT_TRUE(whole);
  EXPECT_FALSE(HttpSendRequestW(whole.Get(), nullptr, 0, "abc", 3));
  EXPECT_EQ(InternetGetLastError(), ERROR_INTERNET_CANNOT_CONNECT);
  CInternetHandle streamed = c.Open(u"/x");
  EXPECT_FALSE(SendEx(streamed.Get(), 10));
  uint32_t written = 0;
  EXPECT_FALSE(InternetWriteFile(streamed.Get(), "0123456789", 10, &written));
}

TEST_F(InternetTest, SilentServerEndsTheRequestAtTheStallTimeOut) {
  SetInternetTimeouts({static_cast<uint32_t>(qs::test::Scaled(std::chrono::milliseconds(2000)).count()),
                       static_cast<uint32_t>(qs::test::Scaled(std::chrono::milliseconds(300)).count())});
  RawHttpPeer peer("", /*silent=*/true);
  Client c(peer.port());
  CInternetHandle req = c.Open(u"/x");
  EXPECT_FALSE(HttpSendRequestW(req.Get(), nullptr, 0, "abc", 3));
  EXPECT_EQ(InternetGetLastError(), ERROR_INTERNET_TIMEOUT);
  EXPECT_EQ(peer.Body(), "abc");
}

// A server that sends its answer a byte at a time never stalls, yet never
// finishes: the reply time-out ends the request, whether the head or the
// body trickles.
TEST_F(InternetTest, AnAnswerThatTricklesEndsAtTheReplyTimeOut) {
  using std::chrono::milliseconds;
  SetInternetTimeouts({static_cast<uint32_t>(qs::test::Scaled(milliseconds(2000)).count()),
                       static_cast<uint32_t>(qs::test::Scaled(milliseconds(1000)).count()),
                       static_cast<uint32_t>(qs::test::Scaled(milliseconds(800)).count())});
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 400\r\n\r\n";
  const std::string reply = head + std::string(400, 'x');
  for (size_t trickle_from : {size_t{0}, head.size()}) {
    RawHttpPeer peer(reply, false, qs::test::RawReplyTime::kAfterBody, qs::test::Scaled(milliseconds(50)), trickle_from);
    Client c(peer.port());
    CInternetHandle req = c.Open(u"/x");
    bool sent = HttpSendRequestW(req.Get(), nullptr, 0, "abc", 3);
    EXPECT_EQ(sent, trickle_from > 0) << "from byte " << trickle_from;
    std::string body;
    if (sent) {
      EXPECT_FALSE(ReadAll(req.Get(), &body, 4096)) << body.size() << " bytes read";
    }
    EXPECT_EQ(InternetGetLastError(), ERROR_INTERNET_TIMEOUT) << "from byte " << trickle_from;
    EXPECT_LT(body.size(), 400u);
  }
}

TEST_F(InternetTest, HandlesAreCheckedByKindAndClosedOnce) {
  HINTERNET session = InternetOpenW(u"a", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
  ASSERT_NE(session, nullptr);
  HINTERNET conn = InternetConnectW(session, u"127.0.0.1", 0, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
  ASSERT_NE(conn, nullptr);
  EXPECT_EQ(HttpOpenRequestW(session, u"POST", u"/", nullptr, nullptr, nullptr, 0, 0), nullptr);
  EXPECT_EQ(InternetGetLastError(), ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
  EXPECT_FALSE(HttpSendRequestW(conn, nullptr, 0, nullptr, 0));
  // A child outlives its closed parent.
  HINTERNET req = HttpOpenRequestW(conn, u"POST", u"/", nullptr, nullptr, nullptr, 0, 0);
  ASSERT_NE(req, nullptr);
  EXPECT_TRUE(InternetCloseHandle(session));
  EXPECT_TRUE(InternetCloseHandle(conn));
  EXPECT_FALSE(InternetCloseHandle(conn));
  EXPECT_FALSE(InternetCloseHandle(nullptr));
  EXPECT_TRUE(InternetCloseHandle(req));
}

namespace {

// Streams `body` in 64 KiB pieces and ends the request; false when a step
// fails.
bool StreamBody(HINTERNET req, const std::string& body) {
  if (!SendEx(req, static_cast<uint32_t>(body.size()))) return false;
  for (size_t at = 0; at < body.size();) {
    uint32_t piece = static_cast<uint32_t>(std::min<size_t>(64 * 1024, body.size() - at)), written = 0;
    if (!InternetWriteFile(req, body.data() + at, piece, &written)) return false;
    at += written;
  }
  return HttpEndRequestW(req, nullptr, 0, 0);
}

}  // namespace

// A session keeps one connection for all its requests, streamed uploads
// too, so a worker holds one connection to its server for a whole run.
TEST_F(InternetTest, OneConnectionCarriesEveryRequestOfASession) {
  LoopbackHttpServer server;
  std::mutex mutex;
  std::set<int> ports;
  server.server().Post("/count", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(mutex);
    ports.insert(req.remote_port);
    res.set_content(std::to_string(req.body.size()), "text/plain");
  });
  Client c(server.Start());
  for (size_t size : {size_t{10}, size_t{3000}, size_t{300 * 1024}, size_t{5}}) {
    CInternetHandle req = c.Open(u"/count");
    std::string body(size, 'q');
    bool sent = size == 10 ? HttpSendRequestW(req.Get(), nullptr, 0, body.data(), static_cast<uint32_t>(size))
                           : StreamBody(req.Get(), body);
    ASSERT_TRUE(sent) << size << ": " << InternetGetLastErrorText();
    std::string reply;
    ASSERT_TRUE(ReadAll(req.Get(), &reply, 1024));
    EXPECT_EQ(reply, std::to_string(size));
  }
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(ports.size(), 1u);
}

namespace {

// A peer that plays a script: for each connection in turn, its steps; a
// step reads a request (whole, or only its head) and then sends its reply,
// closing the connection after it when `close` (an empty reply: closes
// without a word). The bodies it read are kept, request by request.
class ScriptedPeer {
 public:
  struct Step {
    bool whole;
    std::string reply;
    bool close;
  };
  explicit ScriptedPeer(std::vector<std::vector<Step>> script) : script_(std::move(script)) {
    listen_fd_ = qs::test::ListenLoopback(&port_);
    thread_ = std::thread([this] { Run(); });
  }
  ~ScriptedPeer() {
    stop_ = true;
    thread_.join();
    close(listen_fd_);
  }
  uint16_t port() const { return port_; }
  std::vector<std::string> Bodies() {
    qs::test::WaitUntil([this] { return done_.load(); }, "the scripted peer to end");
    std::lock_guard<std::mutex> lock(mutex_);
    return bodies_;
  }

 private:
  bool Readable(int fd) {
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 20) > 0) return true;
    }
    return false;
  }
  void Run() {
    for (const auto& steps : script_) {
      if (!Readable(listen_fd_)) return;
      int fd = accept(listen_fd_, nullptr, nullptr);
      std::string in;
      for (const Step& step : steps) {
        size_t head_end = std::string::npos, length = 0;
        char buf[65536];
        while (head_end == std::string::npos || (step.whole && in.size() - head_end < length)) {
          if (!Readable(fd)) break;
          ssize_t n = recv(fd, buf, sizeof buf, 0);
          if (n <= 0) break;
          in.append(buf, static_cast<size_t>(n));
          size_t p = in.find("\r\n\r\n");
          if (head_end == std::string::npos && p != std::string::npos) {
            head_end = p + 4;
            length = qs::test::ContentLengthOf(in.substr(0, head_end));
          }
        }
        {
          std::lock_guard<std::mutex> lock(mutex_);
          bodies_.push_back(head_end == std::string::npos ? "" : in.substr(head_end, length));
        }
        in = head_end == std::string::npos || in.size() < head_end + length ? "" : in.substr(head_end + length);
        if (!step.reply.empty()) send(fd, step.reply.data(), step.reply.size(), MSG_NOSIGNAL);
        if (step.close) break;
      }
      close(fd);
    }
    done_ = true;
  }

  std::vector<std::vector<Step>> script_;
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> done_{false};
  std::mutex mutex_;
  std::vector<std::string> bodies_;
};

}  // namespace

// The kept connection's troubles: the server closing it just as the next
// upload goes out (curl tries again on a new one, from the body's start),
// and a refusal sent from the head of an upload on it (read, as on a new
// connection, although the server stops reading).
TEST_F(InternetTest, UploadsOnTheKeptConnectionSurviveItsEnd) {
  const std::string kOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
  const std::string kTooLarge = "HTTP/1.1 413 Payload Too Large\r\nContent-Length: 9\r\nConnection: close\r\n\r\ntoo large";
  const struct {
    const char* what;
    std::vector<std::vector<ScriptedPeer::Step>> script;
    size_t size;
    uint32_t status;
    std::string answer;
  } cases[] = {
      {"closed as the upload went out",
       {{{true, kOk, false}, {false, "", true}}, {{true, "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nyes", true}}},
       3000,
       200,
       "yes"},
      {"refused from the head", {{{true, kOk, false}, {false, kTooLarge, true}}}, 32u << 20, 413, "too large"},
  };
  // A request waiting on the wrong connection ends soon.
  SetInternetTimeouts({static_cast<uint32_t>(qs::test::Scaled(std::chrono::milliseconds(5000)).count()),
                       static_cast<uint32_t>(qs::test::Scaled(std::chrono::milliseconds(5000)).count())});
  for (const auto& c : cases) {
    ScriptedPeer peer(c.script);
    Client client(peer.port());
    CInternetHandle first = client.Open(u"/a");
    ASSERT_TRUE(HttpSendRequestW(first.Get(), nullptr, 0, "abc", 3)) << c.what;
    std::string reply;
    ASSERT_TRUE(ReadAll(first.Get(), &reply, 1024)) << c.what;
    first.Close();
    CInternetHandle second = client.Open(u"/b");
    std::string body(c.size, 'z');
    ASSERT_TRUE(StreamBody(second.Get(), body)) << c.what << ": " << InternetGetLastErrorText();
    uint32_t status = 0, len = sizeof status;
    ASSERT_TRUE(HttpQueryInfoW(second.Get(), HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &len, nullptr));
    EXPECT_EQ(status, c.status) << c.what;
    reply.clear();
    EXPECT_TRUE(ReadAll(second.Get(), &reply, 1024)) << c.what;
    EXPECT_EQ(reply, c.answer) << c.what;
    second.Close();
    std::vector<std::string> bodies = peer.Bodies();
    if (c.status == 200) {
      ASSERT_EQ(bodies.size(), 3u) << c.what;
      EXPECT_EQ(bodies[2], body) << c.what << ": the new connection got the whole body";
    }
  }
}
