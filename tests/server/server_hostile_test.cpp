// The server against what an attacker on the network, or a user with a
// strange book, can send: a chain of nodes far deeper than any real book,
// trees past the depth limit, byte ranges past the end, password guessing
// from many addresses and in parallel, archives that name a file twice,
// and every kind of response carrying the content policy.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "server/store/server_store.h"
#include "tests/server/server_harness.h"
#include "tests/support/bounded_wait.h"

using namespace qs::test;
using qs::server::QSNodeRecord;

namespace {

const std::string kBook = "{0A1B2C3D-4E5F-6789-ABCD-EF0123456789}";
const std::string kBookDir = "0a1b2c3d-4e5f-6789-abcd-ef0123456789";

// Node n of a test tree: {00000000-0000-0000-0000-<n as 12 digits>}.
std::string Node(int n) {
  char text[40];
  std::snprintf(text, sizeof text, "00000000-0000-0000-0000-%012d", n);
  return text;
}

std::string NodeMsg(int node, int parent) {
  return MsgText({{"guid", "{" + Node(node) + "}"}, {"parent", parent ? "{" + Node(parent) + "}" : ""},
                  {"position", "0"}, {"type", "0"}, {"title", "n" + std::to_string(node)}, {"url", ""}});
}

std::string Sn(int n) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", n);
  return text;
}

// A login as the worker sends it, from `from`; the reply's HTTP status.
int LoginFrom(int port, const std::string& from, const std::string& user, const std::string& password) {
  std::string body = LoginBody(user, password);
  std::string reply = RawRequest(port,
                                 "POST /qsweb/api/login.jsp HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                                 "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                                     std::to_string(body.size()) + "\r\n\r\n" + body,
                                 from);
  return reply.size() > 12 ? std::atoi(reply.substr(9, 3).c_str()) : 0;
}

int StatusCode(const std::string& reply) { return reply.size() > 12 ? std::atoi(reply.substr(9, 3).c_str()) : 0; }

// The value of header `name` (matched ignoring case) in a raw reply.
std::string Header(const std::string& reply, const std::string& name) {
  std::string head = reply.substr(0, reply.find("\r\n\r\n"));
  std::string lower_head = head, lower_name = name + ":";
  std::transform(lower_head.begin(), lower_head.end(), lower_head.begin(), ::tolower);
  std::transform(lower_name.begin(), lower_name.end(), lower_name.begin(), ::tolower);
  size_t at = lower_head.find("\r\n" + lower_name);
  if (at == std::string::npos) return "<none>";
  at += 2 + lower_name.size();
  size_t end = head.find("\r\n", at);
  std::string value = head.substr(at, end == std::string::npos ? std::string::npos : end - at);
  while (!value.empty() && value.front() == ' ') value.erase(0, 1);
  return value;
}

std::string Body(const std::string& reply) {
  size_t at = reply.find("\r\n\r\n");
  return at == std::string::npos ? std::string() : reply.substr(at + 4);
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

class Hostile : public ::testing::Test {
 protected:
  explicit Hostile(const std::function<void(qs::server::QSServerOptions&)>& adjust = {}) : server_(adjust) {
    server_.AddUser("ann", "ann-pw");
    client_ = server_.Client();
    ann_ = LogIn(*client_, "ann", "ann-pw");
  }

  std::string Send(int sn, const std::string& type, const std::string& msg, const std::string* zip = nullptr) {
    auto r = PostUpload(*client_, ann_, {kBook, Sn(sn), type, msg, zip, ""});
    last_status_ = r ? r->status : 0;
    return StatusOf(r);
  }

  std::string Get(const std::string& target) { return RawGet(server_.port(), target); }

  CRunningServer server_;
  std::unique_ptr<httplib::Client> client_;
  std::string ann_;
  int last_status_ = 0;
};

}  // namespace

