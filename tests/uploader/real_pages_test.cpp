// A book of real pages published whole: the HTML documentation installed on
// this machine (pages with their images, links between them), one article
// per page. Every page must arrive as UTF-8 that says so, and every link
// between two published pages must lead to the other page's web-book
// folder.
#include <gtest/gtest.h>
#include <unicode/utf8.h>

#include <filesystem>
#include <sstream>

#include "html/html_writer.h"
#include "tests/support/machine_inputs.h"
#include "tests/support/recording_global.h"
#include "tests/uploader/upload_test_support.h"
#include "uploader/qs_book_web_uploader.h"
#include "util/file_utils.h"
#include "util/text_decode.h"
#include "zip/kel_zip_file.h"

namespace qs::test {
namespace {

namespace fs = std::filesystem;

// Installed by scripts/setup.sh (libxml2-doc): about fifty API pages that
// link to each other by file name and share a few images.
const char kCorpus[] = "/usr/share/doc/libxml2-doc/html";

// The corpus's pages, in name order, and its images.
void CorpusFiles(std::vector<fs::path>* pages, std::vector<fs::path>* images) {
  for (const auto& e : fs::directory_iterator(kCorpus)) {
    if (e.path().extension() == ".html") pages->push_back(e.path());
    if (e.path().extension() == ".png") images->push_back(e.path());
  }
  std::sort(pages->begin(), pages->end());
}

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
  CorpusFiles(&pages, &images);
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


// Each entry of an archive in stored order, as zipinfo lists it (mode, made
// by, size, text or binary, method and level, name) without its date and
// time.
std::vector<std::string> Listing(const std::string& zip_bytes) {
  TempDir dir;
  std::string zip = dir.File("a.zip");
  WriteFileBytes(zip, zip_bytes);
  std::vector<std::string> lines;
  FILE* p = popen(("zipinfo -s '" + zip + "' 2>/dev/null").c_str(), "r");
  if (!p) return lines;
  char line[4096];
  while (fgets(line, sizeof line, p)) {
    if (line[0] != '-') continue;
    std::istringstream fields(line);
    std::string f, kept;
    for (int i = 0; fields >> f; ++i)
      if (i != 6 && i != 7) kept += f + " ";
    lines.push_back(kept);
  }
  pclose(p);
  return lines;
}

TEST(RealPages, ArchivesHoldWhatTheRewrittenPageFilesWouldHave) {
  // The pages are rewritten and zipped from memory; the archive must be the
  // one the rewritten page files of the working folder made: the same
  // entries in the same order, with the same bytes, attributes and method.
  QS_SKIP_WITHOUT(fs::is_directory(kCorpus), "installed libxml2-doc HTML documentation");
  RecordingGlobal global;
  FakeHost host;
  std::vector<fs::path> pages, images;
  CorpusFiles(&pages, &images);
  ASSERT_GT(pages.size(), 10u);
  pages.resize(8);
  std::vector<int32_t> ids;
  for (size_t i = 0; i < pages.size(); ++i) {
    std::string name = pages[i].filename().string();
    int32_t id = host.AddNode(name, host::kQSNodeTypeArticle, 0, name);
    host.AddArticleFile(id, "index.html", ReadFileBytes(pages[i]));
    // A page in the resource folder (its links need one more "../"), one
    // whose extension the page masks also take, and the images.
    host.AddArticleFile(id, "index_files/frame.htm", ReadFileBytes(pages[(i + 1) % pages.size()]));
    host.AddArticleFile(id, "index_files/notes.h", "<a href=\"" + pages[0].filename().string() + "\">x</a>\n");
    for (const auto& image : images) host.AddArticleFile(id, "index_files/" + image.filename().string(), ReadFileBytes(image));
    ids.push_back(id);
  }

  auto book = host.NewBook();
  ASSERT_TRUE(platform::Succeeded(book->OpenBook(platform::Utf8ToWide(host.BookGuid()))));
  RecordingEvents events;
  events.record_detail = false;
  CQSBookWebUploader engine(book.Get(), &events);
  TempDir work;
  for (int32_t id : ids) {
    platform::ComPtr<platform::IUnknown> object;
    ASSERT_TRUE(platform::Succeeded(book->GetNodeById(id, object.Put())));
    auto node = object.As<host::IQSNode>();
    SCOPED_TRACE(host.NodeGuid(id));
    platform::ComPtr<platform::IStream> out;
    ASSERT_EQ(engine.PackageArticle(node.Get(), out), EPackResult::kPacked);
    std::vector<uint8_t>* block = nullptr;
    ASSERT_TRUE(platform::Succeeded(platform::GetHGlobalFromStream(out.Get(), &block)) && block);
    const std::string packed(block->begin(), block->end());

    // The working folder as it was once the pages had been rewritten in
    // place, then zipped file by file.
    const fs::path folder = work.path() / std::to_string(id);
    const platform::WString folder_text = platform::Utf8ToWide(folder.string() + "/");
    platform::ComPtr<platform::IUnknown> article;
    ASSERT_TRUE(platform::Succeeded(node->GetArticle(article.Put())));
    ASSERT_TRUE(platform::Succeeded(article.As<host::IQSArticle>()->SaveHtmlForProcess(folder_text + u"index.html")));
    std::vector<platform::WString> files;
    FindFiles(folder_text, u"*.htm;*.html", files, kFindSubfolders);
    ASSERT_EQ(files.size(), 3u);
    for (const platform::WString& page : files) {
      platform::WString text, rewritten;
      ASSERT_TRUE(LoadTextFile(page, text));
      const bool top = page.find(u'/', folder_text.size()) == platform::WString::npos;
      ASSERT_TRUE(engine.RewritePage(node.Get(), text, top, &rewritten));
      ASSERT_TRUE(WriteUtf8TextFile(page, SaveHtmlAsUtf8(rewritten).c_str()));
    }
    files.clear();
    FindFiles(folder_text, u"*.*", files, kFindSubfolders);
    const fs::path zip = work.path() / (std::to_string(id) + ".zip");
    {
      CKelZipFile from_files;
      ASSERT_TRUE(from_files.Create(platform::Utf8ToWide(zip.string())));
      for (const platform::WString& file : files) {
        platform::WString name = ExtractFileName(file);
        if (file.find(u'/', folder_text.size()) != platform::WString::npos) name = u"index_files/" + name;
        ASSERT_TRUE(from_files.AddFile(name, file));
      }
    }
    const std::string expected = ReadFileBytes(zip);
    EXPECT_EQ(Listing(packed), Listing(expected));
    EXPECT_EQ(Listing(packed).size(), 3 + images.size());
    EXPECT_FALSE(UnzipEntries(packed).empty());
    EXPECT_EQ(UnzipEntries(packed), UnzipEntries(expected));
  }
}

}  // namespace
}  // namespace qs::test
