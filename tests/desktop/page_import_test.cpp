// Saved pages imported as articles from real files in a temporary folder:
// every kind of reference a page has, style sheets and what they import,
// names that clash, missing files, links to other pages, pages in legacy
// encodings, and the files on disk left as they were.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <set>

#include "desktop/import/css_scan.h"
#include "desktop/import/page_import.h"
#include "html5/page_scan.h"
#include "tests/support/charset_declarations.h"
#include "tests/support/test_env.h"
#include "tests/util/scoped_acp.h"
#include "util/charset.h"
#include "util/url.h"

namespace qs::desktop {
namespace {

namespace fs = std::filesystem;

// `text` as UTF-16LE bytes.
std::string Utf16Le(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) {
    out.push_back(static_cast<char>(c & 0xFF));
    out.push_back(static_cast<char>(c >> 8));
  }
  return out;
}

class PageImport : public ::testing::Test {
 protected:
  // Writes `files` (path below the folder -> bytes) and imports `page`
  // with the source address `url`.
  QSImportedPage Import(const std::map<std::string, std::string>& files, const std::string& page = "p.html",
                        const std::string& url = "http://example.org/docs/p.html", const fs::path& root = {}) {
    for (const auto& [path, bytes] : files) {
      fs::create_directories((dir_.path() / path).parent_path());
      test::WriteFileBytes(dir_.path() / path, bytes);
    }
    QSImportedPage out;
    std::string error;
    QSImportOptions options;
    if (!root.empty()) options.root = root;
    EXPECT_TRUE(ReadSavedPage(dir_.path() / page, url, options, &out, &error)) << error;
    return out;
  }

  static std::map<std::string, std::string> ByPath(const QSImportedPage& p) {
    return std::map<std::string, std::string>(p.files.begin(), p.files.end());
  }
  static std::vector<std::string> Paths(const QSImportedPage& p) {
    std::vector<std::string> out;
    for (const auto& f : p.files) out.push_back(f.first);
    return out;
  }

