// CKelHttpServer against servers on 127.0.0.1: its states, replies of any
// status handed back as text, the session's cookies, and every failure
// ending with its logged texts instead of a hang.
#include <gtest/gtest.h>

#include <string>

#include "http/form_data.h"
#include "http/http_server.h"
#include "http/multipart_form_data.h"
#include "http/read_response.h"
#include "tests/http/http_test_support.h"
#include "tests/http/loopback_server.h"

using namespace platform;
using qs::test::LoopbackHttpServer;
using qs::test::RawHttpPeer;
using qs::test::RecordingGlobal;
using Lines = std::vector<std::string>;

TEST(HttpServer, OpenBeforeInitFailsAndCloseIsAlwaysHarmless) {
  RecordingGlobal log;
  CKelHttpServer http;
  EXPECT_TRUE(http.Close());
  EXPECT_FALSE(http.Open());
  EXPECT_EQ(log.Utf8Lines(), Lines{"Data not initialized!"});
  // An agent is what marks the object initialised.
  EXPECT_TRUE(http.Init(nullptr, nullptr, nullptr, u"127.0.0.1", 80));
  EXPECT_FALSE(http.Open());
  EXPECT_TRUE(http.Init(u"agent", nullptr, nullptr, u"127.0.0.1", qs::test::RefusingPort()));
  // Opening contacts nobody, so an unreachable server is not noticed yet.
  EXPECT_TRUE(http.Open());
  EXPECT_TRUE(http.Close());
  EXPECT_TRUE(http.Close());
  EXPECT_EQ(log.Utf8Lines(), (Lines{"Data not initialized!", "Data not initialized!"}));
}

TEST(HttpServer, RepliesOfAnyStatusComeBackAsText) {
  RecordingGlobal log;
  LoopbackHttpServer server;
  server.server().Post(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    res.status = std::stoi(req.matches[1]);
    res.set_content("<status>" + std::string(req.matches[1]) + "</status>\r\nline 2", "text/plain");
  });
  server.server().Post("/utf8", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("\xEF\xBB\xBF\xC3\xBC\xE4\xB8\xAD", "text/plain");
  });
  CKelHttpServer http;
  qs::test::OpenLoopback(http, server.Start());
  struct Case {
    const char16_t* path;
    WString text;
  } cases[] = {
      {u"/status/200", u"<status>200</status>\nline 2"},
      {u"/status/404", u"<status>404</status>\nline 2"},
      {u"/status/500", u"<status>500</status>\nline 2"},
      {u"/utf8", u"\u00fc\u4e2d"},
  };
  for (const Case& c : cases) {
    CKelHttpFormData form;
    form.AddField(u"k", u"v");
    WString reply;
    EXPECT_TRUE(http.Request(c.path, form, reply, nullptr));
    EXPECT_EQ(reply, c.text);
  }
  EXPECT_TRUE(log.lines.empty());
}

TEST(HttpServer, EmptyReplyFailsWithNothingLoggedAndTheSessionGoesOn) {
  RecordingGlobal log;
  LoopbackHttpServer server;
  server.server().Post("/empty", [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
  server.server().Post("/ok", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("OK", "text/plain");
  });
  CKelHttpServer http;
  qs::test::OpenLoopback(http, server.Start());
  CKelHttpFormData form;
  WString reply;
  EXPECT_FALSE(http.Request(u"/empty", form, reply, nullptr));
  EXPECT_TRUE(log.lines.empty());
  EXPECT_TRUE(http.Request(u"/ok", form, reply, nullptr));
  EXPECT_EQ(reply, u"OK");
}

TEST(HttpServer, CookieOfTheLoginGoesWithTheUpload) {
  LoopbackHttpServer server;
  std::string cookie;
  server.server().Post("/qsweb/api/login.jsp", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Set-Cookie", "JSESSIONID=s3ss10n; Path=/qsweb");
    res.set_content("OK", "text/plain");
  });
  server.server().Post("/qsweb/api/upload.jsp", [&](const httplib::Request& req, httplib::Response& res) {
    cookie = req.get_header_value("Cookie");
    res.set_content("OK", "text/plain");
  });
  CKelHttpServer http;
  qs::test::OpenLoopback(http, server.Start());
  CKelHttpFormData login;
  login.AddField(u"method", u"login");
  WString reply;
  ASSERT_TRUE(http.Request(u"/qsweb/api/login.jsp", login, reply, nullptr));
  CKelHttpMultipartFormData upload;
  upload.AddField(u"sn", u"1");
  ASSERT_TRUE(http.Request(u"/qsweb/api/upload.jsp", upload, reply, nullptr));
  EXPECT_EQ(cookie, "JSESSIONID=s3ss10n");
}

