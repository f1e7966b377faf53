// Test support: a real HTTP server on 127.0.0.1 (cpp-httplib, free port) that
// serves server lists and misbehaves on request, and a diagnostics log
// recorder installed as the process-wide service.
#pragma once

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/wide.h"
#include "tests/support/bounded_wait.h"
#include "tests/support/recording_global.h"
#include "tests/support/test_env.h"

namespace qs::test {

// Paths served:
//   /list.xml      the current `body`
//   /status/<n>    status n with a small body
//   /redirect      a 302 to /list.xml
//   /cut           announces 1000 bytes, sends 500, closes the connection
//   /stall         announces 1000 bytes, then sends nothing until the
//                  server goes away
//   /chunked/<n>   n bytes of list, chunked, without a length
//   /gzip          the current `body` gzip-compressed, sent with
//                  Content-Encoding: gzip and the compressed length
class CListServer {
 public:
  CListServer() {
    server_.Get("/list.xml", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mutex_);
      res.set_content(body_, "text/xml");
    });
    server_.Get(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      res.status = std::stoi(req.matches[1]);
      res.set_content("<QSWebServerList><QSWebServer Host=\"error.page\"/></QSWebServerList>", "text/xml");
    });
    server_.Get("/redirect", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/list.xml"); });
    server_.Get("/cut", [](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(1000, "text/xml", [](size_t offset, size_t, httplib::DataSink& sink) {
        if (offset > 0) return false;  // drop the connection half-way
        std::string half = "<QSWebServerList><QSWebServer Host=\"cut.example\"/>";
        half.resize(500, ' ');
        sink.write(half.data(), half.size());
        return true;
      });
    });
    server_.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(1000, "text/xml", [this](size_t, size_t, httplib::DataSink&) {
        std::unique_lock<std::mutex> lock(mutex_);
        stop_cv_.wait(lock, [this] { return stopping_; });
        return false;
      });
    });
    server_.Get(R"(/chunked/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      const size_t total = std::stoul(req.matches[1]);
      res.set_chunked_content_provider("text/xml", [total](size_t offset, httplib::DataSink& sink) {
        if (offset >= total) {
          sink.done();
          return true;
        }
        const std::string piece(std::min<size_t>(64 * 1024, total - offset), ' ');
        return sink.write(piece.data(), piece.size());
      });
    });
    server_.Get("/gzip", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mutex_);
      // A type the server would not compress again on its own.
      res.set_header("Content-Encoding", "gzip");
      res.set_content(Gzip(body_), "application/octet-stream");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() is a no-op until the accept loop runs, so wait for it; else a
    // test that never calls the server would hang in the destructor.
    if (port_ > 0) WaitUntil([this] { return server_.is_running(); }, "the list server to start");
  }
  ~CListServer() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    stop_cv_.notify_all();
    server_.stop();
    thread_.join();
  }

  void SetBody(std::string body) {
    std::lock_guard<std::mutex> lock(mutex_);
    body_ = std::move(body);
  }
  platform::WString Url(const std::string& path) const {
    return platform::Utf8ToWide("http://127.0.0.1:" + std::to_string(port_) + path);
  }
  int port() const { return port_; }

  // `raw` as one gzip member.
  static std::string Gzip(const std::string& raw) {
    z_stream z{};
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) return {};
    std::string out(deflateBound(&z, raw.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
    z.avail_in = static_cast<uInt>(raw.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return rc == Z_STREAM_END ? out : std::string();
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  std::condition_variable stop_cv_;
  bool stopping_ = false;
  std::string body_;
};

// A loopback port nobody listens on: bound once to get it, then released.
inline int ClosedPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  close(fd);
  return port;
}

}  // namespace qs::test
