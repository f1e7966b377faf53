// nginx in front of the server with the configuration the server prints:
// nginx's check accepts it, articles' files come from nginx with the
// headers the server sends for them, everything else (pages, the API,
// attachments, what has no file, other spellings) is the server's answer,
// and the server counts the client nginx saw, not nginx.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <vector>

#include "server/cli/nginx_config.h"
#include "server/http/http_transport.h"
#include "server/pages/page_policy.h"
#include "tests/server/server_harness.h"
#include "tests/support/bounded_wait.h"
#include "tests/support/child_program.h"
#include "tests/support/nginx_process.h"

using namespace qs::test;

namespace fs = std::filesystem;

namespace {

// Runs `program` with `args`, standard output and error to `out`; its exit
// code, or -1.
int RunToFile(const std::string& program, const std::vector<std::string>& args, const std::string& out) {
  ChildStreams streams;
  streams.out = out;
  streams.err_follows_out = true;
  return RunChild(program, args, streams);
}

// A port taken by another program between its choosing and nginx's bind
// is told apart from nginx running: the caller chooses again (with 0,
// nginx's own helper does), instead of failing or, worse, talking to the
// other program.
TEST(NginxProcess, APortTakenBeforeNginxBindsItIsToldApart) {
  ASSERT_TRUE(fs::exists(kNginxProgram)) << "nginx-light is needed";
  TempDir dir;
  int taker = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof addr;
  ASSERT_EQ(bind(taker, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(taker, 8), 0);
  ASSERT_EQ(getsockname(taker, reinterpret_cast<sockaddr*>(&addr), &size), 0);
  const int taken = ntohs(addr.sin_port);
  auto config = [&](int port) {
    qs::server::QSNginxSettings s;
    s.files_dir = (dir.path() / "files").string();
    s.upstreams = {"127.0.0.1:9"};
    s.listen_port = port;
    s.runtime_dir = (dir.path() / "nginx").string();
    return qs::server::RenderNginxConfig(s);
  };
  {
    CNginxProcess nginx(dir.path() / "nginx", taken, config);
    EXPECT_TRUE(nginx.port_taken());
    EXPECT_FALSE(nginx.running());
  }
  CNginxProcess again(dir.path() / "nginx", 0, config);
  EXPECT_TRUE(again.running());
  EXPECT_NE(again.port(), taken);
  close(taker);
}

TEST(NginxConfig, ThePrintedConfigurationPassesNginxsOwnCheck) {
  TempDir dir;
  const std::string server = (BinDir() / "qsweb-server").string();
  const std::string conf = (dir.path() / "nginx.conf").string();
  fs::create_directories(dir.path() / "run");
  ASSERT_EQ(RunToFile(server,
                {"nginx-config", "--files", (dir.path() / "files").string(), "--upstream", "127.0.0.1:9001",
                 "--upstream", "127.0.0.1:9002", "--listen", "18080", "--max-upload-mb", "64", "--runtime",
                 (dir.path() / "run").string()},
                conf),
            0)
      << ReadFileBytes(conf);
  const std::string text = ReadFileBytes(conf);
  EXPECT_NE(text.find("server 127.0.0.1:9002 max_fails="), std::string::npos);
  EXPECT_NE(text.find("client_max_body_size 64m;"), std::string::npos);
  EXPECT_NE(text.find("proxy_request_buffering on;"), std::string::npos);
  EXPECT_NE(text.find("proxy_set_header X-Forwarded-For $proxy_add_x_forwarded_for;"), std::string::npos);
  EXPECT_NE(text.find("--trusted-proxy"), std::string::npos) << "the instances' side is said";
  // nginx lets an idle connection go before the instance would, and sets
  // no bound of its own that would answer 502 while instances have room.
  const qs::server::QSNginxConnectionBudget budget = qs::server::NginxConnectionBudget();
  const qs::server::QSTransportLimits limits;
  EXPECT_LT(std::chrono::seconds(budget.idle_seconds), limits.keep_alive_timeout);
  EXPECT_NE(text.find("worker_processes " + std::to_string(budget.workers) + ";"), std::string::npos);
  EXPECT_NE(text.find("server 127.0.0.1:9001 max_fails=2 fail_timeout=10s;"), std::string::npos);
  EXPECT_EQ(text.find("max_conns"), std::string::npos);
  EXPECT_NE(text.find("keepalive " + std::to_string(budget.idle_per_worker) + ";"), std::string::npos);
  EXPECT_NE(text.find("keepalive_timeout " + std::to_string(budget.idle_seconds) + "s;"), std::string::npos);
  const std::string check = (dir.path() / "check.out").string();
  EXPECT_EQ(RunToFile(kNginxProgram, {"-t", "-q", "-p", (dir.path() / "run").string() + "/", "-c", conf, "-e",
                                (dir.path() / "run/error.log").string()},
                check),
            0)
      << ReadFileBytes(check);

  struct Refused {
    std::vector<std::string> args;
  };
  for (const auto& bad : std::vector<Refused>{{{"nginx-config"}},
                                              {{"nginx-config", "--files", "f", "--upstream", "nohost"}},
                                              {{"nginx-config", "--files", "f", "--upstream", "h:1;evil"}},
                                              {{"nginx-config", "--files", "f", "--listen", "0"}},
                                              {{"nginx-config", "--files", "f", "--port", "1"}},
                                              {{"serve", "--data", "d", "--upstream", "h:1"}}}) {
    EXPECT_EQ(RunToFile(server, bad.args, check), 2) << bad.args.back();
  }
}

const std::string kBook = "{0A1B2C3D-4E5F-6789-ABCD-EF0123456789}";
const std::string kBookDir = "0a1b2c3d-4e5f-6789-abcd-ef0123456789";
const std::string kNode = "{A1000000-0000-0000-0000-00000000000A}";
const std::string kNodeDir = "a1000000-0000-0000-0000-00000000000a";

// A reply's status line, the named header lines and the body, from a raw reply.
struct Reply {
  std::string status, body;
  std::vector<std::string> headers;
};
Reply Parse(const std::string& raw, const std::vector<std::string>& names) {
  Reply r;
  size_t head_end = raw.find("\r\n\r\n");
  std::string head = raw.substr(0, head_end);
  r.body = head_end == std::string::npos ? "" : raw.substr(head_end + 4);
  r.status = head.substr(0, head.find("\r\n"));
  for (const auto& name : names) {
    std::string found = name + ": <none>";
    for (size_t at = head.find("\r\n"); at != std::string::npos; at = head.find("\r\n", at + 2)) {
      std::string line = head.substr(at + 2, head.find("\r\n", at + 2) - at - 2);
      if (line.size() > name.size() && strncasecmp(line.c_str(), name.c_str(), name.size()) == 0 &&
          line[name.size()] == ':')
        found = name + ":" + line.substr(name.size() + 1);
    }
    r.headers.push_back(found);
  }
  return r;
}

std::string Get(int port, const std::string& target, const std::string& extra = "") {
  return RawRequest(port, "GET " + target + " HTTP/1.1\r\nHost: books.example\r\n" + extra + "Connection: close\r\n\r\n");
}

class NginxFront : public ::testing::Test {
 protected:
  NginxFront()
      : server_([&](qs::server::QSServerOptions& o) {
          o.files_dir = (dir_.path() / "files").string();
          // nginx reaches the server from 127.0.0.1; the test's clients
          // come from other loopback addresses when it matters.
          o.trusted_proxies = {"127.0.0.1"};
        }) {
    server_.AddUser("ann", "ann-pw");
    auto client = server_.Client();
    std::string cookie = LogIn(*client, "ann", "ann-pw");
    const std::string zip = WriterZip({{"index.html", "<html><body>" + std::string(600, 'p') + "</body></html>"},
                                       {"index_files/style.css", "body { color: black; }"},
                                       {"index_files/logo.png", std::string(300, '\x89')},
                                       {"sub/page.htm", "<p>below</p>"}});
    const std::string attachment = WriterZip({{"7", "attached bytes"}});
    auto send = [&](const std::string& sn, const std::string& type, const std::string& msg, const std::string* data) {
      EXPECT_EQ(StatusOf(PostUpload(*client, cookie, {kBook, sn, type, msg, data})), "OK") << type;
    };
    send("1", "BookCreated", MsgText({{"title", "Behind nginx"}}), nullptr);
    send("2", "NodeDataModified", MsgText({{"guid", kNode}, {"title", "Page"}}), &zip);
    send("3", "AttachmentCreated", MsgText({{"id", "7"}, {"name", "list.txt"}}), nullptr);
    send("4", "AttachmentDataModified", MsgText({{"id", "7"}, {"name", "list.txt"}}), &attachment);
    nginx_ = std::make_unique<CNginxProcess>(dir_.path() / "nginx", 0, [&](int port) {
      qs::server::QSNginxSettings s;
      s.files_dir = (dir_.path() / "files").string();
      s.upstreams = {"127.0.0.1:" + std::to_string(server_.port())};
      s.listen_port = port;
      s.runtime_dir = (dir_.path() / "nginx").string();
      return qs::server::RenderNginxConfig(s);
    });
  }

  // How often the server was asked for `path` (it logs every request).
  size_t ServerSaw(const std::string& path) {
    size_t n = 0;
    for (const auto& line : server_.LogLines())
      if (line.find(" " + path + " ") != std::string::npos) ++n;
    return n;
  }

  TempDir dir_;
  CRunningServer server_;
  std::unique_ptr<CNginxProcess> nginx_;
};

TEST_F(NginxFront, ArticleFilesComeFromNginxWithTheServersHeaders) {
  ASSERT_TRUE(nginx_->running());
  const std::string article = "/books/" + kBookDir + "/" + kNodeDir + "/";
  const std::vector<std::string> names = {"Content-Type", "Content-Security-Policy", "X-Content-Type-Options",
                                          "Cache-Control", "Content-Length"};
  for (const std::string file : {"", "index.html", "index_files/style.css", "index_files/logo.png", "sub/page.htm"}) {
    SCOPED_TRACE(file);
    Reply direct = Parse(Get(server_.port(), article + file), names);
    Reply fronted = Parse(Get(nginx_->port(), article + file), names);
    EXPECT_EQ(direct.status, "HTTP/1.1 200 OK");
    EXPECT_EQ(fronted.status, direct.status);
    EXPECT_EQ(fronted.headers, direct.headers);
    EXPECT_EQ(fronted.body, direct.body);
  }
  // Asked once, directly: nginx served its copy of the request itself.
  EXPECT_EQ(ServerSaw(article + "index_files/style.css"), 1u);

  // Validators, ranges and compression, as the server does them.
  Reply first = Parse(Get(nginx_->port(), article + "index.html"), {"ETag"});
  Reply again = Parse(Get(nginx_->port(), article + "index.html", "If-None-Match:" + first.headers[0].substr(5) + "\r\n"),
                      {"Content-Security-Policy", "Cache-Control"});
  EXPECT_EQ(again.status, "HTTP/1.1 304 Not Modified");
  EXPECT_EQ(again.headers[0], std::string("Content-Security-Policy: ") + qs::server::kContentPolicy);
  EXPECT_EQ(again.headers[1], "Cache-Control: no-cache");
  Reply range = Parse(Get(nginx_->port(), article + "index.html", "Range: bytes=0-5\r\n"), {"Content-Range"});
  EXPECT_EQ(range.status, "HTTP/1.1 206 Partial Content");
  EXPECT_EQ(range.body, "<html>");
  for (const std::string file : {"index.html", "index_files/logo.png"}) {
    Reply gz = Parse(Get(nginx_->port(), article + file, "Accept-Encoding: gzip\r\n"), {"Content-Encoding"});
    EXPECT_EQ(gz.headers[0], file == "index.html" ? "Content-Encoding: gzip" : "Content-Encoding: <none>") << file;
  }
}

TEST_F(NginxFront, WhatNginxHasNoFileForIsTheServersAnswer) {
  ASSERT_TRUE(nginx_->running());
  const std::vector<std::string> names = {"Location", "Content-Security-Policy", "Content-Disposition", "Content-Type"};
  const std::string book = "/books/" + kBookDir;
  fs::create_directories(dir_.path() / "files/books" / kBookDir / ".staging-abc");
  WriteFileBytes(dir_.path() / "files/books" / kBookDir / ".staging-abc/index.html", "half");
  for (const std::string& target : std::vector<std::string>{
           book + "/",                                                  // the contents, a server page
           book + "/read/" + kNodeDir + "/",                            // the reading view
           book + "/" + kNodeDir,                                       // redirected to the folder
           "/books/0A1B2C3D-4E5F-6789-ABCD-EF0123456789/" + kNodeDir + "/index.html",  // other spelling
           book + "/a2000000-0000-0000-0000-00000000000b/index.html",   // no such node
           book + "/" + kNodeDir + "/missing.html",                      // no such file
           book + "/" + kNodeDir + "/sub",                               // a folder as a file
           book + "/.staging-abc/index.html",                            // work in progress
           book + "/attachments/7",                                      // its name is in the store
           std::string("/qsweb/serverlist.xml"),
       }) {
    SCOPED_TRACE(target);
    Reply direct = Parse(Get(server_.port(), target), names);
    Reply fronted = Parse(Get(nginx_->port(), target), names);
    EXPECT_EQ(fronted.status, direct.status);
    EXPECT_EQ(fronted.headers, direct.headers);
    EXPECT_EQ(fronted.body, direct.body);
  }
  // The server sees the client nginx saw, not the entry the client forged.
  Reply forwarded = Parse(RawRequest(nginx_->port(),
                                     "GET /qsweb/serverlist.xml HTTP/1.1\r\nHost: books.example\r\n"
                                     "X-Forwarded-For: 203.0.113.5\r\nConnection: close\r\n\r\n",
                                     "127.0.0.2"),
                          {});
  EXPECT_EQ(forwarded.status, "HTTP/1.1 200 OK");
  EXPECT_TRUE(WaitUntil([&] { return ServerSaw("127.0.0.2 GET /qsweb/serverlist.xml") == 1; },
                        "the forwarded request logged with the client nginx saw"));
  // Logging in through nginx gives a session that uploads through it.
  httplib::Client client("127.0.0.1", nginx_->port());
  std::string cookie = LogIn(client, "ann", "ann-pw");
  ASSERT_FALSE(cookie.empty());
  EXPECT_EQ(StatusOf(PostUpload(client, cookie, {kBook, "5", "BookModified", MsgText({{"title", "Renamed"}})})), "OK");
}

}  // namespace