TEST(HttpServer, ReopenAfterCloseReachesTheServerAgain) {
  LoopbackHttpServer server;
  server.server().Post("/ok", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("OK", "text/plain");
  });
  CKelHttpServer http;
  qs::test::OpenLoopback(http, server.Start());
  CKelHttpFormData form;
  WString reply;
  ASSERT_TRUE(http.Request(u"/ok", form, reply, nullptr));
  ASSERT_TRUE(http.Close());
  ASSERT_TRUE(http.Open());
  // Opening an open object again gives it fresh handles that work.
  ASSERT_TRUE(http.Open());
  reply.clear();
  EXPECT_TRUE(http.Request(u"/ok", form, reply, nullptr));
  EXPECT_EQ(reply, u"OK");
}

// Handles are a resource of the process: each request closes its own
// whatever its outcome, Close and a second Open close the session and the
// connection, and so does the destructor. Counted directly, so a Close that
// closes nothing fails here and not only under the leak checker.
TEST(HttpServer, EveryHandleIsClosedOnEveryPath) {
  qs::test::ShortTimeouts timeouts;
  LoopbackHttpServer server;
  server.server().Post("/ok", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("OK", "text/plain");
  });
  server.server().Post("/missing", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
  const uint16_t port = server.Start();
  const size_t before = OpenInternetHandleCount();
  {
    CKelHttpServer http;
    qs::test::OpenLoopback(http, port);
    const size_t session = OpenInternetHandleCount();
    EXPECT_EQ(session, before + 2) << "a session and its connection";
    struct Case {
      const char16_t* path;
      bool multipart;
    } cases[] = {{u"/ok", false}, {u"/ok", true}, {u"/missing", false}, {u"/missing", true}};
    for (const Case& c : cases) {
      CKelHttpFormData form;
      CKelHttpMultipartFormData multipart;
      multipart.AddField(u"sn", u"1");
      WString reply;
      http.Request(c.path, c.multipart ? static_cast<CKelHttpFormDataBase&>(multipart) : form, reply, nullptr);
      EXPECT_EQ(OpenInternetHandleCount(), session) << WideToUtf8(c.path) << (c.multipart ? " multipart" : "");
    }
    ASSERT_TRUE(http.Open());
    EXPECT_EQ(OpenInternetHandleCount(), session) << "opening again replaces the handles";
    ASSERT_TRUE(http.Close());
    EXPECT_EQ(OpenInternetHandleCount(), before);
    ASSERT_TRUE(http.Open());
    EXPECT_EQ(OpenInternetHandleCount(), session);
  }
  EXPECT_EQ(OpenInternetHandleCount(), before) << "the destructor closes what is open";

  // A server that cannot be reached fails the request; nothing stays open.
  {
    RecordingGlobal log;
    CKelHttpServer http;
    qs::test::OpenLoopback(http, qs::test::RefusingPort());
    CKelHttpFormData form;
    WString reply;
    EXPECT_FALSE(http.Request(u"/ok", form, reply, nullptr));
    EXPECT_EQ(OpenInternetHandleCount(), before + 2);
  }
  EXPECT_EQ(OpenInternetHandleCount(), before);
}