  test::TempDir dir_;
};

// Every kind of resource reference points at the stored file afterwards;
// references the page does not show (scripts) and absolute ones stay.
TEST_F(PageImport, EveryResourceReferenceKindIsStoredAndRewritten) {
  struct Case {
    const char* markup;
    const char* expected;
    std::vector<std::string> stored;  // below index_files/
  };
  const std::vector<Case> cases = {
      {"<img src=\"img/a.png\">", "<img src=\"index_files/a.png\">", {"a.png"}},
      {"<img src='./img/a.png' alt=x>", "<img src=\"index_files/a.png\" alt=x>", {"a.png"}},
      {"<img src=img/a.png>", "<img src=\"index_files/a.png\">", {"a.png"}},
      {"<img src=\"img/a.png\" srcset=\"img/a.png 1x, img/b.png 2x\">",
       "<img src=\"index_files/a.png\" srcset=\"index_files/a.png 1x, index_files/b.png 2x\">", {"a.png", "b.png"}},
      {"<picture><source srcset=\"img/b.png, img/a.png 2x\"></picture>",
       "<picture><source srcset=\"index_files/b.png, index_files/a.png 2x\"></picture>", {"b.png", "a.png"}},
      // A candidate's address runs to the next blank: the commas of a data:
      // address belong to it.
      {"<img srcset=\"data:image/png;base64,AA 1x,img/a.png 2x\">",
       "<img srcset=\"data:image/png;base64,AA 1x,index_files/a.png 2x\">", {"a.png"}},
      {"<video poster=\"v/p.jpg\" src=\"v/m.webm\"><source src=\"v/m.webm\"><track src=\"v/t.vtt\"></video>",
       "<video poster=\"index_files/p.jpg\" src=\"index_files/m.webm\"><source src=\"index_files/m.webm\">"
       "<track src=\"index_files/t.vtt\"></video>",
       {"p.jpg", "m.webm", "t.vtt"}},
      {"<audio src=\"v/s.mp3\"></audio>", "<audio src=\"index_files/s.mp3\"></audio>", {"s.mp3"}},
      {"<link rel=\"stylesheet\" href=\"css/plain.css\">", "<link rel=\"stylesheet\" href=\"index_files/plain.css\">",
       {"plain.css"}},
      {"<link rel=\"shortcut icon\" href=\"i/f.ico\"><link rel=apple-touch-icon href=i/t.png>",
       "<link rel=\"shortcut icon\" href=\"index_files/f.ico\"><link rel=apple-touch-icon href=\"index_files/t.png\">",
       {"f.ico", "t.png"}},
      {"<link rel=preload as=font href=\"css/f.woff2\"><link rel=prefetch as=image href=\"img/b.png\">",
       "<link rel=preload as=font href=\"index_files/f.woff2\"><link rel=prefetch as=image href=\"index_files/b.png\">",
       {"f.woff2", "b.png"}},
      {"<link rel=preload as=style href=\"css/plain.css\">", "<link rel=preload as=style href=\"index_files/plain.css\">",
       {"plain.css"}},
      {"<table background=\"img/a.png\"><tr><td>x</td></tr></table>",
       "<table background=\"index_files/a.png\"><tr><td>x</td></tr></table>", {"a.png"}},
      {"<div style=\"color:red; background: url('img/a.png') no-repeat\">x</div>",
       "<div style=\"color:red; background: url(index_files/a.png) no-repeat\">x</div>", {"a.png"}},
      {"<style>p { background: url( \"img/a.png\" ) } /* url(img/b.png) */</style>",
       "<style>p { background: url(index_files/a.png) } /* url(img/b.png) */</style>", {"a.png"}},
      // The parser reopens the FONT in the second paragraph as a copy of
      // the first: one element in the page's bytes, rewritten once.
      {"<p><font style=\"background:url(img/a.png)\">x</p><p>y</font></p>",
       "<p><font style=\"background:url(index_files/a.png)\">x</p><p>y</font></p>", {"a.png"}},
      {"<input type=image src=\"img/a.png\">", "<input type=image src=\"index_files/a.png\">", {"a.png"}},
      {"<object data=\"o/d.svg\"></object><embed src=\"o/e.swf\">",
       "<object data=\"index_files/d.svg\"></object><embed src=\"index_files/e.swf\">", {"d.svg", "e.swf"}},
      {"<svg><image href=\"img/a.png\"/><use xlink:href=\"o/d.svg#icon\"/></svg>",
       "<svg><image href=\"index_files/a.png\"/><use xlink:href=\"index_files/d.svg#icon\"/></svg>",
       {"a.png", "d.svg"}},
      {"<img src=\"img/a%20b.png\"><img src=\"img/x&amp;y.png\"><img src=\"img/a.png?v=3\">",
       "<img src=\"index_files/a_b.png\"><img src=\"index_files/x_y.png\"><img src=\"index_files/a.png\">",
       {"a_b.png", "x_y.png", "a.png"}},
      // Scripts are dropped from every published page, so neither they nor
      // preloads of them are stored.
      {"<script src=\"js/x.js\"></script><link rel=modulepreload href=\"js/x.js\">",
       "<script src=\"js/x.js\"></script><link rel=modulepreload href=\"js/x.js\">", {}},
      {"<img src=\"data:image/png;base64,AAAA\"><img src=\"http://cdn.example/x.png\"><img src=\"//cdn.example/y.png\">",
       "<img src=\"data:image/png;base64,AAAA\"><img src=\"http://cdn.example/x.png\"><img src=\"//cdn.example/y.png\">",
       {}},
  };
  const std::map<std::string, std::string> files = {
      {"img/a.png", "A"},      {"img/b.png", "B"},     {"img/a b.png", "AB"}, {"img/x&y.png", "XY"},
      {"v/p.jpg", "P"},        {"v/m.webm", "M"},      {"v/t.vtt", "T"},      {"v/s.mp3", "S"},
      {"css/plain.css", "p{}"}, {"css/f.woff2", "F"},  {"i/f.ico", "I"},      {"i/t.png", "IT"},
      {"o/d.svg", "<svg/>"},   {"o/e.swf", "E"},       {"js/x.js", "alert(1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.markup);
    auto copy = files;
    copy["p.html"] = std::string("<!DOCTYPE html><html><head><title>T</title></head><body>") + c.markup + "</body></html>";
    QSImportedPage page = Import(copy);
    ASSERT_FALSE(page.files.empty());
    EXPECT_EQ(page.files[0].first, "index.html");
    EXPECT_EQ(page.files[0].second,
              std::string("<!DOCTYPE html><html><head><title>T</title></head><body>") + c.expected + "</body></html>");
    std::vector<std::string> expected_paths = {"index.html"};
    for (const auto& s : c.stored) expected_paths.push_back("index_files/" + s);
    EXPECT_EQ(Paths(page), expected_paths);
    auto by_path = ByPath(page);
    if (by_path.count("index_files/a.png")) {
      EXPECT_EQ(by_path["index_files/a.png"], "A");
    }
    EXPECT_TRUE(page.skipped.empty()) << page.skipped[0];
  }
}

// Style sheets are followed through url() and both forms of @import, in
// nested folders, with a cycle between two sheets; every file is stored once
// and the sheets point at their neighbours in index_files/.
TEST_F(PageImport, StyleSheetsAreFollowedRecursivelyOnceEach) {
  QSImportedPage page = Import({
      {"p.html", "<link rel=stylesheet href=\"css/main.css\"><div style=\"background:url(img/bg.png)\"></div>"},
      {"css/main.css",
       "@import \"sub/more.css\";\n@import url(sub/more.css) screen;\n"
       "body { background: url(../img/bg.png) }\n"
       "@font-face { src: url('fonts/f.woff2') format('woff2'), url(\"fonts/f.woff2\") }\n"
       "/* url(nothere.png) */ .a { content: \"url(x.png)\" }\n"},
      {"css/sub/more.css", "@import '../main.css';\n.b { background: url(\"../../img/bg.png\") }\n"},
      {"css/fonts/f.woff2", "WOFF"},
      {"img/bg.png", "BG"},
  });
  EXPECT_EQ(Paths(page), (std::vector<std::string>{"index.html", "index_files/main.css", "index_files/bg.png",
                                                   "index_files/more.css", "index_files/f.woff2"}));
  auto by_path = ByPath(page);
  EXPECT_EQ(by_path["index.html"],
            "<link rel=stylesheet href=\"index_files/main.css\"><div style=\"background:url(index_files/bg.png)\"></div>");
  EXPECT_EQ(by_path["index_files/main.css"],
            "@import \"more.css\";\n@import url(more.css) screen;\n"
            "body { background: url(bg.png) }\n"
            "@font-face { src: url(f.woff2) format('woff2'), url(f.woff2) }\n"
            "/* url(nothere.png) */ .a { content: \"url(x.png)\" }\n");
  EXPECT_EQ(by_path["index_files/more.css"], "@import \"main.css\";\n.b { background: url(bg.png) }\n");
  EXPECT_EQ(by_path["index_files/bg.png"], "BG");
  EXPECT_TRUE(page.skipped.empty());
}

// A style attribute is written back whole, its quotes as references, so
// the value a reader's browser reads is the one the page had with only its
// url()s pointed at the stored files; and a sheet brought in by an @import
// whose name has no ".css" ending is followed like any other.
TEST_F(PageImport, QuotedStyleValuesStayWholeAndImportsWithoutAnEndingAreFollowed) {
  QSImportedPage page = Import({
      {"p.html",
       "<link rel=stylesheet href=site.css>"
       "<p style='font-family:\"Open Sans\"; background:url(a.png)'>x</p>"},
      {"site.css", "@import \"theme\";\n"},
      {"theme", "body { background: url(img/bg.png) }"},
      {"a.png", "A"},
      {"img/bg.png", "BG"},
  });
  auto by_path = ByPath(page);
  EXPECT_EQ(by_path["index_files/theme"], "body { background: url(bg.png) }");
  EXPECT_EQ(by_path["index_files/bg.png"], "BG");
  EXPECT_EQ(by_path["index_files/site.css"], "@import \"theme\";\n");
  std::string style;
  for (const QSPageReference& r : FindPageReferences(by_path["index.html"]))
    if (r.attribute == "style") style = r.value;
  EXPECT_EQ(style, "font-family:\"Open Sans\"; background:url(index_files/a.png)") << by_path["index.html"];
  EXPECT_TRUE(page.skipped.empty()) << page.skipped[0];
}

TEST(CssScan, FindsUrlsAndImportsButNotCommentsOrStrings) {
  struct Case {
    const char* css;
    std::vector<std::string> values;
  };
  const std::vector<Case> cases = {
      {"a{b:url(x.png)}", {"x.png"}},
      {"a{b:URL( 'x y.png' )}", {"x y.png"}},
      {"a{b:url(\"x\\\"q.png\")}", {"x\"q.png"}},
      {"a{b:url(x\\(1\\).png)}", {"x(1).png"}},
      {"a{b:url(\\78.png)}", {"x.png"}},
      {"@import 'a.css'; @IMPORT \"b.css\" print; @import url(c.css);", {"a.css", "b.css", "c.css"}},
      {"/* url(x.png) @import 'y.css'; */ a{content:'url(z.png)'}", {}},
      {"a{b:myurl(x.png)}", {}},
      {"a{b:url(x.png", {"x.png"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.css);
    std::vector<std::string> values;
    for (const auto& r : FindCssReferences(c.css)) values.push_back(r.value);
    EXPECT_EQ(values, c.values);
  }
}

// Two files of one name in different folders (and one differing only in
// case) get names unique in index_files/; one file reached by several
// paths is stored once.
TEST_F(PageImport, NameClashesGetNumberedNamesAndOneFileIsStoredOnce) {
  QSImportedPage page = Import({
      {"p.html",
       "<img src=\"a/logo.png\"><img src=\"b/logo.png\"><img src=\"c/Logo.PNG\">"
       "<img src=\"./a/../a/logo.png\"><img src=\"a/.hidden\"><img src=\"a/l%C3%B6go%20x.png\">"},
      {"a/logo.png", "A"},
      {"b/logo.png", "B"},
      {"c/Logo.PNG", "C"},
      {"a/.hidden", "H"},
      {"a/l\xC3\xB6go x.png", "U"},
  });
  auto by_path = ByPath(page);
  EXPECT_EQ(Paths(page), (std::vector<std::string>{"index.html", "index_files/logo.png", "index_files/logo-2.png",
                                                   "index_files/Logo-3.PNG", "index_files/_.hidden",
                                                   "index_files/l_go_x.png"}));
  EXPECT_EQ(by_path["index_files/logo.png"], "A");
  EXPECT_EQ(by_path["index_files/logo-2.png"], "B");
  EXPECT_EQ(by_path["index_files/Logo-3.PNG"], "C");
  EXPECT_EQ(by_path["index.html"],
            "<img src=\"index_files/logo.png\"><img src=\"index_files/logo-2.png\"><img src=\"index_files/Logo-3.PNG\">"
            "<img src=\"index_files/logo.png\"><img src=\"index_files/_.hidden\"><img src=\"index_files/l_go_x.png\">");
}

// A reference to a missing file, or to one outside the folder that may be
// read (also through a symbolic link), stays as it stands and is named
// once.
TEST_F(PageImport, MissingAndOutsideFilesStayAsTheyStandWithOneWarningEach) {
  fs::create_directories(dir_.path() / "site");
  test::WriteFileBytes(dir_.path() / "secret.txt", "secret");
  fs::create_symlink(dir_.path() / "secret.txt", dir_.path() / "site" / "link.png");
  const std::string html =
      "<img src=\"gone.png\"><img src=\"gone.png\"><img src=\"../secret.txt\">"
      "<img src=\"link.png\"><div style=\"background:url(gone.png)\"></div><img src=\"/abs.png\">"
      "<img src=\"p.html%00.png\">";
  QSImportedPage page = Import({{"site/p.html", html}}, "site/p.html");
  EXPECT_EQ(Paths(page), (std::vector<std::string>{"index.html"}));
  EXPECT_EQ(page.files[0].second, html);
  const std::string root = fs::weakly_canonical(dir_.path() / "site").string();
  EXPECT_EQ(page.skipped, (std::vector<std::string>{"gone.png: no such file", "../secret.txt: outside " + root,
                                                    "link.png: outside " + root, "/abs.png: no such file",
                                                    "p.html%00.png: no such file"}));

  // With the parent as the folder that may be read, the same page takes the file.
  page = Import({}, "site/p.html", "http://example.org/docs/p.html", dir_.path());
  // The link and the file it leads to are one file, stored once.
  EXPECT_EQ(Paths(page), (std::vector<std::string>{"index.html", "index_files/secret.txt"}));
  EXPECT_EQ(page.files[0].second,
            "<img src=\"gone.png\"><img src=\"gone.png\"><img src=\"index_files/secret.txt\">"
            "<img src=\"index_files/secret.txt\"><div style=\"background:url(gone.png)\"></div><img src=\"/abs.png\">"
            "<img src=\"p.html%00.png\">");
}

// Links to other pages are never copied: they become absolute against the
// page's address (or its BASE), with valid escapes.
TEST_F(PageImport, NavigationLinksBecomeAbsoluteAndAreNotCopied) {
  struct Case {
    const char* markup;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"<a href=\"other.html#x\">o</a>", "<a href=\"http://example.org/docs/guide/other.html#x\">o</a>"},
      {"<a href=\"../up.html\">u</a>", "<a href=\"http://example.org/docs/up.html\">u</a>"},
      {"<area href=\"x y.html\">", "<area href=\"http://example.org/docs/guide/x%20y.html\">"},
      {"<a href=\"100%.html\">p</a><a href=\"%41.html\">e</a>",
       "<a href=\"http://example.org/docs/guide/100%25.html\">p</a><a href=\"http://example.org/docs/guide/%41.html\">e</a>"},
      {"<a href=\"\xC3\xBC.html?a=1&amp;b=2\">u</a>",
       "<a href=\"http://example.org/docs/guide/%C3%BC.html?a=1&amp;b=2\">u</a>"},
      {"<link rel=\"next\" href=\"n.html\"><link rel=up href=\"../index.html\">",
       "<link rel=\"next\" href=\"http://example.org/docs/guide/n.html\">"
       "<link rel=up href=\"http://example.org/docs/index.html\">"},
      {"<link rel=prefetch href=\"n.html\"><link rel=prefetch as=document href=\"other.html\">",
       "<link rel=prefetch href=\"http://example.org/docs/guide/n.html\">"
       "<link rel=prefetch as=document href=\"http://example.org/docs/guide/other.html\">"},
      {"<form action=\"search.html\"></form><iframe src=\"n.html\"></iframe>",
       "<form action=\"http://example.org/docs/guide/search.html\"></form>"
       "<iframe src=\"http://example.org/docs/guide/n.html\"></iframe>"},
      // Links within the page, and to the page itself with a fragment, stay in it.
      {"<a href=\"#top\">t</a><a href=\"p.html#s\">s</a><a href=\"\">e</a>",
       "<a href=\"#top\">t</a><a href=\"#s\">s</a><a href=\"\">e</a>"},
      {"<a href=\"mailto:a@example.org\">m</a><a href=\"https://example.com/x\">x</a>",
       "<a href=\"mailto:a@example.org\">m</a><a href=\"https://example.com/x\">x</a>"},
      {"<a href=\"n.html\"><img src=\"n.html\"></a>",  // only the image is a resource
       "<a href=\"http://example.org/docs/guide/n.html\"><img src=\"index_files/n.html\"></a>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.markup);
    QSImportedPage page = Import({{"guide/p.html", c.markup}, {"guide/n.html", "<p>next</p>"}, {"guide/other.html", "o"}},
                                 "guide/p.html", "http://example.org/docs/guide/p.html");
    EXPECT_EQ(page.files[0].second, c.expected);
    for (const auto& f : page.files) EXPECT_TRUE(f.first == "index.html" || f.first == "index_files/n.html") << f.first;
  }
  // Without an address given, the one the browser noted when it saved the page.
  QSImportedPage noted = Import({{"s.html", "<!-- saved from url=(0032)http://example.net/docs/s.html -->\n"
                                            "<a href=\"t.html\">t</a>"}},
                                "s.html", "");
  EXPECT_EQ(noted.url, "http://example.net/docs/s.html");
  EXPECT_EQ(noted.files[0].second,
            "<!-- saved from url=(0032)http://example.net/docs/s.html -->\n<a href=\"http://example.net/docs/t.html\">t</a>");
  QSImportedPage based = Import({{"b.html", "<base href=\"http://other.example/root/\"><a href=\"a.html\">a</a>"}},
                                "b.html", "http://example.org/docs/b.html");
  EXPECT_EQ(based.files[0].second, "<base href=\"http://other.example/root/\"><a href=\"http://other.example/root/a.html\">a</a>");
}

// The title is read by the page's own character set; the page's bytes stay
// as they were except the rewritten references, in every encoding whose
// markup is ASCII; a UTF-16 page is stored as UTF-8.
TEST_F(PageImport, LegacyEncodingsKeepTheirBytesAndGiveTheRightTitle) {
  struct Case {
    const char* name;
    std::string page;
    std::string expected_page;
    std::string title;
    std::vector<std::string> stored;
  };
  const std::string cp1251_head =
      "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1251\">"
      "<title>\xCF\xF0\xE8\xE2\xE5\xF2 &amp; \xEC\xE8\xF0</title></head><body>\xCF\xF0\xE8\xE2\xE5\xF2 ";
  const std::string gb_head =
      "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\">"
      "<title>\xD6\xD0\xCE\xC4</title></head><body>\xD6\xD0\xCE\xC4";
  // Declared the HTML5 way, and read so under a code page that would garble
  // it: the resource named in Cyrillic is found, the title readable.
  const std::string cp1251_html5 = "<html><head><meta charset='windows-1251'><title>\xCF\xF0\xE8\xE2\xE5\xF2</title>";
  const std::vector<Case> cases = {
      {"windows-1251 in a quoted charset attribute",
       cp1251_html5 + "<img src=\"img/\xEA\xE0\xF0\xF2\xE0.png\">",
       cp1251_html5 + "<img src=\"index_files/_____.png\">", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82",
       {"_____.png"}},
      {"utf-8 with mark", "\xEF\xBB\xBF<title>\xC3\x9C" "ber</title><img src=\"img/a.png\">",
       "\xEF\xBB\xBF<title>\xC3\x9C" "ber</title><img src=\"index_files/a.png\">", "\xC3\x9C" "ber", {"a.png"}},
      {"windows-1251",
       cp1251_head + "<img src=\"img/\xEA\xE0\xF0\xF2\xE0.png\" alt=\"\xEA\"><a href=\"\xEA.html\">k</a></body></html>",
       cp1251_head +
           "<img src=\"index_files/_____.png\" alt=\"\xEA\"><a href=\"http://example.org/docs/%D0%BA.html\">k</a>"
           "</body></html>",
       "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 & \xD0\xBC\xD0\xB8\xD1\x80", {"_____.png"}},
      {"gb2312",
       gb_head + "<a href=\"\xCE\xC4\xB5\xB5.html\">\xCE\xC4</a><img src='img/a.png'></body></html>",
       gb_head + "<a href=\"http://example.org/docs/%E6%96%87%E6%A1%A3.html\">\xCE\xC4</a>"
                 "<img src=\"index_files/a.png\"></body></html>",
       "\xE4\xB8\xAD\xE6\x96\x87", {"a.png"}},
      {"utf-16 with mark", Utf16Le(u"\uFEFF<title>\u041C</title><img src=a.png>"),
       "\xEF\xBB\xBF<title>\xD0\x9C</title><img src=\"index_files/a.png\">", "\xD0\x9C", {"a.png"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QSImportedPage page = Import({{"p.html", c.page},
                                  {"img/a.png", "A"},
                                  {"a.png", "A"},
                                  {"img/\xD0\xBA\xD0\xB0\xD1\x80\xD1\x82\xD0\xB0.png", "K"}});
    EXPECT_EQ(page.title, c.title);
    EXPECT_EQ(page.files[0].second, c.expected_page);
    std::vector<std::string> expected_paths = {"index.html"};
    for (const auto& s : c.stored) expected_paths.push_back("index_files/" + s);
    EXPECT_EQ(Paths(page), expected_paths);
    EXPECT_TRUE(page.skipped.empty()) << page.skipped[0];
    EXPECT_EQ(PageTitle(c.page), c.title);
  }
}

// The importer reads every declaration as the worker does (the rows are the
// worker's own table), a byte order mark before any of them.
TEST(PageEncoding, DeclarationsGiveTheWorkersCodePage) {
  test::ScopedAcp acp(1252);
  for (const auto& c : test::kCharsetDeclarations) {
    const uint32_t expected = c.code_page ? c.code_page : GuessTextCodePage(c.html);
    EXPECT_EQ(PageEncoding(c.html).code_page, expected) << c.html;
  }
  EXPECT_EQ(PageEncoding("\xEF\xBB\xBF<meta charset=\"windows-1251\">").code_page, 65001u);
}

// Importing only reads: every file of the folder keeps its bytes and its
// modification time.
TEST_F(PageImport, TheFilesOnDiskAreNotChanged) {
  const std::map<std::string, std::string> files = {
      {"p.html", "<link rel=stylesheet href=\"css/s.css\"><img src=\"img/a.png\"><a href=\"q.html\">q</a>"},
      {"css/s.css", "@import 't.css'; a{b:url(../img/a.png)}"},
      {"css/t.css", "c{d:url(../img/a.png)}"},
      {"img/a.png", "A"},
      {"q.html", "<a href=\"p.html\">p</a>"},
  };
  for (const auto& [path, bytes] : files) {
    fs::create_directories((dir_.path() / path).parent_path());
    test::WriteFileBytes(dir_.path() / path, bytes);
  }
  std::map<std::string, fs::file_time_type> times;
  for (const auto& [path, bytes] : files) times[path] = fs::last_write_time(dir_.path() / path);
  QSImportedPage page = Import({});
  EXPECT_EQ(page.files.size(), 4u);
  for (const auto& [path, bytes] : files) {
    EXPECT_EQ(test::ReadFileBytes(dir_.path() / path), bytes) << path;
    EXPECT_EQ(fs::last_write_time(dir_.path() / path), times[path]) << path;
  }
}

// The worker packs every file of a subfolder as index_files/<name>: an
// imported article keeps its styling there only when every stored file is
// directly in index_files/ under a name no other file has (ignoring case),
// and every reference to index_files/ in the page and its sheets names one
// of them.
TEST_F(PageImport, WhatIsStoredIsExactlyWhatTheWorkerPacks) {
  QSImportedPage page = Import({
      {"doc/p.html",
       "<link rel=stylesheet href=\"../assets/style.css\"><link rel=stylesheet href=\"css/style.css\">"
       "<img src=\"../images/next.png\"><img src=\"images/next.png\"><img srcset=\"../images/NEXT.png 2x\">"},
      {"assets/style.css", "@import url(fonts/fa.css); p{background:url(../images/next.png)}"},
      {"assets/fonts/fa.css", "@font-face{src:url(fa.woff)} i{background:url(../../images/next.png)}"},
      {"assets/fonts/fa.woff", "W"},
      {"doc/css/style.css", "q{background:url(../images/next.png)}"},
      {"images/next.png", "N1"},
      {"images/NEXT.png", "N3"},
      {"doc/images/next.png", "N2"},
  }, "doc/p.html", "http://example.org/doc/p.html", dir_.path());
  std::set<std::string> names;
  for (const auto& [path, bytes] : page.files) {
    if (path == "index.html") continue;
    ASSERT_EQ(path.rfind("index_files/", 0), 0u) << path;
    std::string name = path.substr(12);
    EXPECT_EQ(name.find('/'), std::string::npos) << path;
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_TRUE(names.insert(lower).second) << "two files packed as " << path;
  }
  EXPECT_EQ(names.size(), 7u);
  EXPECT_TRUE(page.skipped.empty());
  auto by_path = ByPath(page);
  auto expect_stored = [&](const std::string& from, const std::string& ref) {
    EXPECT_TRUE(by_path.count(from == "index.html" ? ref : "index_files/" + ref)) << from << " -> " << ref;
  };
  for (const auto& ref : FindPageReferences(by_path["index.html"])) {
    std::string v = ref.value.substr(0, ref.value.find(' '));
    expect_stored("index.html", v);
  }
  for (const auto& [path, bytes] : page.files) {
    if (path.size() < 4 || path.compare(path.size() - 4, 4, ".css") != 0) continue;
    for (const auto& r : FindCssReferences(bytes)) expect_stored(path, r.value);
  }
}

}  // namespace
}  // namespace qs::desktop
