// What a browser gets from the server: the book list and index, the
// articles with their resources and the links the worker rewrote between
// them, attachments under their names, nothing outside the books, and the
// server list, read back with the worker's own server-list code.
#include <gtest/gtest.h>

#include "platform/wide.h"
#include "serverlist/server_list.h"
#include "tests/server/server_harness.h"
#include "tests/support/recording_global.h"

using namespace qs::test;

namespace {

const std::string kBook = "{0A1B2C3D-4E5F-6789-ABCD-EF0123456789}";
const std::string kBookDir = "0a1b2c3d-4e5f-6789-abcd-ef0123456789";
const std::string kA1 = "a1000000-0000-0000-0000-000000000001";
const std::string kA2 = "a2000000-0000-0000-0000-000000000002";
const std::string kFolder = "f0000000-0000-0000-0000-00000000000f";

// Resolves a relative link the way a browser does, for the simple forms
// the worker writes ("../<guid>/", "index_files/a.png").
std::string Resolve(std::string base, const std::string& link) {
  base = base.substr(0, base.rfind('/') + 1);
  std::string rest = link;
  while (rest.rfind("../", 0) == 0) {
    base.pop_back();
    base = base.substr(0, base.rfind('/') + 1);
    rest = rest.substr(3);
  }
  return base + rest;
}

class Pages : public ::testing::Test {
 protected:
  Pages() {
    server_.AddUser("ann", "pw");
    client_ = server_.Client();
    std::string cookie = LogIn(*client_, "ann", "pw");
    std::string page1 = "<html><body><img src=\"index_files/pic.png\"><a href=\"../" + kA2 + "/\">next</a></body></html>";
    std::string page2 = "<html><body>second \xE4\xB8\xAD</body></html>";
    zip1_ = WriterZip({{"index.html", page1}, {"index_files/pic.png", "PNGDATA"}});
    zip2_ = WriterZip({{"index.html", page2}});
    att_ = WriterZip({{"3", "report bytes"}});
    auto node = [](const std::string& guid, const std::string& parent, int pos, int type, const std::string& title) {
      return MsgText({{"guid", "{" + guid + "}"}, {"parent", parent.empty() ? "" : "{" + parent + "}"},
                      {"position", std::to_string(pos)}, {"type", std::to_string(type)}, {"title", title}, {"url", ""}});
    };
    const struct {
      const char* type;
      std::string msg;
      const std::string* zip;
    } entries[] = {
        {"BookCreated", MsgText({{"title", "Tales & <Notes>"}}), nullptr},
        {"NodeCreated", node(kFolder, "", 0, 0, "Chapter"), nullptr},
        {"NodeCreated", node(kA2, kFolder, 1, 1, "Two"), nullptr},
        {"NodeCreated", node(kA1, kFolder, 0, 1, "One <b>"), nullptr},
        {"NodeDataModified", MsgText({{"guid", kA1}}), &zip1_},
        {"NodeDataModified", MsgText({{"guid", kA2}}), &zip2_},
        {"AttachmentCreated", MsgText({{"id", "3"}, {"name", "Bericht \"\xC3\xA4\".pdf"}}), nullptr},
        {"AttachmentDataModified", MsgText({{"id", "3"}}), &att_},
    };
    int sn = 1;
    for (const auto& e : entries) {
      char text[16];
      std::snprintf(text, sizeof text, "%08X", sn++);
      auto r = PostUpload(*client_, cookie, {kBook, text, e.type, e.msg, e.zip, ""});
      if (StatusOf(r) != "OK") ADD_FAILURE() << e.type << ": " << StatusOf(r);
    }
  }

  CRunningServer server_;
  std::unique_ptr<httplib::Client> client_;
  std::string zip1_, zip2_, att_;
};

}  // namespace

TEST_F(Pages, TheBookIndexShowsTheTreeInOrderWithLinks) {
  auto list = client_->Get("/books/");
  ASSERT_TRUE(list);
  EXPECT_NE(list->body.find("<a href=\"/books/" + kBookDir + "/\">Tales &amp; &lt;Notes&gt;</a>"), std::string::npos)
      << list->body;
  auto index = client_->Get(("/books/" + kBookDir + "/").c_str());
  ASSERT_TRUE(index);
  EXPECT_EQ(index->status, 200);
  const std::string& b = index->body;
  size_t chapter = b.find("<summary><span class=\"folder\">Chapter</span></summary>");
  size_t one = b.find("<a href=\"/books/" + kBookDir + "/read/" + kA1 + "/\">One &lt;b&gt;</a>");
  size_t two = b.find("<a href=\"/books/" + kBookDir + "/read/" + kA2 + "/\">Two</a>");
  ASSERT_NE(chapter, std::string::npos) << b;
  ASSERT_NE(one, std::string::npos) << b;
  ASSERT_NE(two, std::string::npos) << b;
  EXPECT_LT(chapter, one);
  EXPECT_LT(one, two) << "by position, not by order of arrival";
  EXPECT_NE(b.find("<a href=\"attachments/3\">"), std::string::npos) << b;
}

TEST_F(Pages, ArticlesTheirResourcesAndRewrittenLinksAreServed) {
  std::string base = "/books/" + kBookDir + "/" + kA1 + "/";
  auto page = client_->Get(base.c_str());
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(page->get_header_value("Content-Security-Policy").find("script-src 'none'"), std::string::npos);
  EXPECT_NE(page->body.find("next</a>"), std::string::npos);
  auto pic = client_->Get(Resolve(base + "index.html", "index_files/pic.png").c_str());
  ASSERT_TRUE(pic);
  EXPECT_EQ(pic->status, 200);
  EXPECT_EQ(pic->body, "PNGDATA");
  EXPECT_EQ(pic->get_header_value("Content-Type"), "image/png");
  auto next = client_->Get(Resolve(base + "index.html", "../" + kA2 + "/").c_str());
  ASSERT_TRUE(next);
  EXPECT_EQ(next->status, 200);
  EXPECT_NE(next->body.find("second \xE4\xB8\xAD"), std::string::npos);
  auto index_html = client_->Get((base + "index.html").c_str());
  ASSERT_TRUE(index_html);
  EXPECT_EQ(index_html->body, page->body);
}

