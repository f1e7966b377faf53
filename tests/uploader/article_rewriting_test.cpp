// An article as the server receives it: its pages rewritten (links between
// articles, scripts and frames dropped, UTF-8 declared), its resources
// flattened into index_files/, all of it in data.zip.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "tests/support/recording_global.h"
#include "tests/uploader/upload_test_support.h"
#include "uploader/qs_book_web_uploader.h"

namespace qs::test {
namespace {

// The entry names of an archive in their stored order.
std::vector<std::string> ZipNames(const std::string& zip_bytes) {
  TempDir dir;
  std::string zip = dir.File("a.zip");
  WriteFileBytes(zip, zip_bytes);
  std::vector<std::string> names;
  FILE* p = popen(("unzip -Z1 '" + zip + "' 2>/dev/null").c_str(), "r");
  if (!p) return names;
  char line[4096];
  while (fgets(line, sizeof line, p)) {
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    names.push_back(s);
  }
  pclose(p);
  return names;
}

// The GUID as a rewritten link names it.
std::string Folder(const std::string& guid) {
  std::string out;
  for (char c : guid)
    if (c != '{' && c != '}') out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

class ArticleRewriting : public ::testing::Test {
 protected:
  void SetUp() override {
    SetServerListUrl(server.ListUrl());
    ShareWith(host, server);
    host.SetTracking(true);
  }
  // Publishes the NodeDataModified entry of `node` and returns the archive.
  std::string Publish(int32_t node) {
    host.AddLog("NodeDataModified", node, "page");
    auto book = host.NewBook();
    EXPECT_TRUE(platform::Succeeded(book->OpenBook(platform::Utf8ToWide(host.BookGuid()))));
    RecordingEvents events;
    CQSBookWebUploader engine(book.Get(), &events);
    EXPECT_TRUE(engine.Run()) << ::testing::PrintToString(events.lines);
    for (const auto& u : server.Uploads())
      if (u.fields.at("msgtype") == "NodeDataModified") return u.fields.at("data");
    return std::string();
  }

  RecordingGlobal global;
  TestWebServer server;
  FakeHost host;
};

TEST_F(ArticleRewriting, LinksBetweenArticlesPointAtTheirWebBookFolders) {
  // The book begins and ends with a folder, so "first" and "last" walk past
  // one to reach an article.
  host.AddNode("Leading folder", 0);
  int32_t first = host.AddNode("First", host::kQSNodeTypeArticle, 0, "http://site.example/first.htm");
  host.AddNode("A folder", 0);
  int32_t page = host.AddNode("Page", host::kQSNodeTypeArticle, 0, "http://Site.Example/dir/../page.htm");
  int32_t hand_made = host.AddNode("Hand made");  // no source address
  host.AddNode("Another folder", 0);
  int32_t last = host.AddNode("Last", host::kQSNodeTypeArticle, 0, "file:///home/u/last%20one.htm");
  host.AddNode("Trailing folder", 0);
  host.AddArticleFile(page, "index.html",
                      "<html><head><title>Page</title></head><body>\n"
                      "<a href=\"http://site.example/first.htm#intro\">by address</a>\n"
                      "<a href='file:///home/u/last one.htm'>by file address</a>\n"
                      "<a href=\"quirestack://next#sec\">next</a>\n"
                      "<A HREF=\"pagedrift://prior\">prior</A>\n"
                      "<a href=\"pagedrift://first\">first</a>\n"
                      "<a href=\"QuireStack://LAST\">last</a>\n"
                      "<a href=\"#top\">top</a><a href=\"#\">hash</a>\n"
                      "<a href=\"%ResourceFilePath%/x.htm\">resource</a>\n"
                      "<a href=\"http://elsewhere.example/\">elsewhere</a><a>no href</a><a href=\"\">empty</a>\n"
                      "<script type=\"text/javascript\">document.write('</p>');</script>\n"
                      "<iframe src=\"index_files/frame.htm\">inside</iframe>\n"
                      "<img src=\"index_files/pic.png\"></body></html>\n");
  host.AddArticleFile(page, "index_files/frame.htm",
                      "<html><body><a href=\"http://site.example/first.htm\">up</a></body></html>");
  host.AddArticleFile(page, "index_files/pic.png", "PNG1");
  host.AddArticleFile(page, "index_files/deep/pic2.png", "PNG2");
  host.AddArticleFile(page, ".hidden.htm", "<a href=\"http://site.example/first.htm\">hidden</a>");

  std::string zip = Publish(page);
  auto entries = UnzipEntries(zip);
  ASSERT_FALSE(entries.empty()) << "not a valid archive";
  std::vector<std::string> names = ZipNames(zip);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"index.html", "index_files/frame.htm", "index_files/pic.png",
                                             "index_files/pic2.png"}));

