// A page imported by the desktop side and packed by the worker: the archive
// holds exactly the files the import stored, under the same names, and
// every reference of the page and of its style sheets to index_files/ names
// one of its entries, so the published page keeps its styling and images.
#include <gtest/gtest.h>

#include <filesystem>

#include "desktop/import/css_scan.h"
#include "desktop/import/page_import.h"
#include "html5/page_scan.h"
#include "tests/support/recording_global.h"
#include "tests/uploader/upload_test_support.h"
#include "uploader/qs_book_web_uploader.h"

namespace qs::test {
namespace {

namespace fs = std::filesystem;

TEST(ImportedPage, PackedByTheWorkerKeepsEveryResourceItStored) {
  TempDir site;
  auto write = [&](const std::string& path, const std::string& bytes) {
    fs::create_directories((site.path() / path).parent_path());
    WriteFileBytes(site.path() / path, bytes);
  };
  // A documentation site's layout: the sheets in their own folders, two
  // images of one name, a link to the next page.
  write("doc/page.html",
        "<html><head><title>Page</title><link rel=stylesheet href=\"../assets/style.css\">"
        "<link rel=next href=\"next.html\"></head><body><img src=\"../images/logo.png\">"
        "<img src=\"images/logo.png\"><a href=\"next.html\">next</a></body></html>");
  write("doc/next.html", "<p>next</p>");
  write("assets/style.css", "@import url(fonts/fa.css); body{background:url(../images/bg.png)}");
  write("assets/fonts/fa.css", "@font-face{src:url(fa.woff)}");
  write("assets/fonts/fa.woff", "W");
  write("images/logo.png", "L1");
  write("images/bg.png", "BG");
  write("doc/images/logo.png", "L2");
  desktop::QSImportedPage imported;
  std::string error;
  desktop::QSImportOptions options;
  options.root = site.path();
  ASSERT_TRUE(desktop::ReadSavedPage(site.path() / "doc" / "page.html", "http://example.org/doc/page.html", options,
                                     &imported, &error))
      << error;
  ASSERT_TRUE(imported.skipped.empty()) << imported.skipped[0];

  RecordingGlobal global;
  TestWebServer server;
  SetServerListUrl(server.ListUrl());
  FakeHost host;
  ShareWith(host, server);
  int32_t id = host.AddNode(imported.title, host::kQSNodeTypeArticle, 0, imported.url);
  for (const auto& [path, bytes] : imported.files) host.AddArticleFile(id, path, bytes);
  auto book = host.NewBook();
  ASSERT_TRUE(platform::Succeeded(book->OpenBook(platform::Utf8ToWide(host.BookGuid()))));
  RecordingEvents events;
  events.record_detail = false;
  CQSBookWebUploader engine(book.Get(), &events);
  ASSERT_TRUE(engine.Run()) << ::testing::PrintToString(events.lines);

  std::map<std::string, std::string> entries;
  for (const auto& u : server.Uploads())
    if (u.fields.at("msgtype") == "NodeDataModified") entries = UnzipEntries(u.fields.at("data"));
  std::map<std::string, std::string> stored(imported.files.begin(), imported.files.end());
  std::vector<std::string> entry_names, stored_names;
  for (const auto& [name, bytes] : entries) entry_names.push_back(name);
  for (const auto& [name, bytes] : stored) stored_names.push_back(name);
  EXPECT_EQ(entry_names, stored_names);
  EXPECT_EQ(stored_names.size(), 7u);  // the page, two sheets, a font, three images; not the next page

  ASSERT_TRUE(entries.count("index.html"));
  size_t references = 0;
  auto expect_entry = [&](const std::string& path) {
    EXPECT_TRUE(entries.count(path)) << path;
    ++references;
  };
  for (const auto& ref : desktop::FindPageReferences(entries["index.html"]))
    if (ref.value.rfind("index_files/", 0) == 0) expect_entry(ref.value);
  for (const auto& [name, bytes] : entries)
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".css") == 0)
      for (const auto& r : desktop::FindCssReferences(bytes)) expect_entry("index_files/" + r.value);
  EXPECT_EQ(references, 6u);
}

}  // namespace
}  // namespace qs::test
