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

#include "desktop/book_file.h"
#include "desktop/progress_view.h"
#include "desktop/publish.h"
#include "platform/registry.h"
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
  ASSERT_EQ(Run(kTwoEntries, QSProgressMode::kPlain), kPublishOk) << err_;
  EXPECT_EQ(Lines(out_), (std::vector<std::string>{"Login...", "Uploading modification logs...", "Entry 1 of 2 done",
                                                   "Entry 2 of 2 done", "Published 2 entries."}));
  EXPECT_EQ(err_, "warning: System warning: Failed to get node by id, skip this node.\n");
}

TEST_F(Publish, JsonOneObjectPerReportAndAResult) {
  ASSERT_EQ(Run(kTwoEntries, QSProgressMode::kJson), kPublishOk) << err_;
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
                R"({"event":"result","outcome":"published","entries":2,"total":2,"message":"Published 2 entries."})",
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
       "Failed after 0 entries: Network error: Failed to login."},
      {"master:1:3|error:a \"quoted\" error|exit:255", kPublishFailed, "Failed after 1 entry: a \"quoted\" error"},
      {"exit:255", kPublishFailed, "Failed after 0 entries: the worker failed without a message"},
      // What the worker does when another publication is running.
      {"exit:0", kPublishFailed,
       "Failed after 0 entries: the worker ended without finishing; is another publication running?"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Run(c.script, QSProgressMode::kPlain), c.rc) << c.script;
    auto lines = Lines(c.rc == kPublishOk ? out_ : err_);
    ASSERT_FALSE(lines.empty()) << c.script;
    EXPECT_EQ(lines.back(), c.last_line) << c.script;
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

// A book without web-share settings cannot be published; the real worker
// says why through the progress window and the command fails.
TEST_F(Publish, RealWorkerErrorsAreShownAndTheCommandFails) {
  std::ostringstream out, err;
  std::string worker = (test::BinDir() / "QuirestackBookWebUploader").string();
  // The worker finds books in the folder the registry names.
  platform::RegKey key;
  ASSERT_EQ(key.Create(platform::HKEY_CURRENT_USER, u"Software\\Brightwend\\Quirestack"), platform::ERROR_SUCCESS);
  ASSERT_EQ(key.SetString(u"MyBooksFolder", platform::Utf8ToWide(dir_.path().string())), platform::ERROR_SUCCESS);
  EXPECT_EQ(PublishBook(guid_, dir_.path().string(), worker, {}, out, err), kPublishFailed);
  EXPECT_NE(err.str().find("error: "), std::string::npos) << err.str();
  EXPECT_NE(Lines(err.str()).back().find("Failed after 0 entries: "), std::string::npos) << err.str();
  EXPECT_EQ(out.str().find("Published"), std::string::npos);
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
  view.Report({QSReport::kStatus, 0, 0, "Sending request..."});
  for (uint32_t pos = 1024; pos <= 1024 * 1000; pos += 1024) view.Report({QSReport::kDetail, pos, 1024 * 1000, ""});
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
  view.Report({QSReport::kDetail, 0, 2048 * 1024, ""});  // the next request begins
  now += std::chrono::seconds(1);
  view.Report({QSReport::kDetail, 1024 * 1024, 2048 * 1024, ""});
  view.Tick();
  std::string last = out.str().substr(out.str().rfind("Request ["));
  EXPECT_NE(last.find("1.0 MiB / 2.0 MiB  1.0 MiB/s  0:01 left"), std::string::npos) << last;
  EXPECT_NE(out.str().find("Sending request..."), std::string::npos);

  view.Report({QSReport::kWarning, 0, 0, "System warning: x"});
  EXPECT_EQ(err.str(), "warning: System warning: x\n");
  view.Finish({QSPublishOutcome::kPublished, 3, 3, ""});
  const std::string end = "\r\x1b[2A\x1b[JPublished 3 entries.\n";  // the bars erased, then the last line
  ASSERT_GE(out.str().size(), end.size());
  EXPECT_EQ(out.str().substr(out.str().size() - end.size()), end);
}

}  // namespace
}  // namespace qs::desktop