// 20,000 nodes, each the child of the one before: written straight into
// the store, as a server without a depth limit could have left them. The
// index must be served (the recursive writer overflowed its stack), and
// deleting the chain's root must end within the client's wait (a walk
// without an index on the parent took minutes) and leave nothing behind.
TEST_F(Hostile, ADeepChainIsServedAndDeletedWhole) {
  constexpr int kDepth = 20000;
  ASSERT_EQ(Send(1, "BookCreated", MsgText({{"title", "Deep"}})), "OK");
  {
    auto store_ptr = server_.OpenStore();
    qs::server::IServerStore& store = *store_ptr;
    ASSERT_TRUE(store.Atomically([&] {
      for (int i = 1; i <= kDepth; ++i) {
        QSNodeRecord n;
        n.guid = Node(i);
        n.parent = i > 1 ? Node(i - 1) : "";
        n.type = 0;
        n.title = "n" + std::to_string(i);
        if (!store.PutNode(kBookDir, n)) return false;
      }
      return true;
    }));
  }
  std::string zip = WriterZip({{"index.html", "deepest"}});
  ASSERT_EQ(Send(2, "NodeDataModified", MsgText({{"guid", "{" + Node(kDepth) + "}"}}), &zip), "OK");

  auto index = client_->Get(("/books/" + kBookDir + "/").c_str());
  ASSERT_TRUE(index);
  ASSERT_EQ(index->status, 200);
  EXPECT_EQ(Count(index->body, "<li>"), size_t{kDepth});
  EXPECT_EQ(Count(index->body, "<ul>"), size_t{kDepth});
  EXPECT_EQ(Count(index->body, "</ul>"), size_t{kDepth});
  EXPECT_NE(index->body.find("<a href=\"/books/" + kBookDir + "/read/" + Node(kDepth) +
                             "/\">n20000</a></li>\n</ul></li>\n</ul></li>\n"),
            std::string::npos);

  ASSERT_EQ(Send(3, "NodeDeleted", MsgText({{"guid", "{" + Node(1) + "}"}})), "OK");
  auto store = server_.OpenStore();
  EXPECT_TRUE(store->ListNodes(kBookDir).empty());
  EXPECT_EQ(FilesBelow(server_.data_dir() + "/books/" + kBookDir), std::vector<std::string>{});
  auto after = client_->Get(("/books/" + kBookDir + "/").c_str());
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 200);
  EXPECT_EQ(after->body.find("<li>"), std::string::npos);
}

class HostileDepth : public Hostile {
 protected:
  HostileDepth() : Hostile([](qs::server::QSServerOptions& o) { o.max_tree_depth = 3; }) {}
};

TEST_F(HostileDepth, NodesPastTheDepthLimitAreRefusedWithTheLimit) {
  const std::string kTooDeep = "The tree is too deep: this server takes at most 3 levels.";
  const struct {
    const char* what;
    const char* type;
    int node, parent;
    const char* status;
  } steps[] = {
      {"top", "NodeCreated", 1, 0, "OK"},
      {"level 2", "NodeCreated", 2, 1, "OK"},
      {"level 3", "NodeCreated", 3, 2, "OK"},
      {"level 4", "NodeCreated", 4, 3, kTooDeep.c_str()},
      {"under a parent not yet known: at the top for now", "NodeCreated", 11, 10, "OK"},
      {"its child", "NodeCreated", 12, 11, "OK"},
      {"the unknown parent at level 2 takes its subtree to 4", "NodeCreated", 10, 1, kTooDeep.c_str()},
      {"the unknown parent at the top", "NodeCreated", 10, 0, "OK"},
      {"a subtree of two moved to level 2", "NodeModified", 11, 1, "OK"},
      {"the same subtree moved to level 3", "NodeModified", 11, 2, kTooDeep.c_str()},
      {"a leaf moved to level 3", "NodeModified", 12, 2, "OK"},
  };
  int sn = 1;
  for (const auto& s : steps) {
    EXPECT_EQ(Send(sn++, s.type, NodeMsg(s.node, s.parent)), s.status) << s.what;
    EXPECT_EQ(last_status_, std::string(s.status) == "OK" ? 200 : 422) << s.what;
  }
  auto store = server_.OpenStore();
  EXPECT_FALSE(store->FindNode(kBookDir, Node(4)));
  ASSERT_TRUE(store->FindNode(kBookDir, Node(11)));
  EXPECT_EQ(store->FindNode(kBookDir, Node(11))->parent, Node(1)) << "the refused move left it where it was";
  EXPECT_EQ(store->FindNode(kBookDir, Node(12))->parent, Node(2));
}