  const std::string html = entries["index.html"];
  const std::string to_first = "../" + Folder(host.NodeGuid(first)) + "/";
  const std::string to_last = "../" + Folder(host.NodeGuid(last)) + "/";
  EXPECT_NE(html.find("<a href=\"" + to_first + "#intro\">by address</a>"), std::string::npos) << html;
  EXPECT_NE(html.find("<a href='" + to_last + "'>by file address</a>"), std::string::npos) << html;
  EXPECT_NE(html.find("<a href=\"../" + Folder(host.NodeGuid(hand_made)) + "/#sec\">next</a>"),
            std::string::npos)
      << html;
  EXPECT_NE(html.find("<A HREF=\"" + to_first + "\">prior</A>"), std::string::npos) << html;
  EXPECT_NE(html.find("<a href=\"" + to_first + "\">first</a>"), std::string::npos) << html;
  EXPECT_NE(html.find("<a href=\"" + to_last + "\">last</a>"), std::string::npos) << html;
  // Links within the page stay, although an article without a source
  // address is in the book.
  EXPECT_NE(html.find("<a href=\"#top\">top</a><a href=\"#\">hash</a>"), std::string::npos) << html;
  EXPECT_NE(html.find("<a href=\"%ResourceFilePath%/x.htm\">resource</a>"), std::string::npos);
  EXPECT_NE(html.find("<a href=\"http://elsewhere.example/\">elsewhere</a><a>no href</a><a href=\"\">empty</a>"),
            std::string::npos);
  EXPECT_EQ(html.find("<script"), std::string::npos);
  EXPECT_EQ(html.find("document.write"), std::string::npos);
  EXPECT_EQ(html.find("<iframe"), std::string::npos);
  EXPECT_NE(html.find("inside</iframe>"), std::string::npos) << "only the frame's start tag goes";
  EXPECT_NE(html.find("charset=utf-8"), std::string::npos);
  // A page in a subfolder leaves one more level.
  EXPECT_NE(entries["index_files/frame.htm"].find("href=\"../" + to_first + "\""), std::string::npos)
      << entries["index_files/frame.htm"];
}

TEST_F(ArticleRewriting, NextFromTheLastArticleAndPrevFromTheFirstStayAsTheyAre) {
  int32_t only = host.AddNode("Only", host::kQSNodeTypeArticle, 0, "http://a.example/");
  host.AddNode("Folder after", 0);
  host.AddArticleFile(only, "index.html",
                      "<a href=\"quirestack://next\">n</a><a href=\"quirestack://prev\">p</a>"
                      "<a href=\"quirestack://elsewhere\">e</a>");
  host.AddArticleFile(only, "style.css", "a{}");
  auto entries = UnzipEntries(Publish(only));
  EXPECT_NE(entries["index.html"].find("<a href=\"quirestack://next\">n</a><a href=\"quirestack://prev\">p</a>"
                                       "<a href=\"quirestack://elsewhere\">e</a>"),
            std::string::npos)
      << entries["index.html"];
}

TEST_F(ArticleRewriting, APageInALegacyCharacterSetArrivesAsUtf8) {
  int32_t page = host.AddNode("GB page");
  // "中文" in GB2312.
  host.AddArticleFile(page, "index.html",
                      "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\">"
                      "</head><body>\xD6\xD0\xCE\xC4</body></html>");
  host.AddArticleFile(page, "a.css", "p{}");
  auto entries = UnzipEntries(Publish(page));
  const std::string& html = entries["index.html"];
  EXPECT_NE(html.find("\xE4\xB8\xAD\xE6\x96\x87"), std::string::npos) << html;
  EXPECT_EQ(html.find("gb2312"), std::string::npos);
  EXPECT_NE(html.find("charset=utf-8"), std::string::npos);
}

