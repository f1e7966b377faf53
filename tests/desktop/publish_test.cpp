// `quirestack publish`: the worker's reports as the user sees them (plain
// lines, JSON, terminal bars), the last line and the exit code, and Ctrl-C.
// A scripted stand-in worker reports through the real progress channel; one
// test runs the real worker.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "crypto/password.h"
#include "desktop/store/book_file.h"
#include "desktop/publish/progress_view.h"
#include "desktop/publish/publish.h"
#include "platform/registry.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_env.h"
#include "tests/support/time_scale.h"

namespace qs::desktop {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class Publish : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    auto book = CQSBookFile::Create(dir_.path().string(), "Book", &error);
    ASSERT_TRUE(book) << error;
    guid_ = book->Guid();
    setenv("QS_FAKE_WORKER_MARK", mark_.c_str(), 1);
    setenv("QS_FAKE_WORKER_BOOKS", dir_.path().string().c_str(), 1);
  }

  std::unique_ptr<CQSBookFile> Book() {
    std::string error;
    auto book = CQSBookFile::Open(dir_.path().string(), guid_, &error);
    EXPECT_TRUE(book) << error;
    return book;
  }

  // The web book's address as the settings below name it.
  std::string Address() {
    std::string web;
    EXPECT_TRUE(Book()->GetWebBookGuid(&web));
    std::string lower;
    for (char c : web)
      if (c != '{' && c != '}') lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return "http://127.0.0.1:8080/books/" + lower + "/";
  }

  int Run(const std::string& script, QSProgressMode mode) {
    setenv("QS_FAKE_WORKER_SCRIPT", script.c_str(), 1);
    std::ostringstream out, err;
    QSPublishOptions options;
    options.mode = mode;
    int rc = PublishBook(guid_, dir_.path().string(), (test::BinDir() / "qs_fake_worker").string(), options, out, err);
    out_ = out.str();
    err_ = err.str();
    return rc;
  }

  // Presses Ctrl-C `times` once the worker waits for it (at most 20 s,
  // scaled).
  std::thread PressCtrlC(int times) {
    return std::thread([this, times] {
      auto until = std::chrono::steady_clock::now() + test::Scaled(std::chrono::seconds(20));
      while (!fs::exists(mark_) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      for (int i = 0; i < times; ++i) {
        kill(getpid(), SIGINT);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
      }
    });
  }

  test::TempDir dir_;
  std::string mark_ = dir_.File("waiting");
  std::string guid_;
  std::string out_, err_;
};

constexpr char kTwoEntries[] =
    "status:Login...|status:Uploading modification logs...|detail:512:1024|detail:1024:1024|master:1:2|"
    "status:Uploading modification logs...|warning:System warning: Failed to get node by id, skip this node.|"
    "master:2:2|complete";

TEST_F(Publish, PlainLinesOneStepEachAndTheOutcomeLast) {
  ASSERT_EQ(Run(kTwoEntries, QSProgressMode::kPlain), kPublishWithSkips) << err_;
  EXPECT_EQ(Lines(out_),
            (std::vector<std::string>{
                "Login...", "Uploading modification logs...", "Entry 1 of 2 done", "Entry 2 of 2 done",
                "Skipped 1 entry (the worker deleted them unsent; change an article to send it again):",
                "  an entry: System warning: Failed to get node by id, skip this node. -- the node was deleted before "
                "its article was sent",
                "Published 1 of 2 entries; 1 entry skipped (listed above)."}));
  EXPECT_EQ(err_, "warning: System warning: Failed to get node by id, skip this node.\n");
}

TEST_F(Publish, JsonOneObjectPerReportAndAResult) {
  ASSERT_EQ(Run(kTwoEntries, QSProgressMode::kJson), kPublishWithSkips) << err_;
  EXPECT_EQ(err_, "");
  EXPECT_EQ(Lines(out_),
            (std::vector<std::string>{
                R"({"event":"status","text":"Login..."})",
                R"({"event":"status","text":"Uploading modification logs..."})",
                R"({"event":"detail","position":512,"maximum":1024})",
                R"({"event":"detail","position":1024,"maximum":1024})",
                R"({"event":"master","position":1,"maximum":2})",
                R"({"event":"status","text":"Uploading modification logs..."})",
                R"({"event":"warning","text":"System warning: Failed to get node by id, skip this node."})",
                R"({"event":"master","position":2,"maximum":2})",
                R"({"event":"complete"})",
                R"({"event":"result","outcome":"published-with-skips","entries":2,"total":2,"skipped":[{"entry":0,)"
                R"("type":"","id":0,"title":"","reason":"System warning: Failed to get node by id, skip this node."}],)"
                R"("message":"Published 1 of 2 entries; 1 entry skipped (listed above)."})",
            }));
}

