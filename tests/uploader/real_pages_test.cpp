// A book of real pages published whole: the HTML documentation installed on
// this machine (pages with their images, links between them), one article
// per page. Every page must arrive as UTF-8 that says so, and every link
// between two published pages must lead to the other page's web-book
// folder.
#include <gtest/gtest.h>
#include <unicode/utf8.h>

#include <filesystem>

#include "tests/support/machine_inputs.h"
#include "tests/support/recording_global.h"
#include "tests/uploader/upload_test_support.h"
#include "uploader/qs_book_web_uploader.h"

namespace qs::test {
namespace {

namespace fs = std::filesystem;

// Installed by scripts/setup.sh (libxml2-doc): about fifty API pages that
// link to each other by file name and share a few images.
const char kCorpus[] = "/usr/share/doc/libxml2-doc/html";

bool IsUtf8(const std::string& s) {
  int32_t i = 0;
  const auto n = static_cast<int32_t>(s.size());
  while (i < n) {
    UChar32 c;
    U8_NEXT(s.data(), i, n, c);
    if (c < 0) return false;
  }
  return true;
}

// The values of every href="..." of a page, in order (ASCII letter case of
// the name ignored).
std::vector<std::string> Hrefs(const std::string& page) {
  std::vector<std::string> out;
  std::string lower = page;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (size_t at = lower.find("href=\""); at != std::string::npos; at = lower.find("href=\"", at + 1)) {
    size_t begin = at + 6, end = page.find('"', begin);
    if (end == std::string::npos) break;
    out.push_back(page.substr(begin, end - begin));
  }
  return out;
}

std::string Folder(const std::string& guid) {
  std::string out;
  for (char c : guid)
    if (c != '{' && c != '}') out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

TEST(RealPages, InstalledDocumentationIsPublishedWholeWithItsLinksRewritten) {
  QS_SKIP_WITHOUT(fs::is_directory(kCorpus), "installed libxml2-doc HTML documentation");
  RecordingGlobal global;
  TestWebServer server;
  SetServerListUrl(server.ListUrl());
  FakeHost host;
  ShareWith(host, server);

  std::vector<fs::path> pages, images;
  for (const auto& e : fs::directory_iterator(kCorpus)) {
    if (e.path().extension() == ".html") pages.push_back(e.path());
    if (e.path().extension() == ".png") images.push_back(e.path());
  }
  std::sort(pages.begin(), pages.end());
  ASSERT_GT(pages.size(), 10u);

  // Each page is saved with its address being its file name, as links
  // between the pages name each other.
  std::map<std::string, int32_t> node_of;
  std::map<int32_t, std::string> original;
  for (const auto& page : pages) {
    std::string name = page.filename().string();
    int32_t id = host.AddNode(name, host::kQSNodeTypeArticle, 0, name);
    original[id] = ReadFileBytes(page);
    host.AddArticleFile(id, "index.html", original[id]);
    for (const auto& image : images) host.AddArticleFile(id, image.filename().string(), ReadFileBytes(image));
    node_of[name] = id;
  }

  auto book = host.NewBook();
  ASSERT_TRUE(platform::Succeeded(book->OpenBook(platform::Utf8ToWide(host.BookGuid()))));
  RecordingEvents events;
  events.record_detail = false;
  CQSBookWebUploader engine(book.Get(), &events);
  ASSERT_TRUE(engine.Run()) << ::testing::PrintToString(events.lines);
  EXPECT_TRUE(host.Logs().empty());

  std::map<std::string, std::string> received;  // node GUID -> index.html as received
  for (const auto& u : server.Uploads()) {
    if (u.fields.at("msgtype") != "NodeDataModified") continue;
    auto entries = UnzipEntries(u.fields.at("data"));
    ASSERT_TRUE(entries.count("index.html")) << u.fields.at("msg");
    const std::string msg = u.fields.at("msg");
    received[msg] = entries["index.html"];
  }
  ASSERT_EQ(received.size(), pages.size());

  size_t rewritten = 0;
  for (const auto& [name, id] : node_of) {
    SCOPED_TRACE(name);
    // The fake's entry text is the node's title.
    const std::string& page = received[name];
    std::string lower = page;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_TRUE(IsUtf8(page));
    EXPECT_NE(lower.find("charset=utf-8"), std::string::npos);
    EXPECT_EQ(page.find("<script"), std::string::npos);
    const std::string& before = original[id];
    for (const std::string& value : Hrefs(before)) {
      size_t hash = value.find('#');
      auto target = node_of.find(value.substr(0, hash));
      if (target == node_of.end()) continue;
      std::string link = "href=\"../" + Folder(host.NodeGuid(target->second)) + "/" +
                         (hash == std::string::npos ? "" : value.substr(hash)) + "\"";
      for (char& c : link) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      EXPECT_NE(lower.find(link), std::string::npos) << value;
      ++rewritten;
    }
  }
  EXPECT_GT(rewritten, 100u) << "the corpus should link its pages to each other";
}

}  // namespace
}  // namespace qs::test