TEST_F(Hostile, ArchivesNamingAFileTwiceKeepTheLaterEntry) {
  const struct {
    const char* what;
    std::vector<QSRawZipEntry> entries;
    std::vector<std::pair<std::string, std::string>> files;
  } cases[] = {
      {"the page twice", {{"index.html", "first"}, {"index.html", "second"}}, {{"index.html", "second"}}},
      {"a resource twice in a folder",
       {{"index.html", "p"}, {"index_files/a.png", "one"}, {"index_files/b.png", "b"}, {"index_files/a.png", "two"}},
       {{"index.html", "p"}, {"index_files/a.png", "two"}, {"index_files/b.png", "b"}}},
      {"three times, shorter each time",
       {{"index.html", "p"}, {"x/y.css", "longest"}, {"x/y.css", "long"}, {"x/y.css", "s"}},
       {{"index.html", "p"}, {"x/y.css", "s"}}},
  };
  int sn = 1;
  for (const auto& c : cases) {
    std::string zip = RawZip(c.entries);
    ASSERT_EQ(Send(sn++, "NodeDataModified", MsgText({{"guid", "{" + Node(1) + "}"}}), &zip), "OK") << c.what;
    std::string folder = server_.data_dir() + "/books/" + kBookDir + "/" + Node(1);
    std::vector<std::string> names;
    for (const auto& [name, bytes] : c.files) {
      names.push_back(name);
      EXPECT_EQ(ReadFileBytes(folder + "/" + name), bytes) << c.what << ": " << name;
    }
    EXPECT_EQ(FilesBelow(folder), names) << c.what;
  }
  ASSERT_EQ(Send(sn++, "AttachmentCreated", MsgText({{"id", "4"}, {"name", "a.txt"}})), "OK");
  std::string attachment = RawZip({{"4", "old"}, {"4", "new"}});
  ASSERT_EQ(Send(sn++, "AttachmentDataModified", MsgText({{"id", "4"}}), &attachment), "OK");
  EXPECT_EQ(ReadFileBytes(server_.data_dir() + "/books/" + kBookDir + "/attachments/4"), "new");
}

TEST_F(Hostile, RangesPastTheEndAreRefusedWith416) {
  std::string bytes;
  for (int i = 0; i < 1000; ++i) bytes += static_cast<char>('a' + i % 26);
  std::string zip = WriterZip({{"index.html", "page"}, {"data.bin", bytes}});
  ASSERT_EQ(Send(1, "NodeDataModified", MsgText({{"guid", "{" + Node(1) + "}"}}), &zip), "OK");
  std::string attachment = WriterZip({{"2", bytes}});
  ASSERT_EQ(Send(2, "AttachmentCreated", MsgText({{"id", "2"}, {"name", "d.bin"}})), "OK");
  ASSERT_EQ(Send(3, "AttachmentDataModified", MsgText({{"id", "2"}}), &attachment), "OK");
  const struct {
    const char* range;
    int status;
    const char* content_range;
    size_t from, length;  // of the body, in `bytes`
  } cases[] = {
      {nullptr, 200, "<none>", 0, 1000},
      {"bytes=0-99", 206, "bytes 0-99/1000", 0, 100},
      {"bytes=990-", 206, "bytes 990-999/1000", 990, 10},
      {"bytes=-10", 206, "bytes 990-999/1000", 990, 10},
      {"bytes=900-5000", 206, "bytes 900-999/1000", 900, 100},
      {"bytes=999-999", 206, "bytes 999-999/1000", 999, 1},
      {"bytes=5000-", 416, "bytes */1000", 0, 0},
      {"bytes=1000-", 416, "bytes */1000", 0, 0},
      {"bytes=1000-2000", 416, "bytes */1000", 0, 0},
  };
  for (const std::string& target : {"/books/" + kBookDir + "/" + Node(1) + "/data.bin",
                                    "/books/" + kBookDir + "/attachments/2"}) {
    for (const auto& c : cases) {
      std::string what = target + " " + (c.range ? c.range : "(whole)");
      std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
      if (c.range) request += std::string("Range: ") + c.range + "\r\n";
      std::string reply = RawRequest(server_.port(), request + "\r\n");
      EXPECT_EQ(StatusCode(reply), c.status) << what;
      EXPECT_EQ(Header(reply, "Content-Range"), c.content_range) << what;
      EXPECT_EQ(Body(reply), bytes.substr(c.from, c.length)) << what;
    }
  }
}