TEST_F(Publish, OutcomesAndExitCodes) {
  struct Case {
    const char* script;
    int rc;
    const char* last_line;  // of standard output, or of standard error for a failure
  } cases[] = {
      {"status:No modification log to upload.|complete", kPublishOk, "Nothing to publish: the web book is up to date."},
      {"master:1:1|complete", kPublishOk, "Published 1 entry."},
      {"error:Network error: Failed to login.|exit:255", kPublishFailed,
       "Failed after 0 entries: Network error: Failed to login. (server list http://lists.example/l.xml, no server set)"},
      {"master:1:3|error:a \"quoted\" error|exit:255", kPublishFailed,
       "Failed after 1 entry: a \"quoted\" error (server list http://lists.example/l.xml, no server set)"},
      {"exit:255", kPublishFailed,
       "Failed after 0 entries: the worker failed without a message (server list http://lists.example/l.xml, no "
       "server set)"},
      // What the worker does when another publication is running.
      {"exit:0", kPublishFailed,
       "Failed after 0 entries: the worker ended without finishing; is another publication running?"},
  };
  test::ScopedEnv list("QUIRESTACK_SERVER_LIST_URL", "http://lists.example/l.xml");
  for (const auto& c : cases) {
    EXPECT_EQ(Run(c.script, QSProgressMode::kPlain), c.rc) << c.script;
    auto lines = Lines(c.rc == kPublishOk ? out_ : err_);
    ASSERT_FALSE(lines.empty()) << c.script;
    EXPECT_EQ(lines.back(), c.last_line) << c.script;
  }
}

// A book whose five entries the worker goes through: the node "Plain page"
// (created, then its article, which is index.html alone), the attachment
// "a.txt" (created, its data) and its deletion. The script sends the first,
// third and fifth entry and skips the second and fourth as the worker does.
class PublishSkips : public Publish {
 protected:
  void SetUp() override {
    Publish::SetUp();
    auto book = Book();
    ASSERT_TRUE(book->SetTracking(true));
    node_ = book->AddNode(0, "Plain page", "http://example.org/plain.html");
    ASSERT_NE(node_, 0);
    ASSERT_TRUE(book->SetArticle(node_, {{"index.html", "<p>text only</p>"}}));
    int32_t at = book->AddAttachment("a.txt", "abc");
    ASSERT_TRUE(book->DeleteAttachment(at));
    std::vector<QSLogRecord> logs;
    ASSERT_TRUE(book->GetLogs(&logs));
    ASSERT_EQ(logs.size(), 5u);
    ASSERT_TRUE(book->SetParam("Host", "127.0.0.1"));
    ASSERT_TRUE(book->SetParam("HostPort", "8080"));
  }

  // `text` with every "@ADDRESS@" replaced by the book's web book address.
  std::string WithAddress(std::string text) {
    for (size_t at = text.find("@ADDRESS@"); at != std::string::npos; at = text.find("@ADDRESS@"))
      text.replace(at, 9, Address());
    return text;
  }

  int32_t node_ = 0;
};

constexpr char kSkips[] =
    "status:Login...|status:Uploading modification logs...|done|master:1:5|"
    "status:Uploading modification logs...|"
    "error:System error: Failed to get article files!|warning:System warning: Failed to get process article data|"
    "done|master:2:5|status:Uploading modification logs...|done|master:3:5|"
    "status:Uploading modification logs...|warning:System warning: Failed to get attachment by id|done|master:4:5|"
    "status:Uploading modification logs...|done|master:5:5|complete";