TEST(HttpServer, UnreachableOrSilentServersFailWithTheTextsOfTheFailingStep) {
  qs::test::ShortTimeouts timeouts;
  struct Case {
    const char* label;
    bool silent;
    bool multipart;
    Lines log;
  } cases[] = {
      {"refused, url-encoded", false, false, {"HttpSendRequest failed!", "SendRequest failed!"}},
      {"refused, multipart", false, true, {"HttpEndRequest failed", "SendRequest failed!"}},
      {"silent, url-encoded", true, false, {"HttpSendRequest failed!", "SendRequest failed!"}},
      {"silent, multipart", true, true, {"HttpEndRequest failed", "SendRequest failed!"}},
  };
  for (const Case& c : cases) {
    RecordingGlobal log;
    std::unique_ptr<RawHttpPeer> peer;
    uint16_t port = qs::test::RefusingPort();
    if (c.silent) {
      peer = std::make_unique<RawHttpPeer>("", /*silent=*/true);
      port = peer->port();
    }
    CKelHttpServer http;
    qs::test::OpenLoopback(http, port);
    CKelHttpFormData form;
    form.AddField(u"a", u"b");
    CKelHttpMultipartFormData multipart;
    multipart.AddField(u"a", u"b");
    WString reply;
    EXPECT_FALSE(http.Request(u"/x", c.multipart ? static_cast<CKelHttpFormDataBase&>(multipart) : form, reply,
                              nullptr))
        << c.label;
    EXPECT_EQ(log.Utf8Lines(), c.log) << c.label;
    EXPECT_TRUE(reply.empty());
  }
}

TEST(HttpServer, ServerThatStopsReadingEndsTheUploadAtTheStallTimeOut) {
  qs::test::ShortTimeouts timeouts;
  RecordingGlobal log;
  // Listening but never accepting: the kernel takes what fits in its
  // buffers, then nothing moves.
  uint16_t port = 0;
  int listener = qs::test::ListenLoopback(&port);
  CKelHttpServer http;
  qs::test::OpenLoopback(http, port);
  CKelHttpMultipartFormData form;
  form.AddField(u"data", WString(16u << 20, u'x'));
  qs::test::RecordingProgress progress;
  WString reply;
  EXPECT_FALSE(http.Request(u"/x", form, reply, &progress));
  EXPECT_EQ(log.Utf8Lines(), (Lines{"InternetWriteFile failed!", "HttpEndRequest failed", "SendRequest failed!"}));
  ASSERT_FALSE(progress.reports.empty());
  EXPECT_LT(progress.reports.back().first, progress.reports.back().second);
  close(listener);
}

TEST(HttpServer, ReplyCutInTheMiddleFailsWithTheReadText) {
  struct Case {
    const char* label;
    std::string reply;
    Lines log;
  } cases[] = {
      {"body shorter than its length", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n<status>OK", 
       {"InternetReadFile failed", "SendRequest failed!"}},
      {"chunk cut", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\n<status>",
       {"InternetReadFile failed", "SendRequest failed!"}},
      {"headers cut", "HTTP/1.1 200 OK\r\nContent-Le", {"HttpSendRequest failed!", "SendRequest failed!"}},
      {"no HTTP at all", std::string("\0\xff\r\n\r\n", 6), {"HttpSendRequest failed!", "SendRequest failed!"}},
  };
  for (const Case& c : cases) {
    RecordingGlobal log;
    RawHttpPeer peer(c.reply);
    CKelHttpServer http;
    qs::test::OpenLoopback(http, peer.port());
    CKelHttpFormData form;
    form.AddField(u"a", u"b");
    WString reply;
    EXPECT_FALSE(http.Request(u"/x", form, reply, nullptr)) << c.label;
    EXPECT_EQ(log.Utf8Lines(), c.log) << c.label;
  }
}

TEST(ReadResponse, CollectsTheWholeBodyAcrossPieces) {
  std::string body;
  for (int i = 0; i < 5000; ++i) body += static_cast<char>(i % 251);
  LoopbackHttpServer server;
  server.server().Post("/big", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(body, "application/octet-stream");
  });
  server.server().Post("/empty", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
  uint16_t port = server.Start();
  CInternetHandle session(InternetOpenW(u"t", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
  CInternetHandle connection(
      InternetConnectW(session.Get(), u"127.0.0.1", port, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0));
  for (const char16_t* path : {u"/big", u"/empty"}) {
    CInternetHandle request(HttpOpenRequestW(connection.Get(), u"POST", path, nullptr, nullptr, nullptr, 0, 0));
    ASSERT_TRUE(HttpSendRequestW(request.Get(), nullptr, 0, nullptr, 0));
    ComPtr<IStream> stream = NewMemStream();
    ASSERT_TRUE(ReadResponse(request.Get(), stream.Get()));
    std::vector<uint8_t>* block = nullptr;
    GetHGlobalFromStream(stream.Get(), &block);
    EXPECT_EQ(std::string(block->begin(), block->end()), std::u16string_view(path) == u"/big" ? body : "");
  }
}