TEST_F(Hostile, EveryKindOfResponseCarriesTheContentPolicy) {
  std::string zip = WriterZip({{"index.html", "<p>page</p>"}, {"index_files/s.svg", "<svg/>"}});
  ASSERT_EQ(Send(1, "BookCreated", MsgText({{"title", "T"}})), "OK");
  ASSERT_EQ(Send(2, "NodeDataModified", MsgText({{"guid", "{" + Node(1) + "}"}}), &zip), "OK");
  std::string attachment = WriterZip({{"2", "<html><script>alert(1)</script></html>"}});
  ASSERT_EQ(Send(3, "AttachmentCreated", MsgText({{"id", "2"}, {"name", "page.html"}})), "OK");
  ASSERT_EQ(Send(4, "AttachmentDataModified", MsgText({{"id", "2"}}), &attachment), "OK");
  const std::string book = "/books/" + kBookDir + "/";
  const std::string login = LoginBody("ann", "wrong");
  const struct {
    const char* what;
    std::string request;
    int status;
    bool server_page;  // the server's own page, which runs its own script
  } cases[] = {
      {"home", "GET / HTTP/1.1\r\n", 200, true},
      {"book list", "GET /books/ HTTP/1.1\r\n", 200, true},
      {"book index", "GET " + book + " HTTP/1.1\r\n", 200, true},
      {"article", "GET " + book + Node(1) + "/ HTTP/1.1\r\n", 200, false},
      {"article resource", "GET " + book + Node(1) + "/index_files/s.svg HTTP/1.1\r\n", 200, false},
      {"attachment", "GET " + book + "attachments/2 HTTP/1.1\r\n", 200, false},
      {"redirect", "GET /books/" + kBookDir + " HTTP/1.1\r\n", 301, false},
      {"unknown page", "GET /nothing HTTP/1.1\r\n", 404, true},
      {"unknown book", "GET /books/11111111-2222-3333-4444-555555555555/ HTTP/1.1\r\n", 404, true},
      {"range refused", "GET " + book + "attachments/2 HTTP/1.1\r\nRange: bytes=900-\r\n", 416, false},
      {"server list", "GET /qsweb/serverlist.xml HTTP/1.1\r\n", 200, false},
      {"refused login",
       "POST /qsweb/api/login.jsp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
       "Content-Length: " +
           std::to_string(login.size()) + "\r\n\r\n" + login,
       401, false},
      {"malformed request", "GET / HTTP/9.9 extra\r\n", 400, false},
  };
  for (const auto& c : cases) {
    std::string request = c.request;
    // Headers end the request unless it carried a body already.
    if (request.find("\r\n\r\n") == std::string::npos) request += "Host: 127.0.0.1\r\nConnection: close\r\n\r\n";
    std::string reply = RawRequest(server_.port(), request);
    EXPECT_EQ(StatusCode(reply), c.status) << c.what;
    std::string policy = Header(reply, "Content-Security-Policy");
    EXPECT_NE(policy.find("default-src 'self' data:;"), std::string::npos) << c.what << ": " << policy;
    EXPECT_NE(policy.find(c.server_page ? "script-src 'self';" : "script-src 'none'"), std::string::npos)
        << c.what << ": " << policy;
    EXPECT_NE(policy.find("; sandbox allow-"), std::string::npos) << c.what << ": " << policy;
    EXPECT_EQ(policy.find("allow-scripts") != std::string::npos, c.server_page) << c.what << ": " << policy;
    EXPECT_EQ(policy.find("unsafe-eval"), std::string::npos) << c.what << ": " << policy;
    EXPECT_EQ(Header(reply, "X-Content-Type-Options"), "nosniff") << c.what;
  }
}