TEST_F(PublishSkips, EverySkippedEntryIsNamedWithItsReasonAndTheExitCodeIsOne) {
  const std::string erase = "\r\x1b[2A\x1b[J";
  for (QSProgressMode mode : {QSProgressMode::kPlain, QSProgressMode::kTerminal}) {
    SetUp();
    const std::string summary = WithAddress(
        "Skipped 2 entries (the worker deleted them unsent; change an article to send it again):\n"
        "  \"Plain page\" (node " + std::to_string(node_) + "): System error: Failed to get article files! -- the "
        "article is index.html alone; the worker sends an article only with at least one file beside the page\n"
        "  attachment \"a.txt\" (1): System warning: Failed to get attachment by id -- the attachment was deleted "
        "before it was sent\n"
        "Published 3 of 5 entries to @ADDRESS@; 2 entries skipped (listed above).\n");
    ASSERT_EQ(Run(kSkips, mode), kPublishWithSkips) << out_ << err_;
    ASSERT_GE(out_.size(), summary.size() + erase.size()) << out_;
    EXPECT_EQ(out_.substr(out_.size() - summary.size()), summary) << out_;
    // On a terminal the bars are erased before the list.
    if (mode == QSProgressMode::kTerminal) {
      EXPECT_EQ(out_.substr(out_.size() - summary.size() - erase.size(), erase.size()), erase);
    }
  }
  SetUp();
  ASSERT_EQ(Run(kSkips, QSProgressMode::kJson), kPublishWithSkips) << out_ << err_;
  EXPECT_EQ(Lines(out_).back(),
            WithAddress(R"({"event":"result","outcome":"published-with-skips","entries":5,"total":5,"skipped":[)"
                        R"({"entry":2,"type":"NodeDataModified","id":)" + std::to_string(node_) +
                        R"(,"title":"Plain page","reason":"System error: Failed to get article files!"},)"
                        R"({"entry":4,"type":"AttachmentDataModified","id":1,"title":"a.txt",)"
                        R"("reason":"System warning: Failed to get attachment by id"}],"address":"@ADDRESS@",)"
                        R"("message":"Published 3 of 5 entries to @ADDRESS@; 2 entries skipped (listed above)."})"));
}

TEST_F(PublishSkips, ExitCodesAndLastLines) {
  test::ScopedEnv list("QUIRESTACK_SERVER_LIST_URL", "http://127.0.0.1:8080/qsweb/serverlist.xml");
  const std::string tried = " (server list http://127.0.0.1:8080/qsweb/serverlist.xml, server 127.0.0.1:8080)";
  struct Case {
    std::string script;
    int rc;
    bool on_err;            // the last line is on standard error
    std::string last_line;
    bool lists_skips;       // "Skipped ..." comes before it
  } cases[] = {
      {"master:1:1|complete", kPublishOk, false, "Published 1 entry to @ADDRESS@.", false},
      {"status:No modification log to upload.|complete", kPublishOk, false,
       "Nothing to publish: the web book is up to date.", false},
      {kSkips, kPublishWithSkips, false, "Published 3 of 5 entries to @ADDRESS@; 2 entries skipped (listed above).",
       true},
      // The chain of a failed post, most specific first: the line gives its
      // first text, not the last one, nor the error of an earlier skip.
      {"error:System error: Failed to get article files!|warning:System warning: Failed to get process article data|"
       "done|master:1:5|error:Network error: The node's position is not a number.|"
       "error:Network error: Failed to send request|error:System error: Failed to upload log!|"
       "error:System error: Failed to upload log|exit:255",
       kPublishFailed, true, "Failed after 1 entry: Network error: The node's position is not a number." + tried, true},
      {"status:Checking host...|"
       "error:System error: Failed to get server list, or the host is not in the server list!|"
       "error:System error: Failed to init params|exit:255",
       kPublishFailed, true,
       "Failed after 0 entries: System error: Failed to get server list, or the host is not in the server list!" +
           tried,
       false},
  };
  for (const auto& c : cases) {
    SetUp();
    EXPECT_EQ(Run(c.script, QSProgressMode::kPlain), c.rc) << c.script;
    const std::string& stream = c.on_err ? err_ : out_;
    auto lines = Lines(stream);
    ASSERT_FALSE(lines.empty()) << c.script;
    EXPECT_EQ(lines.back(), WithAddress(c.last_line)) << c.script;
    EXPECT_EQ(stream.find("\nSkipped ") != std::string::npos || stream.rfind("Skipped ", 0) == 0, c.lists_skips)
        << stream;
  }
}

