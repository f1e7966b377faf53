// The worker program itself, started as the desktop side starts it: its exit
// codes, the single-instance rule, and what it reports for a book that
// cannot be opened. The child inherits this test's private registry store,
// runtime folder and documents folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/singleton_app.h"
#include "app/upload_engine.h"
#include "app/uploader_events.h"
#include "desktop/store/book_file.h"
#include "platform/mutex.h"
#include "platform/registry.h"
#include "tests/app/window_listener.h"
#include "tests/support/bounded_wait.h"
#include "tests/support/child_program.h"
#include "tests/support/test_env.h"
#include "tests/uploader/upload_test_support.h"

namespace qs::app {
namespace {

namespace fs = std::filesystem;

// Runs the worker with these arguments; its exit status as a shell sees it,
// or -1 when it did not end normally.
int RunWorker(const std::vector<std::string>& args) {
  return qs::test::RunChild((qs::test::BinDir() / "QuirestackBookWebUploader").string(), args);
}

class WorkerProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    // The worker looks for books in the folder "MyBooksFolder" names.
    books_ = dir_.path() / "Books";
    fs::create_directories(books_);
    platform::RegKey key;
    ASSERT_EQ(key.Create(platform::HKEY_CURRENT_USER, u"Software\\Brightwend\\Quirestack"), platform::ERROR_SUCCESS);
    ASSERT_EQ(key.SetString(u"MyBooksFolder", platform::Utf8ToWide(books_.string())), platform::ERROR_SUCCESS);
    std::string error;
    auto book = desktop::CQSBookFile::Create(books_.string(), "A book", &error);
    ASSERT_TRUE(book) << error;
    guid_ = book->Guid();
    // A value left by an earlier run: a run that starts clears it.
    platform::RegKey messages;
    ASSERT_EQ(messages.Create(platform::HKEY_CURRENT_USER, host::kMessagesKey), platform::ERROR_SUCCESS);
    ASSERT_EQ(messages.SetString(host::kValueStatus, u"earlier run"), platform::ERROR_SUCCESS);
  }

  std::string HwndArg(const test::WindowListener& w) {
    return "/HWND=" + std::to_string(platform::HwndToNumber(w.hwnd()));
  }

  qs::test::TempDir dir_;
  fs::path books_;
  std::string guid_;
};

TEST_F(WorkerProcess, SecondInstanceEndsAtOnceTouchingNothing) {
  platform::HANDLE held = platform::CreateMutexW(nullptr, platform::TRUE, kSingleInstanceMutexName);
  ASSERT_NE(held, nullptr);
  ASSERT_EQ(platform::GetLastError(), platform::ERROR_SUCCESS);
  test::WindowListener window;
  // A book that exists and one that does not: both end with 0, as neither
  // is opened.
  EXPECT_EQ(RunWorker({"/BookGUID=" + guid_, HwndArg(window)}), 0);
  EXPECT_EQ(RunWorker({"/BookGUID={00000000-0000-0000-0000-000000000000}", HwndArg(window)}), 0);
  EXPECT_EQ(RunWorker({}), 0);
  EXPECT_TRUE(window.Reports().empty());
  EXPECT_EQ(test::ReadMessagesValue(host::kValueStatus), "earlier run");
  platform::CloseHandle(held);

  // Once the name is free the same command line runs (and, without a book,
  // fails).
  EXPECT_EQ(RunWorker({"/BookGUID={00000000-0000-0000-0000-000000000000}", HwndArg(window)}), 255);
}

TEST_F(WorkerProcess, BookThatCannotBeOpenedFailsWithNothingReported) {
  test::WindowListener window;
  struct Case {
    const char* what;
    std::vector<std::string> args;
  } cases[] = {
      {"unknown GUID", {"/BookGUID={00000000-0000-0000-0000-000000000000}", HwndArg(window)}},
      {"GUID with path characters", {"/BookGUID=../Books/" + guid_, HwndArg(window)}},
      {"no BookGUID", {HwndArg(window)}},
      {"empty BookGUID", {"/BookGUID=  ", HwndArg(window)}},
      {"blank before =", {"/BookGUID", "=", guid_, HwndArg(window)}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RunWorker(c.args), 255) << c.what;
    EXPECT_TRUE(window.Reports().empty()) << c.what;
    EXPECT_EQ(test::ReadMessagesValue(host::kValueStatus), "earlier run") << c.what;
  }
}

TEST_F(WorkerProcess, CorruptBookFileFailsWithNothingReported) {
  const std::string guid = "{0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9}";
  qs::test::WriteFileBytes(desktop::BookFilePath(books_.string(), guid), std::string(4096, '\x33'));
  test::WindowListener window;
  EXPECT_EQ(RunWorker({"/BookGUID=" + guid, HwndArg(window)}), 255);
  EXPECT_TRUE(window.Reports().empty());
}

// The worker opens a real book through the book class and publishes it:
// every entry reaches the server in order, the book's log ends empty and
// the window hears "Complete".
TEST_F(WorkerProcess, OpenedBookIsPublishedToTheServer) {
  qs::test::TestWebServer server;
  qs::test::SetServerListUrl(server.ListUrl());
  {
    std::string error;
    auto book = desktop::CQSBookFile::Open(books_.string(), guid_, &error);
    ASSERT_TRUE(book) << error;
    ASSERT_TRUE(book->SetParam("Host", "127.0.0.1"));
    ASSERT_TRUE(book->SetParam("HostPort", std::to_string(server.port())));
    ASSERT_TRUE(book->SetParam("UserName", "reader"));
    ASSERT_TRUE(book->SetParam("Password", qs::test::StoredPassword("pw")));
    int32_t node = book->AddNode(0, "Page", "http://a.example/", 1);
    ASSERT_GT(node, 0);
    ASSERT_TRUE(book->SetArticle(node, {{"index.html", "<p>hello</p>"}, {"index_files/a.css", "p{}"}}));
  }
  test::WindowListener window;
  EXPECT_EQ(RunWorker({"/BookGUID=" + guid_, HwndArg(window)}), 0);
  std::vector<std::string> types;
  for (const auto& u : server.Uploads()) types.push_back(u.fields.at("msgtype"));
  EXPECT_EQ(types, (std::vector<std::string>{"BookCreated", "NodeCreated", "NodeDataModified"}));
  auto reports = window.Reports();
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back().code, uint64_t{host::kCodeComplete});
  for (auto& r : reports) EXPECT_NE(r.code, uint64_t{host::kCodeError}) << r.values["Error"];
  std::string error;
  auto book = desktop::CQSBookFile::Open(books_.string(), guid_, &error);
  std::vector<desktop::QSLogRecord> logs;
  ASSERT_TRUE(book && book->GetLogs(&logs));
  EXPECT_TRUE(logs.empty());
  // Run again: nothing left to send, and without a window the exit code
  // alone tells.
  EXPECT_EQ(RunWorker({"/BookGUID=" + guid_, "/HWND=0"}), 0);
  EXPECT_EQ(server.Uploads().size(), 3u);
}

// A run that fails (here: no web-share settings) ends with 255.
TEST_F(WorkerProcess, FailedRunExitsWith255) {
  test::WindowListener window;
  EXPECT_EQ(RunWorker({"/BookGUID=" + guid_, HwndArg(window)}), 255);
  auto reports = window.Reports();
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back().code, uint64_t{host::kCodeError});
  EXPECT_EQ(reports.back().values["Error"], "System error: Failed to init params");
  EXPECT_EQ(test::ReadMessagesValue(host::kValueComplete), "<missing>");
}

}  // namespace
}  // namespace qs::app