TEST_F(Hostile, LogoutEndsTheSession) {
  ASSERT_EQ(Send(1, "BookCreated", MsgText({{"title", "T"}})), "OK");
  httplib::Headers headers{{"Cookie", ann_}};
  auto out = client_->Post("/qsweb/api/logout.jsp", headers, "", "application/x-www-form-urlencoded");
  ASSERT_TRUE(out);
  EXPECT_EQ(out->status, 200);
  EXPECT_EQ(StatusOf(out), "OK");
  std::string cleared = out->get_header_value("Set-Cookie");
  EXPECT_EQ(cleared.rfind("QSWEBSESSION=;", 0), 0u) << cleared;
  EXPECT_NE(cleared.find("Max-Age=0"), std::string::npos) << cleared;
  EXPECT_NE(cleared.find("Path=/qsweb/"), std::string::npos) << cleared;
  EXPECT_EQ(Send(2, "BookModified", MsgText({{"title", "U"}})), "Not logged in, or the session has expired.");
  EXPECT_EQ(last_status_, 401);
  // Without a session (or with the ended one) it still answers OK.
  auto again = client_->Post("/qsweb/api/logout.jsp", headers, "", "application/x-www-form-urlencoded");
  ASSERT_TRUE(again);
  EXPECT_EQ(StatusOf(again), "OK");
  // A new login works as before.
  ann_ = LogIn(*client_, "ann", "ann-pw");
  EXPECT_EQ(Send(3, "BookModified", MsgText({{"title", "U"}})), "OK");
}