// Ctrl-C asks the worker to stop after the entry it is sending. What the
// publication then says depends on what was left: entries still pending
// make it a cancellation; a press during the last entry, which the worker
// finishes, leaves nothing out, so the book is published.
TEST_F(Publish, CtrlCAsksTheWorkerToStopAndEndsCleanly) {
  struct Case {
    const char* label;
    const char* script;
    int rc;
    const char* last_line;
  } cases[] = {
      {"pressed with entries to go", "master:1:3|wait-cancel|complete", kPublishCancelled,
       "Cancelled after 1 entry of 3; the rest is left for the next publication."},
      {"pressed while the last entry is sent",
       "master:2:3|status:Uploading modification logs...|detail:512:1024|wait-cancel|detail:1024:1024|master:3:3|"
       "complete",
       kPublishOk, "Published 3 entries."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove(mark_);
    std::thread press = PressCtrlC(1);
    int rc = Run(c.script, QSProgressMode::kPlain);
    press.join();
    EXPECT_EQ(rc, c.rc) << out_ << err_;
    EXPECT_NE(err_.find("Stopping after the current entry"), std::string::npos) << err_;
    ASSERT_FALSE(Lines(out_).empty());
    EXPECT_EQ(Lines(out_).back(), c.last_line);
  }
}

TEST_F(Publish, SecondCtrlCEndsTheWorkerAtOnce) {
  std::thread press = PressCtrlC(2);
  int rc = Run("wait-term|complete", QSProgressMode::kJson);
  press.join();
  EXPECT_EQ(rc, kPublishCancelled) << out_ << err_;
  auto lines = Lines(out_);
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find(R"("outcome":"cancelled")"), std::string::npos) << out_;
  EXPECT_NE(out_.find(R"({"event":"note","text":"Ending the worker now."})"), std::string::npos) << out_;
}

TEST_F(Publish, UnknownBookStartsNoWorker) {
  std::ostringstream out, err;
  EXPECT_EQ(PublishBook("{00000000-0000-0000-0000-000000000000}", dir_.path().string(), "/nonexistent/worker", {}, out,
                        err),
            kPublishFailed);
  EXPECT_NE(err.str().find("no such book"), std::string::npos) << err.str();
  EXPECT_EQ(err.str().find("cannot start"), std::string::npos);
}

// The worker finds books in the folder the registry names.
void PointWorkerAt(const fs::path& books) {
  platform::RegKey key;
  ASSERT_EQ(key.Create(platform::HKEY_CURRENT_USER, u"Software\\Brightwend\\Quirestack"), platform::ERROR_SUCCESS);
  ASSERT_EQ(key.SetString(u"MyBooksFolder", platform::Utf8ToWide(books.string())), platform::ERROR_SUCCESS);
}

// A loopback port nobody listens on: bound, then let go.
int ClosedPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  EXPECT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
  close(fd);
  return ntohs(a.sin_port);
}

// The real worker's failures as the last line shows them: its most specific
// error, then the server list and the server it was given.
TEST_F(Publish, RealWorkerFailuresNameTheirFirstErrorAndTheServerTried) {
  std::string worker = (test::BinDir() / "QuirestackBookWebUploader").string();
  PointWorkerAt(dir_.path());
  const int port = ClosedPort();
  const std::string list = "http://127.0.0.1:" + std::to_string(port) + "/qsweb/serverlist.xml";
  test::ScopedEnv list_env("QUIRESTACK_SERVER_LIST_URL", list);

  // No settings at all.
  {
    std::ostringstream out, err;
    EXPECT_EQ(PublishBook(guid_, dir_.path().string(), worker, {}, out, err), kPublishFailed);
    EXPECT_NE(err.str().find("error: System error: Failed to init params"), std::string::npos) << err.str();
    EXPECT_EQ(Lines(err.str()).back(), "Failed after 0 entries: System error: Failed to get param: Host, Value is "
                                       "null (server list " + list + ", no server set)");
    EXPECT_EQ(out.str().find("Published"), std::string::npos);
  }
  // Shared with a server that is down: the list cannot be had.
  {
    auto book = Book();
    platform::WString stored;
    ASSERT_TRUE(EncryptStoredPassword(u"pw", &stored));
    ASSERT_TRUE(book->SetParam("Host", "127.0.0.1") && book->SetParam("HostPort", std::to_string(port)) &&
                book->SetParam("UserName", "ann") && book->SetParam("Password", platform::WideToUtf8(stored)));
  }
  std::ostringstream out, err;
  EXPECT_EQ(PublishBook(guid_, dir_.path().string(), worker, {}, out, err), kPublishFailed);
  EXPECT_EQ(Lines(err.str()).back(),
            "Failed after 0 entries: System error: Failed to get server list, or the host is not in the server list! "
            "(server list " + list + ", server 127.0.0.1:" + std::to_string(port) + ")")
      << err.str();
}

