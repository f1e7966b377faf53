// The run driver against the in-memory fake book: what it opens, what it
// reports, the engine's place between the channel and the book, and the
// failures that end a run before it starts.
#include <gtest/gtest.h>

#include <functional>

#include "app/run_upload.h"
#include "app/uploader_events.h"
#include "tests/app/window_listener.h"
#include "tests/support/fake_host.h"

namespace qs::app {
namespace {

using host::IQSBook;
using host::IQSBookWebUploaderEvents;
using platform::WString;
using test::WindowListener;

// An engine that reports a few statuses and ends as it is told, recording
// what it could see of the book and the channel.
struct Script {
  bool result = true;
  int statuses = 1;
  // Called after each status the engine reports, with its number.
  std::function<void(int)> after_status;
  // Filled in by the engine.
  bool made = false;
  bool book_was_open = false;
  bool book_alive_at_destruction = false;
  int64_t report_at_destruction = -1;
  qs::test::FakeHost* host = nullptr;
};

class ScriptedEngine final : public IUploadEngine {
 public:
  ScriptedEngine(Script* s, IQSBook* book, IQSBookWebUploaderEvents* events) : s_(s), book_(book), events_(events) {
    s_->made = true;
  }
  ~ScriptedEngine() override {
    s_->book_alive_at_destruction = s_->host->LiveObjects() > 0;
    s_->report_at_destruction = events_->OnWarning(u"engine going");
  }
  bool Run() override {
    WString value;
    s_->book_was_open = platform::Succeeded(book_->GetParam(u"Host", u"", &value)) && value == u"books.example.com";
    for (int i = 0; i < s_->statuses; ++i) {
      events_->OnStatus(u"step " + platform::IntToWide(i));
      if (s_->after_status) s_->after_status(i);
    }
    return s_->result;
  }

 private:
  Script* s_;
  IQSBook* book_;
  IQSBookWebUploaderEvents* events_;
};

class RunUploadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_.SetParam("Host", "books.example.com");
    host_.RegisterClass();
    script_.host = &host_;
    platform::SHDeleteKeyW(platform::HKEY_CURRENT_USER, host::kMessagesKey);
  }

  UploadEngineFactory Factory() {
    return [this](IQSBook* book, IQSBookWebUploaderEvents* events) -> std::unique_ptr<IUploadEngine> {
      return std::make_unique<ScriptedEngine>(&script_, book, events);
    };
  }
  WString Guid() const { return platform::Utf8ToWide(host_.BookGuid()); }

  qs::test::FakeHost host_;
  Script script_;
};

TEST_F(RunUploadTest, SuccessfulRunIsReportedComplete) {
  WindowListener window;
  EXPECT_TRUE(RunUpload(Guid(), window.hwnd(), Factory()));
  EXPECT_TRUE(script_.book_was_open);
  // The engine goes first, while the channel still reports and the book is
  // still held; the book is released before the driver returns.
  EXPECT_TRUE(script_.book_alive_at_destruction);
  EXPECT_EQ(script_.report_at_destruction, 106);
  EXPECT_EQ(host_.LiveObjects(), 0);
  EXPECT_EQ(window.Codes(), (std::vector<uint64_t>{3, 5, 6}));
  EXPECT_EQ(window.Reports()[1].values["Complete"], "1");
  EXPECT_EQ(host_.Calls().front(), "IQSBook::OpenBook(" + host_.BookGuid() + ")");
}

TEST_F(RunUploadTest, FailedRunSendsNoComplete) {
  WindowListener window;
  script_.result = false;
  EXPECT_FALSE(RunUpload(Guid(), window.hwnd(), Factory()));
  EXPECT_EQ(window.Codes(), (std::vector<uint64_t>{3, 6}));
  EXPECT_EQ(test::ReadMessagesValue(host::kValueComplete), "<missing>");
  EXPECT_EQ(host_.LiveObjects(), 0);
}

TEST_F(RunUploadTest, WithoutAWindowTheRunStillDecidesTheResult) {
  EXPECT_TRUE(RunUpload(Guid(), nullptr, Factory()));
  script_.result = false;
  EXPECT_FALSE(RunUpload(Guid(), nullptr, Factory()));
  EXPECT_FALSE(test::MessagesKeyExists());
}

TEST_F(RunUploadTest, WindowDestroyedDuringTheRunLetsTheRunGoOn) {
  WindowListener window;
  script_.statuses = 3;
  script_.after_status = [&window](int i) {
    if (i == 0) window.Destroy();
  };
  EXPECT_TRUE(RunUpload(Guid(), window.hwnd(), Factory()));
  EXPECT_EQ(window.Codes(), (std::vector<uint64_t>{3}));
  EXPECT_EQ(test::ReadMessagesValue(host::kValueStatus), "step 0");
  EXPECT_EQ(test::ReadMessagesValue(host::kValueComplete), "<missing>");
}

TEST_F(RunUploadTest, BookThatCannotBeHadEndsTheRunSilently) {
  struct Case {
    const char* what;
    std::function<void(qs::test::FakeHost&)> arrange;
    WString guid;
  } cases[] = {
      {"unknown GUID", [](qs::test::FakeHost&) {}, u"{00000000-0000-0000-0000-000000000000}"},
      {"OpenBook fails", [](qs::test::FakeHost& h) { h.Fail("IQSBook::OpenBook"); }, u""},
      {"no IQSBook", [](qs::test::FakeHost& h) { h.Withhold("IQSBook"); }, u""},
      {"class not registered", [](qs::test::FakeHost&) { platform::UnregisterClassFactory(host::CLSID_QSBook); },
       u""},
  };
  for (const auto& c : cases) {
    qs::test::FakeHost host;
    host.RegisterClass();
    c.arrange(host);
    script_.made = false;
    WindowListener window;
    WString guid = c.guid.empty() ? platform::Utf8ToWide(host.BookGuid()) : c.guid;
    EXPECT_FALSE(RunUpload(guid, window.hwnd(), Factory())) << c.what;
    EXPECT_FALSE(script_.made) << c.what;
    EXPECT_TRUE(window.Reports().empty()) << c.what;
    EXPECT_FALSE(test::MessagesKeyExists()) << c.what;
    EXPECT_EQ(host.LiveObjects(), 0) << c.what;
  }
}

TEST_F(RunUploadTest, NoEngineIsAFailedRun) {
  WindowListener window;
  EXPECT_FALSE(RunUpload(Guid(), window.hwnd(), [](IQSBook*, IQSBookWebUploaderEvents*) {
    return std::unique_ptr<IUploadEngine>();
  }));
  EXPECT_TRUE(window.Reports().empty());
  EXPECT_FALSE(RunUpload(Guid(), window.hwnd(), UploadEngineFactory()));
  EXPECT_EQ(host_.LiveObjects(), 0);
}

// The worker's own factory makes the upload engine: a book without
// web-share settings fails its set-up, as the engine reports.
TEST_F(RunUploadTest, DefaultFactoryMakesTheUploadEngine) {
  host_.SetParam("Host", "");
  WindowListener window;
  EXPECT_FALSE(RunUpload(Guid(), window.hwnd()));
  auto reports = window.Reports();
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports[0].code, uint64_t{host::kCodeStatus});
  EXPECT_EQ(reports[0].values["Status"], "Initializing...");
  EXPECT_EQ(reports.back().values["Error"], "System error: Failed to init params");
  EXPECT_EQ(test::ReadMessagesValue(host::kValueComplete), "<missing>");
  EXPECT_EQ(host_.LiveObjects(), 0);
}

}  // namespace
}  // namespace qs::app