TEST_F(Pages, OtherSpellingsOfAnAddressRedirectToTheCanonicalOne) {
  const struct {
    std::string from, to;
  } cases[] = {
      {"/books/" + kBookDir, "/books/" + kBookDir + "/"},
      {"/books/%7B0A1B2C3D-4E5F-6789-ABCD-EF0123456789%7D/", "/books/" + kBookDir + "/"},
      {"/books/" + kBookDir + "/" + kA1, "/books/" + kBookDir + "/" + kA1 + "/"},
      {"/books/" + kBookDir + "/A1000000-0000-0000-0000-000000000001/index_files/pic.png",
       "/books/" + kBookDir + "/" + kA1 + "/index_files/pic.png"},
  };
  for (const auto& c : cases) {
    auto r = client_->Get(c.from.c_str());
    ASSERT_TRUE(r) << c.from;
    EXPECT_EQ(r->status, 301) << c.from;
    EXPECT_EQ(r->get_header_value("Location"), c.to) << c.from;
  }
}

TEST_F(Pages, AttachmentsDownloadUnderTheirNames) {
  auto r = client_->Get(("/books/" + kBookDir + "/attachments/3").c_str());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "report bytes");
  EXPECT_EQ(r->get_header_value("Content-Type"), "application/pdf");
  std::string raw = RawGet(server_.port(), "/books/" + kBookDir + "/attachments/3");
  EXPECT_NE(raw.find("\r\nContent-Disposition: attachment; filename=\"Bericht ____.pdf\"; "
                     "filename*=UTF-8''Bericht%20%22%C3%A4%22.pdf\r\n"),
            std::string::npos)
      << raw;
}

TEST_F(Pages, NothingOutsideTheBooksIsServed) {
  // The client sends these paths as written; the server decodes them.
  const std::string book = "/books/" + kBookDir + "/";
  for (const std::string& path :
       {book + kA1 + "/../../../qsweb.db", book + kA1 + "/%2e%2e/%2e%2e/%2e%2e/qsweb.db", book + kA1 + "/..%2f..%2fqsweb.db",
        book + kA1 + "/index_files", book + kA1 + "/missing.html", book + "attachments/9", book + "attachments/../qsweb.db",
        std::string("/books/../qsweb.db"), std::string("/books/%2e%2e/qsweb.db"), book + ".staging-x/data",
        book + "f0000000-0000-0000-0000-00000000000f/", std::string("/books/11111111-2222-3333-4444-555555555555/"),
        std::string("/qsweb.db"), std::string("/books/" + kBookDir + "/" + kA1 + "/%00")}) {
    auto r = client_->Get(path.c_str());
    ASSERT_TRUE(r) << path;
    EXPECT_TRUE(r->status == 404 || r->status == 400) << path << " " << r->status;
    EXPECT_EQ(r->body.find("SQLite format"), std::string::npos) << path;
  }
}

TEST_F(Pages, TheServerListParsesWithTheWorkersCodeAndListsTheHost) {
  RecordingGlobal global;
  std::string url = "http://127.0.0.1:" + std::to_string(server_.port()) + "/qsweb/serverlist.xml";
  CQSBookWebUploaderServerList list(platform::Utf8ToWide(url));
  ASSERT_TRUE(list.Load());
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].Host, u"127.0.0.1");
  EXPECT_EQ(list[0].Port, server_.port());
  EXPECT_EQ(platform::WideToUtf8(list[0].BookURL), "http://127.0.0.1:" + std::to_string(server_.port()) + "/books/");
  EXPECT_TRUE(CQSBookWebUploaderServerList::IsHostInServerList(platform::Utf8ToWide(url), u"127.0.0.1"));
  EXPECT_FALSE(CQSBookWebUploaderServerList::IsHostInServerList(platform::Utf8ToWide(url), u"localhost"));
}

// The operator's description goes into an attribute of the list: every
// character markup gives a meaning to is escaped, so the worker reads the
// list, and the text, back whole.
TEST(ServerListDescription, KeepsQuotesAndMarkupCharactersIntact) {
  const std::string description = "Ann's \"web\" books <&> 'more' \"";
  CRunningServer s([&](qs::server::QSServerOptions& o) { o.description = description; });
  RecordingGlobal global;
  std::string url = "http://127.0.0.1:" + std::to_string(s.port()) + "/qsweb/serverlist.xml";
  CQSBookWebUploaderServerList list(platform::Utf8ToWide(url));
  ASSERT_TRUE(list.Load());
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(platform::WideToUtf8(list[0].Description), description);
  EXPECT_EQ(list[0].Host, u"127.0.0.1");
  EXPECT_EQ(list[0].Port, s.port());
}

TEST(ServerListHost, IsTheNameTheOperatorConfigures) {
  CRunningServer s([](qs::server::QSServerOptions& o) { o.public_host = "books.example"; });
  RecordingGlobal global;
  std::string url = "http://127.0.0.1:" + std::to_string(s.port()) + "/qsweb/serverlist.xml";
  EXPECT_TRUE(CQSBookWebUploaderServerList::IsHostInServerList(platform::Utf8ToWide(url), u"books.example"));
  EXPECT_FALSE(CQSBookWebUploaderServerList::IsHostInServerList(platform::Utf8ToWide(url), u"127.0.0.1"));
}