// The terminal form redraws at most every 100 ms however fast the reports
// come, and puts warnings above the bars.
TEST(ProgressView, TerminalRedrawsAtMostTenTimesASecond) {
  auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  std::ostringstream out, err;
  CQSProgressView view(QSProgressMode::kTerminal, out, err, 100, [&] { return now; });
  auto draws = [&] {
    size_t n = 0;
    for (size_t at = out.str().find("Request ["); at != std::string::npos; at = out.str().find("Request [", at + 1)) ++n;
    return n;
  };
  view.Report({QSReport::kStatus, 0, 0, "Sending request...", {}});
  for (uint32_t pos = 1024; pos <= 1024 * 1000; pos += 1024) view.Report({QSReport::kDetail, pos, 1024 * 1000, "", {}});
  EXPECT_EQ(draws(), 1u);
  view.Tick();
  EXPECT_EQ(draws(), 1u);
  now += std::chrono::milliseconds(100);
  view.Tick();
  EXPECT_EQ(draws(), 2u);
  view.Tick();
  EXPECT_EQ(draws(), 2u);  // nothing new to show
  // The last drawing shows the last report, its rate and time left.
  now += std::chrono::seconds(1);
  view.Report({QSReport::kDetail, 0, 2048 * 1024, "", {}});  // the next request begins
  now += std::chrono::seconds(1);
  view.Report({QSReport::kDetail, 1024 * 1024, 2048 * 1024, "", {}});
  view.Tick();
  std::string last = out.str().substr(out.str().rfind("Request ["));
  EXPECT_NE(last.find("1.0 MiB / 2.0 MiB  1.0 MiB/s  0:01 left"), std::string::npos) << last;
  EXPECT_NE(out.str().find("Sending request..."), std::string::npos);

  view.Report({QSReport::kWarning, 0, 0, "System warning: x", {}});
  EXPECT_EQ(err.str(), "warning: System warning: x\n");
  view.Finish({QSPublishOutcome::kPublished, 3, 3, "", "", "", {}});
  const std::string end = "\r\x1b[2A\x1b[JPublished 3 entries.\n";  // the bars erased, then the last line
  ASSERT_GE(out.str().size(), end.size());
  EXPECT_EQ(out.str().substr(out.str().size() - end.size()), end);
}

// Entries done are drawn as they come, however fast: the count never waits
// for the request bar's next turn.
TEST(ProgressView, TerminalCountsEntriesAsTheyGo) {
  auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  std::ostringstream out, err;
  CQSProgressView view(QSProgressMode::kTerminal, out, err, 100, [&] { return now; });
  view.Report({QSReport::kStatus, 0, 0, "Uploading modification logs...", {}});
  for (uint32_t done = 1; done <= 3; ++done) {
    view.Report({QSReport::kDetail, 512, 1024, "", {}});
    view.Report({QSReport::kMaster, done, 3, "", {}});
    EXPECT_NE(out.str().rfind(" " + std::to_string(done) + "/3"), std::string::npos) << done << out.str();
  }
}

// A skip is named with the first error of its own entry, or with its
// warning when its entry had none: an error of an entry before it (one
// that was kept, or sent in the end) is never its reason.
TEST(ProgressView, EachSkipTakesItsReasonFromItsOwnEntry) {
  const std::string kSkip = "System warning: Failed to get node by id, skip this node.";
  const std::string kEmpty = "System warning: Node article data is emmpty, skip this node.";
  const std::string kFirst = "System error: Failed to compress file: a.png";
  const std::string kSecond = "System error: Failed to get article files!";
  const QSReport kNext{QSReport::kMaster, 1, 3, "", {}};
  const struct {
    const char* what;
    std::vector<QSReport> reports;
    std::vector<std::string> reasons;
  } cases[] = {
      {"an error, the next entry, a skip",
       {{QSReport::kError, 0, 0, kFirst, {}}, kNext, {QSReport::kWarning, 0, 0, kSkip, {}}},
       {kSkip}},
      {"errors, then the skip of their entry",
       {{QSReport::kError, 0, 0, kFirst, {}}, {QSReport::kError, 0, 0, kSecond, {}}, {QSReport::kWarning, 0, 0, kSkip, {}}},
       {kFirst}},
      {"an entry skipped for an error, then one skipped alone",
       {{QSReport::kError, 0, 0, kSecond, {}}, {QSReport::kWarning, 0, 0, kSkip, {}}, {QSReport::kWarning, 0, 0, kEmpty, {}}},
       {kSecond, kEmpty}},
  };
  for (const auto& c : cases) {
    std::ostringstream out, err;
    CQSProgressView view(QSProgressMode::kPlain, out, err, 100);
    for (const QSReport& r : c.reports) view.Report(r);
    std::vector<std::string> reasons;
    for (const QSSkip& skip : view.Skips()) reasons.push_back(skip.reason);
    EXPECT_EQ(reasons, c.reasons) << c.what;
  }
}

}  // namespace
}  // namespace qs::desktop
