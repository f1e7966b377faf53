// A site imported without --base-url has file:// addresses for its pages:
// none of them may reach a published page, where they would be dead for
// readers and name the publisher's folders. Links between the book's
// articles become links between web-book pages; every other link stays as
// the saved page had it.
#include <gtest/gtest.h>

#include "tests/e2e/e2e_support.h"

namespace qs::test {
namespace {

namespace fs = std::filesystem;

using LocalLinks = PublishFixture;

// Every published file below `folder` that holds "file:", by path.
std::vector<std::string> FilesNamingTheDisk(const fs::path& folder) {
  std::vector<std::string> found;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    if (!e.is_regular_file()) continue;
    std::string bytes = ReadFileBytes(e.path());
    size_t at = bytes.find("file:");
    if (at != std::string::npos) found.push_back(e.path().string() + ": " + bytes.substr(at, 80));
  }
  return found;
}

void WritePage(const fs::path& site, const std::string& name, const std::string& body) {
  WriteFileBytes(site / name, "<!DOCTYPE html><html><head><title>" + name + "</title>" + body);
}

TEST_F(LocalLinks, NoPublishedPageCarriesAFileAddress) {
  const fs::path site = dir_.path() / "mirror" / "site";
  fs::create_directories(site / "images");
  fs::copy_file(SourceDir() / "data" / "sample-site" / "images" / "leaf.png", site / "images" / "leaf.png");
  const std::string image = "<img src=\"images/leaf.png\">";
  // Links of every kind: to a page of the site, to one outside it, to the
  // page that goes away; rel neighbours; a form; a frame.
  WritePage(site, "index.html",
            "<link rel=\"next\" href=\"second.html\"><link rel=\"prev\" href=\"../outside.html\">"
            "<link rel=\"canonical\" href=\"index.html\"></head><body>" + image +
                "<a href=\"second.html\">second</a> <a href=\"../outside.html#x\">outside</a> "
                "<a href=\"gone.html\">gone</a> <form action=\"../search.html\"></form>"
                "<iframe src=\"../frame.html\"></iframe></body></html>");
  WritePage(site, "second.html",
            "<link rel=\"prev\" href=\"index.html\"></head><body>" + image +
                "<a href=\"index.html#top\">home</a> <a href=\"gone.html\">gone</a></body></html>");
  WritePage(site, "gone.html", "</head><body>" + image + "<a href=\"index.html\">home</a></body></html>");

  Result imported = RunProgram("quirestack", {"book", "import-dir", book_, site.string()}, "", true);
  ASSERT_EQ(imported.exit_code, 0) << imported.out;
  Result first = PublishNow();
  ASSERT_EQ(first.exit_code, 0) << first.out;
  const fs::path books = server_->data() / "books";
  EXPECT_EQ(FilesNamingTheDisk(books), std::vector<std::string>());

  // The page goes; the links to it become links the saved pages had, and
  // the pages that held them are sent again.
  fs::remove(site / "gone.html");
  imported = RunProgram("quirestack", {"book", "import-dir", book_, site.string(), "--delete"}, "", true);
  ASSERT_EQ(imported.exit_code, 0) << imported.out;
  Result second = PublishNow();
  ASSERT_EQ(second.exit_code, 0) << second.out;
  EXPECT_EQ(FilesNamingTheDisk(books), std::vector<std::string>());

  // The link between the two articles still leads from one to the other.
  std::string index;
  for (const auto& e : fs::recursive_directory_iterator(books))
    if (e.path().filename() == "index.html" && ReadFileBytes(e.path()).find(">second</a>") != std::string::npos)
      index = ReadFileBytes(e.path());
  ASSERT_FALSE(index.empty());
  EXPECT_NE(index.find("<a href=\"../"), std::string::npos) << index;
  EXPECT_NE(index.find("href=\"../outside.html#x\""), std::string::npos) << index;
  EXPECT_NE(index.find("href=\"gone.html\""), std::string::npos) << index;
}

}  // namespace
}  // namespace qs::test
