// The engine's set-up against the fake book and a loopback web server:
// settings, the server-list check, the log preparation, the login and the
// evaluation of replies, with the messages the user sees in order.
#include <gtest/gtest.h>

#include "platform/inet.h"
#include "tests/support/recording_global.h"
#include "tests/uploader/upload_test_support.h"
#include "uploader/qs_book_web_uploader.h"

namespace qs::test {
namespace {

using platform::WString;

class SessionSetup : public ::testing::Test {
 protected:
  void SetUp() override {
    SetServerListUrl(server.ListUrl());
    ShareWith(host, server);
    book = host.NewBook();
    ASSERT_TRUE(platform::Succeeded(book->OpenBook(platform::Utf8ToWide(host.BookGuid()))));
  }
  std::unique_ptr<CQSBookWebUploader> Engine() { return std::make_unique<CQSBookWebUploader>(book.Get(), &events); }
  std::vector<std::string> Errors() const { return events.Lines("error: "); }

  RecordingGlobal global;
  TestWebServer server;
  FakeHost host;
  platform::ComPtr<host::IQSBook> book;
  RecordingEvents events;
};

TEST_F(SessionSetup, TrackingOffAsksForEveryEntryInBookOrderAndSwitchesTrackingOnLast) {
  host.AddNode("Node 1");
  int folder = host.AddNode("Node 2", 0);
  host.AddNode("Node 3", host::kQSNodeTypeArticle, folder);
  host.AddAttachment("a.pdf", "A");
  host.AddAttachment("b.txt", "B");
  host.ClearCalls();

  ASSERT_TRUE(Engine()->InitParams());
  std::vector<std::string> asked;
  for (const auto& c : host.Calls())
    if (c.rfind("IQSBook2::ClearModificationLogs", 0) == 0 || c.rfind("IQSBook2::Gen", 0) == 0 ||
        c.rfind("IQSBook2::SetTrack", 0) == 0)
      asked.push_back(c);
  EXPECT_EQ(asked, (std::vector<std::string>{
                       "IQSBook2::ClearModificationLogs(2147483647)",
                       "IQSBook2::GenCreateBookModificationLogs()",
                       "IQSBook2::GenCreateNodeModificationLogs(Node 1)",
                       "IQSBook2::GenCreateNodeModificationLogs(Node 2)",
                       "IQSBook2::GenCreateNodeModificationLogs(Node 3)",
                       "IQSBook2::GenCreateAttachmentModificationLogs(a.pdf)",
                       "IQSBook2::GenCreateAttachmentModificationLogs(b.txt)",
                       "IQSBook2::SetTrackModification(true)",
                   }));
  EXPECT_EQ(events.Lines("status: "),
            (std::vector<std::string>{"status: Initializing...", "status: Checking host...",
                                      "status: Initializing modification logs...", "status: Node 1",
                                      "status: Node 2", "status: Node 3", "status: a.pdf", "status: b.txt"}));
  EXPECT_TRUE(Errors().empty());
  EXPECT_TRUE(host.Tracking());
}

TEST_F(SessionSetup, TrackingOnAsksOnlyForArticleLinksWithProgressOverEveryNode) {
  host.AddNode("Article A");
  host.AddNode("Folder", 0);
  host.AddNode("Article B");
  host.SetTracking(true);
  host.Fail("IQSBook2::GenChangeNodeRelativeArticleModificationLogs(Article A)");
  host.ClearCalls();

  ASSERT_TRUE(Engine()->InitParams());
  EXPECT_TRUE(host.CallsTo("IQSBook2::ClearModificationLogs").empty());
  EXPECT_EQ(host.CallsTo("IQSBook2::GenChangeNodeRelativeArticleModificationLogs"),
            (std::vector<std::string>{"IQSBook2::GenChangeNodeRelativeArticleModificationLogs(Article A)",
                                      "IQSBook2::GenChangeNodeRelativeArticleModificationLogs(Article B)"}));
  EXPECT_EQ(events.Lines("detail: "), (std::vector<std::string>{"detail: 1/3", "detail: 2/3", "detail: 3/3"}));
  EXPECT_EQ(events.Lines("warning: "),
            (std::vector<std::string>{"warning: System warning: Failed to call "
                                      "GenChangeNodeRelativeArticleModificationLogs"}));
}

TEST_F(SessionSetup, CancelDuringTheNodePassLeavesTrackingOffAndIsRemembered) {
  for (int i = 1; i <= 4; ++i) host.AddNode("Node " + std::to_string(i));
  // The window asks once, after the second title, and is gone afterwards.
  events.cancel_when = [asked = false](const RecordingEvents& e) mutable {
    if (!asked && e.Has("status: Node 2")) return asked = true;
    return false;
  };
  auto engine = Engine();
  EXPECT_TRUE(engine->Run());
  EXPECT_FALSE(host.Tracking());
  EXPECT_EQ(host.CallsTo("IQSBook2::GenCreateNodeModificationLogs").size(), 2u);
  EXPECT_TRUE(host.CallsTo("IQSBook2::GetWebBookGUID").empty());
  EXPECT_TRUE(server.Requests().empty()) << "a half-prepared log must never be sent";
  EXPECT_TRUE(Errors().empty());
}

TEST_F(SessionSetup, AttachmentThatCannotBeHadNamesItsIndexFromZero) {
  for (const char* name : {"a", "b", "c"}) host.AddAttachment(name, "x");
  host.Fail("IQSAttachmentCollection::GetItem", 3);
  EXPECT_FALSE(Engine()->InitParams());
  EXPECT_EQ(Errors(), (std::vector<std::string>{"error: System error: Failed to get attachment: 2!",
                                                "error: System error: Failed to Init Modification Logs!"}));
  EXPECT_FALSE(host.Tracking());
}

// A call that answers success with no object fails the step that would
// have used the object, with that step's text.
TEST_F(SessionSetup, ANullObjectWithSuccessFailsWithTheTextOfTheStepThatUsesIt) {
  struct Case {
    const char* call;
    bool tracking;
    bool run_ok;
    std::vector<std::string> errors;
  };
  const std::string kInit = "error: System error: Failed to Init Modification Logs!";
  const std::string kParams = "error: System error: Failed to init params";
  const std::vector<Case> cases = {
      {"IQSBook::GetAttachments", false, false,
       {"error: System error: Failed to query ingerface IQSAttachmentCollection!", kInit, kParams}},
      {"IQSAttachmentCollection::GetItem", false, false,
       {"error: System error: Failed to call GenCreateAttachmentModificationLogs!", kInit, kParams}},
      // Only a warning's worth: the set-up goes on without the link entries.
      {"IQSBook::GetAllNodes", true, true, {"error: System error: Failed to call NodeCollectionToNodeArray!"}},
      {"IQSBook2::GetModificationLogs", true, false,
       {"error: System error: Failed to query interface IQSModificationCollection"}},
      {"IQSModificationCollection::GetItem", true, false,
       {"error: System error: Failed to query interface IQSModificationLog"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    FakeHost h;
    ShareWith(h, server);
    h.SetTracking(c.tracking);
    h.AddAttachment("a.txt", "x");
    if (c.tracking) h.AddLog("NodeModified", 0, "n");
    h.Fail(c.call, 0, FakeHost::kNullWithSuccess);
    auto b = h.NewBook();
    ASSERT_TRUE(platform::Succeeded(b->OpenBook(platform::Utf8ToWide(h.BookGuid()))));
    RecordingEvents e;
    CQSBookWebUploader engine(b.Get(), &e);
    EXPECT_EQ(engine.Run(), c.run_ok);
    EXPECT_EQ(e.Lines("error: "), c.errors);
  }
}

// Each way the set-up can fail, with the messages it gives in order.
TEST_F(SessionSetup, EveryFailureOfTheSettingsGivesItsMessages) {
  struct Case {
    const char* name;
    std::function<void(FakeHost&, TestWebServer&)> arrange;
    std::vector<std::string> errors;
  };
  const std::string kNoBook2 = "System error: Failed to get IQSBook2";
  const std::vector<Case> cases = {
      {"no IQSBook2", [](FakeHost& h, TestWebServer&) { h.Withhold("IQSBook2"); }, {kNoBook2}},
      {"unreadable setting",
       [](FakeHost& h, TestWebServer&) { h.Fail("IQSBook::GetParam(UserName, )"); },
       {"System error: Failed to get book settings: UserName", "System error: Failed to get param: UserName"}},
      {"empty host", [](FakeHost& h, TestWebServer&) { h.SetParam("Host", ""); },
       {"System error: Failed to get param: Host, Value is null"}},
      {"empty user", [](FakeHost& h, TestWebServer&) { h.SetParam("UserName", ""); },
       {"System error: Failed to get param: UserName, Value is null"}},
      {"empty password", [](FakeHost& h, TestWebServer&) { h.SetParam("Password", ""); },
       {"System error: Failed to get param: Password, Value is null"}},
      {"password that does not decrypt", [](FakeHost& h, TestWebServer&) { h.SetParam("Password", "bm90IGl0"); },
       {"System error: Password is empty!"}},
      {"host not listed", [](FakeHost&, TestWebServer& s) { s.listed_host = "qsweb.example"; },
       {"System error: Failed to get server list, or the host is not in the server list!"}},
      {"web book GUID unreadable", [](FakeHost& h, TestWebServer&) { h.Fail("IQSBook2::GetWebBookGUID"); },
       {"System error: Failed to get WebBookGUID"}},
      {"web book GUID empty", [](FakeHost& h, TestWebServer&) { h.SetWebBookGuid(""); },
       {"System error: WebBookGUID is empty!"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHost h;
    TestWebServer s;
    SetServerListUrl(s.ListUrl());
    ShareWith(h, s);
    c.arrange(h, s);
    auto b = h.NewBook();
    ASSERT_TRUE(platform::Succeeded(b->OpenBook(platform::Utf8ToWide(h.BookGuid()))));
    RecordingEvents e;
    CQSBookWebUploader engine(b.Get(), &e);
    EXPECT_FALSE(engine.Run());
    std::vector<std::string> expected;
    for (const auto& m : c.errors) expected.push_back("error: " + m);
    expected.push_back("error: System error: Failed to init params");
    EXPECT_EQ(e.Lines("error: "), expected);
    EXPECT_TRUE(s.Requests().empty());
  }
}

TEST_F(SessionSetup, OnlyThePlainDecimalTextOfAPortFrom1To65535Passes) {
  const std::vector<std::pair<std::string, int>> cases = {
      {"80", 80}, {"65535", 65535}, {"1", 1},
      {" 80", 0}, {"081", 0}, {"+81", 0}, {"81x", 0}, {"", 0},
      {"0", 0}, {"-1", 0}, {"65536", 0}, {"65616", 0}, {"99999999999", 0},
  };
  for (const auto& [text, port] : cases) {
    SCOPED_TRACE("HostPort \"" + text + "\"");
    host.SetParam("HostPort", text);
    RecordingEvents e;
    CQSBookWebUploader engine(book.Get(), &e);
    EXPECT_EQ(engine.InitParams(), port != 0);
    if (port != 0) {
      EXPECT_EQ(engine.Port(), port);
    }
    // The port check reports nothing of its own; the run adds its own text.
    EXPECT_TRUE(e.Lines("error: ").empty());
  }
}

TEST(StatusBlock, MarkersAndOkMatchIgnoringCaseAndTheStatusIsTrimmed) {
  struct Case {
    const char16_t* reply;
    bool found;
    const char16_t* status;
  };
  const Case cases[] = {
      {u"<html><!--QSStatusBeginOKQSStatusEnd--></html>", true, u"OK"},
      {u"x<!--qsstatusbegin \t ok \r\n qsstatusend-->y", true, u"ok"},
      {u"<!--QSStatusBegin Access denied QSStatusEnd-->", true, u"Access denied"},
      {u"<!--QSStatusBegin\u3000No\u00a0way\u2003QSStatusEnd-->", true, u"No\u00a0way"},
      {u"QSStatusEnd--> then <!--QSStatusBeginOK", false, u""},
      {u"<!--QSStatusBeginOK", false, u""},
      {u"OKQSStatusEnd-->", false, u""},
      {u"<!--QSStatusBegin   QSStatusEnd-->", false, u""},
      {u"<!--QSStatusBeginFirstQSStatusEnd--><!--QSStatusBeginSecondQSStatusEnd-->", true, u"First"},
      {u"", false, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::WideToUtf8(c.reply));
    WString status;
    EXPECT_EQ(ParseStatusBlock(c.reply, status), c.found);
    if (c.found) {
      EXPECT_EQ(status, WString(c.status));
    }
  }
}

TEST_F(SessionSetup, LoginPostsTheFormAndEveryReplyIsJudgedByItsStatusBlock) {
  struct Case {
    std::string reply;
    bool ok;
    std::vector<std::string> errors;
  };
  const std::vector<Case> cases = {
      {TestWebServer::Status(" ok "), true, {}},
      {"<html>Welcome</html>", false, {"error: Network error: Failed to get status text!"}},
      {"QSStatusEnd--><!--QSStatusBeginOK", false, {"error: Network error: Failed to get status text!"}},
      {TestWebServer::Status("Refused"), false, {"error: Network error: Refused"}},
      // Holds "ok" (in "book"): only a status that is OK, not one that
      // contains it, confirms.
      {TestWebServer::Status("This web book belongs to another user."), false,
       {"error: Network error: This web book belongs to another user."}},
      {TestWebServer::Status("OK."), false, {"error: Network error: OK."}},
      {TestWebServer::Status(std::string(5000, 'x')), false,
       {"error: Network error: " + std::string(1024, 'x') + "..."}},
      // Far more than a status block needs: cut off, memory stays bounded.
      {TestWebServer::Status("OK") + std::string(5 << 20, 'y'), false,
       {"error: Network error: Failed to send request!"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply.substr(0, 60));
    server.reply = [&](int, const ReceivedRequest&) { return c.reply; };
    RecordingEvents e;
    CQSBookWebUploader engine(book.Get(), &e);
    ASSERT_TRUE(engine.InitParams());
    EXPECT_EQ(engine.Login(), c.ok);
    EXPECT_EQ(e.Lines("error: "), c.errors);
  }
  auto logins = server.Requests();
  ASSERT_FALSE(logins.empty());
  EXPECT_EQ(logins[0].path, "/qsweb/api/login.jsp");
  EXPECT_EQ(logins[0].fields["method"], "login");
  EXPECT_EQ(logins[0].fields["user"], "reader");
  EXPECT_EQ(logins[0].fields["password"], "s3cret&pw=1");
}

TEST_F(SessionSetup, ALoginNobodyAnswersEndsWithinTheTimeOut) {
  RawHttpPeer silent("", /*silent=*/true);
  host.SetParam("HostPort", std::to_string(silent.port()));
  platform::InternetTimeouts saved = platform::GetInternetTimeouts();
  platform::InternetTimeouts quick = saved;
  quick.connect_ms = 2000;
  quick.stall_ms = 1000;
  platform::SetInternetTimeouts(quick);
  auto engine = Engine();
  ASSERT_TRUE(engine->InitParams());
  EXPECT_FALSE(engine->Login());
  platform::SetInternetTimeouts(saved);
  EXPECT_EQ(Errors(), (std::vector<std::string>{"error: Network error: Failed to send request!"}));
}

TEST_F(SessionSetup, ALoginToAPortNobodyListensOnIsANetworkError) {
  host.SetParam("HostPort", std::to_string(RefusingPort()));
  host.AddNode("Page");
  EXPECT_FALSE(Engine()->Run());
  EXPECT_EQ(Errors(), (std::vector<std::string>{"error: Network error: Failed to send request!",
                                                "error: Network error: Failed to login."}));
}

TEST_F(SessionSetup, PasswordsReachNeitherTheLogNorTheChannel) {
  const std::string password = "Very-Secret-77";
  const std::string proxy_password = "Proxy-Secret-88";
  host.SetParam("Password", StoredPassword(password));
  host.SetParam("ProxyServer", "proxy.invalid:3128");
  host.SetParam("ProxyPassword", StoredPassword(proxy_password));
  host.AddNode("Page");
  // A refused login and a server that echoes what it was sent.
  server.reply = [](int, const ReceivedRequest& r) {
    std::string echo;
    for (const auto& [k, v] : r.fields) echo += k + "=" + v + " ";
    return TestWebServer::Status("Refused: " + echo);
  };
  EXPECT_FALSE(Engine()->Run());
  ASSERT_FALSE(server.Requests().empty());
  std::vector<std::string> everything = events.lines;
  for (const auto& l : global.Utf8Lines()) everything.push_back(l);
  bool echoed = false;
  for (const auto& text : everything) {
    // The server's own echo is the server's business; what the worker
    // writes of its own accord must not hold the password.
    if (text.find("Refused: ") != std::string::npos) {
      echoed = true;
      continue;
    }
    EXPECT_EQ(text.find(password), std::string::npos) << text;
  }
  // The proxy password is never sent, so not even an echo may hold it.
  for (const auto& text : everything) EXPECT_EQ(text.find(proxy_password), std::string::npos) << text;
  EXPECT_TRUE(echoed);
}

}  // namespace
}  // namespace qs::test