TEST_F(ArticleRewriting, ANodeGuidThatCouldLeaveTheTemporaryFolderIsNeverUsedAsAFolder) {
  // "" stands for a GUID the desktop application cannot give.
  for (const char* guid : {"", "..", "../escape", "a/b"}) {
    SCOPED_TRACE(std::string("GUID \"") + guid + "\"");
    FakeHost h;
    ShareWith(h, server);
    h.SetTracking(true);
    int32_t node = h.AddNode("Odd", host::kQSNodeTypeArticle, 0, "", guid);
    if (!*guid) h.Fail("IQSNode::GetNodeGUID");
    h.AddArticleFile(node, "index.html", "<p>x</p>");
    h.AddArticleFile(node, "b.css", "p{}");
    h.AddLog("NodeDataModified", node, "odd");
    // Something else in the temporary folder that must survive.
    WriteFileBytes(platform::WideToUtf8(global.GetTempFolder()) + "keep.txt", "keep");
    auto book = h.NewBook();
    ASSERT_TRUE(platform::Succeeded(book->OpenBook(platform::Utf8ToWide(h.BookGuid()))));
    RecordingEvents e;
    CQSBookWebUploader engine(book.Get(), &e);
    EXPECT_TRUE(engine.Run());
    EXPECT_TRUE(e.Has("error: System error: Failed to get NodeGUID"));
    EXPECT_TRUE(e.Has("warning: System warning: Failed to get process article data"));
    EXPECT_EQ(ReadFileBytes(platform::WideToUtf8(global.GetTempFolder()) + "keep.txt"), "keep");
  }
}

TEST_F(ArticleRewriting, ATemporaryFolderRemovedDuringARunIsMadeAgain) {
  // The folder is checked once per run; one that went away since is found,
  // checked and made again rather than failing every later article.
  int32_t first = host.AddNode("One", host::kQSNodeTypeArticle, 0, "");
  int32_t second = host.AddNode("Two", host::kQSNodeTypeArticle, 0, "");
  for (int32_t node : {first, second}) {
    host.AddArticleFile(node, "index.html", "<p>x</p>");
    host.AddArticleFile(node, "a.css", "p{}");
  }
  auto book = host.NewBook();
  ASSERT_TRUE(platform::Succeeded(book->OpenBook(platform::Utf8ToWide(host.BookGuid()))));
  RecordingEvents events;
  CQSBookWebUploader engine(book.Get(), &events);
  auto pack = [&](int32_t id) {
    platform::ComPtr<platform::IUnknown> object;
    EXPECT_TRUE(platform::Succeeded(book->GetNodeById(id, object.Put())));
    auto node = object.As<host::IQSNode>();
    platform::ComPtr<platform::IStream> out;
    return node ? engine.PackageArticle(node.Get(), out) : EPackResult::kSkip;
  };
  EXPECT_EQ(pack(first), EPackResult::kPacked);
  const std::string temp = platform::WideToUtf8(global.GetTempFolder());
  std::filesystem::remove_all(temp);
  ASSERT_FALSE(std::filesystem::exists(temp));
  EXPECT_EQ(pack(second), EPackResult::kPacked) << ::testing::PrintToString(events.lines);
}

}  // namespace
}  // namespace qs::test

namespace qs::test {
namespace {

// A file that cannot go into the article's archive (here a name longer
// than an archive may hold) fails the whole article: the entry is kept or
// skipped, never sent without that file.
TEST_F(ArticleRewriting, AFileThatCannotBeArchivedFailsTheArticleInsteadOfBeingLeftOut) {
  // 249 bytes and the extension: a name the file system takes, but too long
  // with its folder for an archive entry.
  const std::string long_name(249, 'n');
  const struct {
    const char* what;
    std::string path;
  } cases[] = {
      {"a page", "index_files/" + long_name + ".html"},
      {"a resource", "index_files/" + long_name + ".png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeHost h;
    ShareWith(h, server);
    h.SetTracking(true);
    int32_t node = h.AddNode("Long", host::kQSNodeTypeArticle, 0, "");
    h.AddArticleFile(node, "index.html", "<p>x</p>");
    h.AddArticleFile(node, "a.css", "p{}");
    h.AddArticleFile(node, c.path, "<p>inner</p>");
    auto book = h.NewBook();
    ASSERT_TRUE(platform::Succeeded(book->OpenBook(platform::Utf8ToWide(h.BookGuid()))));
    RecordingEvents events;
    CQSBookWebUploader engine(book.Get(), &events);
    platform::ComPtr<platform::IUnknown> object;
    ASSERT_TRUE(platform::Succeeded(book->GetNodeById(node, object.Put())));
    auto article_node = object.As<host::IQSNode>();
    ASSERT_TRUE(article_node);
    platform::ComPtr<platform::IStream> out;
    EXPECT_NE(engine.PackageArticle(article_node.Get(), out), EPackResult::kPacked);
    EXPECT_FALSE(out) << "an archive was made without the file";
    bool told = false;
    for (const auto& line : events.lines) told = told || line.find("Failed to compress file: ") != std::string::npos;
    EXPECT_TRUE(told) << ::testing::PrintToString(events.lines);
  }
}

}  // namespace
}  // namespace qs::test