TEST(HostileLogin, GuessingFromManyAddressesMeetsTheLimits) {
  const struct {
    const char* what;
    std::vector<std::string> guessers;  // one wrong password from each, in turn
    int tries_each;
    std::string right_from;
    int right_status;
  } cases[] = {
      {"six addresses of one /24, 30 tries", {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.6", "127.0.0.7"},
       5, "127.0.0.9", 429},
      {"twelve /24 blocks, one try each",
       {"127.0.1.1", "127.0.2.1", "127.0.3.1", "127.0.4.1", "127.0.5.1", "127.0.6.1", "127.0.7.1", "127.0.8.1",
        "127.0.9.1", "127.0.10.1", "127.0.11.1", "127.0.12.1"},
       1, "127.0.20.1", 429},
      {"four tries from elsewhere leave the owner in", {"127.0.1.1", "127.0.2.1"}, 2, "127.0.0.9", 200},
  };
  for (const auto& c : cases) {
    CRunningServer s;
    s.AddUser("ann", "ann-pw");
    s.AddUser("bob", "bob-pw");
    for (int round = 0; round < c.tries_each; ++round) {
      for (const auto& from : c.guessers) {
        int status = LoginFrom(s.port(), from, "ann", "guess");
        EXPECT_TRUE(status == 401 || status == 429) << c.what << ": " << from << " " << status;
      }
    }
    EXPECT_EQ(LoginFrom(s.port(), c.right_from, "ann", "ann-pw"), c.right_status) << c.what;
    EXPECT_EQ(LoginFrom(s.port(), "127.0.30.1", "bob", "bob-pw"), 200) << c.what << ": another account";
  }
}

TEST(HostileLogin, ParallelGuessesGetNoMoreChecksThanTheLimit) {
  CRunningServer s([](qs::server::QSServerOptions& o) { o.login_limits.failures_per_user_and_address = 5; });
  s.AddUser("ann", "ann-pw");
  constexpr int kGuesses = 40;
  std::atomic<int> checked{0}, refused{0}, other{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kGuesses; ++i) {
    threads.emplace_back([&] {
      int status = LoginFrom(s.port(), "127.0.0.1", "ann", "guess");
      (status == 401 ? checked : status == 429 ? refused : other)++;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(checked, 5);
  EXPECT_EQ(refused, kGuesses - 5);
  EXPECT_EQ(other, 0);
}

TEST(HostileStore, TheStoreFileIsTheOwnersAlone) {
  if (UsingTestDatabase()) GTEST_SKIP() << "the embedded store's file only";
  CRunningServer s;
  s.AddUser("ann", "ann-pw");
  for (const char* name : {"qsweb.db", "qsweb.db-wal", "qsweb.db-shm"}) {
    struct stat st{};
    std::string path = s.data_dir() + "/" + name;
    if (stat(path.c_str(), &st) != 0) {
      EXPECT_STRNE(name, "qsweb.db");
      continue;
    }
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
  }
}

TEST(HostileLog, FailedRequestsAreLoggedToo) {
  CRunningServer s([](qs::server::QSServerOptions& o) { o.max_upload_bytes = 1024; });
  const struct {
    const char* what;
    std::string request;
    const char* logged;
  } cases[] = {
      {"malformed", "GET / HTTP/9.9 extra\r\n\r\n", " 400 "},
      {"over the limit",
       "POST /qsweb/api/upload.jsp HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Type: multipart/form-data; "
       "boundary=b\r\nContent-Length: 2048\r\n\r\n" +
           std::string(2048, 'x'),
       " POST /qsweb/api/upload.jsp 413 "},
      {"unknown", "GET /nothing HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", " GET /nothing 404 "},
  };
  size_t expected = 0;
  for (const auto& c : cases) {
    RawRequest(s.port(), c.request);
    ++expected;
    std::vector<std::string> lines;
    WaitUntil([&] { return (lines = s.LogLines()).size() >= expected; }, c.what);
    ASSERT_EQ(lines.size(), expected) << c.what;
    EXPECT_NE(lines.back().find(c.logged), std::string::npos) << c.what << ": " << lines.back();
  }
}

// Only the head of an upload is sent, never a byte of its body: a refusal
// that the head decides must still arrive, saying that the connection ends
// (the unread body cannot be taken for the next request). The request asks
// for the close too, so the reply's end is the connection's end.
class HostileUploadLimit : public Hostile {
 protected:
  HostileUploadLimit() : Hostile([](qs::server::QSServerOptions& o) { o.max_upload_bytes = 64u << 20; }) {}
};

TEST_F(HostileUploadLimit, UploadsAreRefusedFromTheHeadBeforeTheBodyIsRead) {
  const struct {
    const char* what;
    std::string cookie;
    uint64_t length;
    int status;
    const char* text;
  } cases[] = {
      {"no session", "", 1000, 401, "Not logged in, or the session has expired."},
      {"an unknown session", "QSWEBSESSION=" + std::string(64, 'a'), 1000, 401,
       "Not logged in, or the session has expired."},
      {"no session, a huge body", "", 1ull << 40, 413, "The entry is 1048576 MiB; this server takes at most 64 MiB."},
      {"a session, a body over the limit", ann_, 109ull << 20, 413,
       "The entry is 109 MiB; this server takes at most 64 MiB."},
  };
  for (const auto& c : cases) {
    std::string head = "POST /qsweb/api/upload.jsp HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                       "Content-Type: multipart/form-data; boundary=b\r\nContent-Length: " +
                       std::to_string(c.length) + "\r\n";
    if (!c.cookie.empty()) head += "Cookie: " + c.cookie + "\r\n";
    std::string reply = RawRequest(server_.port(), head + "\r\n");
    EXPECT_EQ(StatusCode(reply), c.status) << c.what << ": " << reply;
    std::string body = Body(reply);
    EXPECT_NE(body.find(std::string("<!--QSStatusBegin") + c.text + "QSStatusEnd-->"), std::string::npos)
        << c.what << ": " << body;
    EXPECT_EQ(Header(reply, "Connection"), "close") << c.what;
  }
  EXPECT_EQ(FilesBelow(server_.data_dir() + "/books"), std::vector<std::string>{});
}
