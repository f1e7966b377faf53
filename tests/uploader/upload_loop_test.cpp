// The run against the fake book and a loopback web server: what each entry
// sends, which entries are deleted, where the run stops, and what the user
// is told on the way.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "host/qs_host_errors.h"
#include "crypto/md5.h"
#include "tests/support/recording_global.h"
#include "tests/uploader/upload_test_support.h"
#include "uploader/qs_book_web_uploader.h"
#include "util/text_utils.h"

namespace qs::test {
namespace {

std::string Md5Of(const std::string& bytes) {
  auto s = platform::NewMemStream();
  s->Write(bytes.data(), static_cast<uint32_t>(bytes.size()), nullptr);
  return platform::WideToUtf8(Md5TextOfStream(s.Get()));
}

// What a folder holds, by name.
std::vector<std::string> FolderNames(const platform::WString& folder) {
  std::vector<std::string> names;
  std::filesystem::path p(platform::WideToUtf8(folder));
  if (std::filesystem::exists(p))
    for (const auto& e : std::filesystem::directory_iterator(p)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class UploadLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    SetServerListUrl(server.ListUrl());
    ShareWith(host, server);
    host.SetTracking(true);
  }
  bool Run() {
    auto book = host.NewBook();
    EXPECT_TRUE(platform::Succeeded(book->OpenBook(platform::Utf8ToWide(host.BookGuid()))));
    CQSBookWebUploader engine(book.Get(), &events);
    return engine.Run();
  }
  std::vector<std::string> Types() {
    std::vector<std::string> out;
    for (const auto& u : server.Uploads()) out.push_back(u.fields.at("msgtype"));
    return out;
  }
  std::vector<int32_t> PendingIds() const {
    std::vector<int32_t> out;
    for (const auto& l : host.Logs()) out.push_back(l.id);
    return out;
  }
  int32_t ArticleNode(const std::string& title, const std::string& url = "") {
    int32_t id = host.AddNode(title, host::kQSNodeTypeArticle, 0, url);
    host.AddArticleFile(id, "index.html", "<html><head><title>" + title + "</title></head><body>" + title +
                                              "<img src=\"index_files/p.png\"></body></html>");
    host.AddArticleFile(id, "index_files/p.png", "PNG");
    return id;
  }

  RecordingGlobal global;
  TestWebServer server;
  FakeHost host;
  RecordingEvents events;
};

TEST_F(UploadLoop, ABookWithTrackingOffIsSentWholeInOrderAndEveryEntryDeleted) {
  host.SetTracking(false);
  ArticleNode("First");
  host.AddNode("Folder", 0);
  ArticleNode("Second");
  host.AddAttachment("notes.txt", "attached bytes");
  events.record_detail = false;

  ASSERT_TRUE(Run()) << ::testing::PrintToString(events.lines);
  EXPECT_EQ(Types(), (std::vector<std::string>{"BookCreated", "NodeCreated", "NodeDataModified", "NodeCreated",
                                               "NodeCreated", "NodeDataModified", "AttachmentCreated",
                                               "AttachmentDataModified"}));
  auto uploads = server.Uploads();
  for (size_t i = 0; i < uploads.size(); ++i) {
    auto& u = uploads[i];
    SCOPED_TRACE(u.fields["msgtype"] + " " + u.fields["sn"]);
    EXPECT_EQ(u.fields["guid"], "{6F1D2E3C-0000-4000-8000-00000000B00C}");
    EXPECT_EQ(u.fields["sn"], platform::WideToUtf8(HexText8(static_cast<uint32_t>(i + 1))));
    bool content = u.fields["msgtype"] == "NodeDataModified" || u.fields["msgtype"] == "AttachmentDataModified";
    EXPECT_EQ(u.fields.count("data"), content ? 1u : 0u);
    EXPECT_EQ(u.fields.count("md5"), content ? 1u : 0u);
    if (content) {
      EXPECT_EQ(u.file_name, "data.zip");
      EXPECT_EQ(u.fields["md5"], Md5Of(u.fields["data"]));
      EXPECT_FALSE(UnzipEntries(u.fields["data"]).empty()) << "not a valid archive";
    }
  }
  EXPECT_EQ(UnzipEntries(uploads[7].fields["data"]),
            (std::map<std::string, std::string>{{"1", "attached bytes"}}));
  EXPECT_TRUE(host.Logs().empty());
  EXPECT_TRUE(host.Tracking());
  EXPECT_EQ(events.Lines("master: ").back(), "master: 8/8");
  EXPECT_EQ(events.Lines("master: ").size(), 8u);
  EXPECT_TRUE(events.Lines("error: ").empty());
  // Working folders and archives are removed; the downloaded server list
  // stays, to be replaced by the next check.
  EXPECT_EQ(FolderNames(global.GetTempFolder()), (std::vector<std::string>{"QSWebServerList.xml"}));
}

TEST_F(UploadLoop, EveryEntryTypeIsSentAsItsOwnFormAndUnknownOnesAreSkipped) {
  int32_t node = ArticleNode("Page");
  int32_t attachment = host.AddAttachment("a.bin", "AB");
  host.SetNextLogId(26);
  for (const char* type : {"BookCreated", "BookModified", "NodeCreated", "nodemodified", "NodeDeleted",
                           "AttachmentCreated", "AttachmentModified", "AttachmentDeleted"})
    host.AddLog(type, 0, std::string("text of ") + type);
  host.AddLog("Mystery", 0, "never sent");
  host.AddLog("NodeDataModified", node, "page");
  host.AddLog("AttachmentDataModified", attachment, "bytes");

  ASSERT_TRUE(Run()) << ::testing::PrintToString(events.lines);
  // With tracking on, the set-up adds the article-link entry of the page.
  EXPECT_EQ(Types(), (std::vector<std::string>{"BookCreated", "BookModified", "NodeCreated", "nodemodified",
                                               "NodeDeleted", "AttachmentCreated", "AttachmentModified",
                                               "AttachmentDeleted", "NodeDataModified",
                                               "AttachmentDataModified", "NodeDataModified"}));
  auto uploads = server.Uploads();
  EXPECT_EQ(uploads[0].fields["sn"], "0000001A");
  EXPECT_EQ(uploads[3].fields["msg"], "text of nodemodified");
  EXPECT_EQ(uploads[8].fields["sn"], "00000023") << "the skipped entry keeps its number";
  EXPECT_TRUE(host.Logs().empty()) << "the unknown entry is deleted like a sent one";
  EXPECT_EQ(events.Lines("master: ").size(), 12u);
  // The status lines of a run with one article, in order.
  std::vector<std::string> statuses = events.Lines("status: ");
  EXPECT_EQ(std::vector<std::string>(statuses.begin(), statuses.begin() + 5),
            (std::vector<std::string>{"status: Initializing...", "status: Checking host...",
                                      "status: Initializing modification logs...", "status: Login...",
                                      "status: Uploading modification logs..."}));
  EXPECT_TRUE(events.Has("status: Sending request..."));
}

TEST_F(UploadLoop, NothingToSendNeedsNoLogin) {
  ASSERT_TRUE(Run());
  EXPECT_TRUE(events.Has("status: No modification log to upload."));
  for (const auto& r : server.Requests()) EXPECT_NE(r.path, "/qsweb/api/login.jsp");
}

TEST_F(UploadLoop, ARefusedUploadEndsTheRunAndKeepsThatEntryAndAllAfterIt) {
  for (int i = 0; i < 5; ++i) host.AddLog("NodeModified", 0, "n" + std::to_string(i));
  // POST 1 is the login; the third upload is POST 4.
  server.reply = [](int nth, const ReceivedRequest&) {
    return TestWebServer::Status(nth == 4 ? "Quota exceeded" : "OK");
  };
  EXPECT_FALSE(Run());
  EXPECT_EQ(PendingIds(), (std::vector<int32_t>{3, 4, 5}));
  EXPECT_EQ(events.Lines("error: "), (std::vector<std::string>{"error: Network error: Quota exceeded",
                                                               "error: Network error: Failed to send request",
                                                               "error: System error: Failed to upload log!",
                                                               "error: System error: Failed to upload log"}));
  EXPECT_EQ(events.Lines("master: ").back(), "master: 2/5");
}

TEST_F(UploadLoop, CancelWhileTheFifthOfTenIsSentLetsItFinishAndStopsBeforeTheSixth) {
  for (int i = 0; i < 10; ++i) host.AddLog("NodeModified", 0, "n" + std::to_string(i));
  events.cancel_when = [this](const RecordingEvents&) { return server.Uploads().size() >= 5; };
  EXPECT_TRUE(Run());
  EXPECT_EQ(server.Uploads().size(), 5u);
  EXPECT_EQ(PendingIds(), (std::vector<int32_t>{6, 7, 8, 9, 10}));
  EXPECT_EQ(events.Lines("master: ").back(), "master: 5/10");
  EXPECT_TRUE(events.Lines("error: ").empty());
}

TEST_F(UploadLoop, WhatIsGoneOrCannotBePublishedIsSkippedAndDeleted) {
  int32_t lone = host.AddNode("Lone page");
  host.AddArticleFile(lone, "index.html", "<p>alone</p>");
  // The set-up adds the page's article-link entry first; it is skipped the
  // same way.
  int32_t gone_attachment = 77;
  // Deleted from the book between the look-up and the reading of its bytes.
  int32_t vanishing = host.AddAttachment("v.bin", "V");
  host.Fail("IQSAttachment::SaveToStream", 0, host::kHostNotFound);
  host.AddLog("NodeDataModified", 999, "vanished node");
  host.AddLog("NodeDataModified", lone, "only one file");
  host.AddLog("AttachmentDataModified", gone_attachment, "vanished attachment");
  host.AddLog("AttachmentDataModified", vanishing, "attachment deleted meanwhile");
  host.AddLog("NodeModified", 0, "still sent");

  ASSERT_TRUE(Run()) << ::testing::PrintToString(events.lines);
  EXPECT_EQ(Types(), (std::vector<std::string>{"NodeModified"}));
  EXPECT_TRUE(host.Logs().empty());
  EXPECT_EQ(events.Lines("warning: "),
            (std::vector<std::string>{"warning: System warning: Failed to get node by id, skip this node.",
                                      "warning: System warning: Failed to get process article data",
                                      "warning: System warning: Failed to get attachment by id",
                                      "warning: System warning: Failed to get attachment by id",
                                      "warning: System warning: Failed to get process article data"}));
  EXPECT_EQ(events.Lines("error: "), (std::vector<std::string>{"error: System error: Failed to get article files!",
                                                               "error: System error: Failed to save attachment to stream",
                                                               "error: System error: Failed to get article files!"}));
}

TEST_F(UploadLoop, AnEmptyAttachmentGoesOutAsAnArchiveWithOneEmptyEntry) {
  int32_t empty = host.AddAttachment("empty.txt", "");
  host.AddLog("AttachmentDataModified", empty, "empty");
  host.AddLog("NodeModified", 0, "after it");
  ASSERT_TRUE(Run()) << ::testing::PrintToString(events.lines);
  auto uploads = server.Uploads();
  ASSERT_EQ(uploads.size(), 2u);
  EXPECT_EQ(UnzipEntries(uploads[0].fields["data"]),
            (std::map<std::string, std::string>{{std::to_string(empty), ""}}));
  EXPECT_TRUE(host.Logs().empty());
}

TEST_F(UploadLoop, AFailureOfTheMachineKeepsTheEntryForTheNextRun) {
  struct Case {
    const char* name;
    const char* call;
    platform::HRESULT hr;
    std::string error;
  };
  const Case cases[] = {
      {"disk full while the page is written", "IQSArticle::SaveHtmlForProcess", platform::STG_E_MEDIUMFULL,
       "error: System error: Failed to save html for process: Page, "},
      {"book store busy", "IQSBook::GetNodeById", host::kHostBusy,
       "error: System error: Failed to get node by id"},
      // The text of a missing article, without the skip it would promise.
      {"article unreadable", "IQSNode::GetArticle", host::kHostReadFault,
       "error: System error: Failed to open node article. Page"},
      {"attachment store busy", "IQSBook::GetAttachmentById", host::kHostBusy,
       "error: System error: Failed to get attachment by id"},
      {"attachment unreadable", "IQSAttachment::SaveToStream", host::kHostReadFault,
       "error: System error: Failed to save attachment to stream"},
      {"entry cannot be deleted", "IQSModificationLog::Delete", platform::E_FAIL,
       "error: System error: Failed to delete log"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHost h;
    ShareWith(h, server);
    h.SetTracking(true);
    int32_t node = h.AddNode("Page");
    h.AddArticleFile(node, "index.html", "<p>page</p>");
    h.AddArticleFile(node, "a.css", "p{}");
    int32_t attachment = h.AddAttachment("a.bin", "AB");
    bool is_attachment = std::string(c.call).find("Attachment") != std::string::npos;
    if (is_attachment)
      h.AddLog("AttachmentDataModified", attachment, "a");
    else
      h.AddLog("NodeDataModified", node, "page");
    h.AddLog("NodeModified", 0, "after it");
    const size_t pending = h.Logs().size() + 1;  // the set-up adds the page's article-link entry
    h.Fail(c.call, 0, c.hr);
    auto book = h.NewBook();
    ASSERT_TRUE(platform::Succeeded(book->OpenBook(platform::Utf8ToWide(h.BookGuid()))));
    RecordingEvents e;
    CQSBookWebUploader engine(book.Get(), &e);
    EXPECT_FALSE(engine.Run());
    EXPECT_EQ(h.Logs().size(), pending) << "nothing is lost";
    auto errors = e.Lines("error: ");
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.front().substr(0, c.error.size()), c.error);
    EXPECT_EQ(errors.back(), "error: System error: Failed to upload log");
    // The user is told the entry stays; nothing says it was skipped. (A
    // failed delete follows a confirmed upload: the next run sends it again.)
    const bool deleting = std::string(c.call) == "IQSModificationLog::Delete";
    EXPECT_EQ(std::count(errors.begin(), errors.end(), "error: System error: The entry is kept for the next run."),
              deleting ? 0 : 1);
    for (const auto& line : e.lines) EXPECT_EQ(line.find("skip"), std::string::npos) << line;
    EXPECT_TRUE(e.Lines("warning: ").empty());
  }
}

TEST_F(UploadLoop, AnEntryIsNeverSentWithoutTheWebBookGuidAndTheLogSaysWhy) {
  host.AddLog("NodeModified", 0, "n");
  auto book = host.NewBook();
  ASSERT_TRUE(platform::Succeeded(book->OpenBook(platform::Utf8ToWide(host.BookGuid()))));
  auto book2 = book.As<host::IQSBook2>();
  platform::ComPtr<platform::IUnknown> logs;
  ASSERT_TRUE(platform::Succeeded(book2->GetModificationLogs(0, logs.Put())));
  platform::ComPtr<platform::IUnknown> item;
  ASSERT_TRUE(platform::Succeeded(logs.As<host::IQSModificationCollection>()->GetItem(0, item.Put())));
  // Without the set-up, which is what reads the GUID.
  CQSBookWebUploader engine(book.Get(), &events);
  EXPECT_FALSE(engine.UploadLog(item.As<host::IQSModificationLog>().Get()));
  EXPECT_TRUE(server.Requests().empty());
  EXPECT_EQ(events.Lines("error: "), (std::vector<std::string>{"error: Network error: Failed to send request"}));
  auto log = global.Utf8Lines();
  EXPECT_NE(std::find(log.begin(), log.end(), "WebBookGUID is empty: the entry is not sent"), log.end())
      << ::testing::PrintToString(log);
}

}  // namespace
}  // namespace qs::test
