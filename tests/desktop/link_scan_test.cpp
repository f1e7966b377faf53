// The one-pass link scan against the full HTML5 parse: on pages built to
// reach every tokenizer state that decides what is a tag, and on every page
// of the installed documentation, both must find the same A and AREA links.
#include "html5/link_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <tuple>

#include "desktop/import/page_import.h"
#include "html5/page_scan.h"
#include "tests/support/machine_inputs.h"

namespace qs::desktop {
namespace {

namespace fs = std::filesystem;

using Links = std::vector<std::string>;

// Each value once, sorted, without the empty one.
Links Distinct(Links links) {
  std::sort(links.begin(), links.end());
  links.erase(std::unique(links.begin(), links.end()), links.end());
  if (!links.empty() && links.front().empty()) links.erase(links.begin());
  return links;
}

// What the full parse finds: the href references of A and AREA.
Links ParsedLinks(std::string_view html) {
  Links links;
  for (const QSPageReference& ref : FindPageReferences(html))
    if ((ref.tag == "a" || ref.tag == "area") && ref.attribute == "href") links.push_back(ref.value);
  return Distinct(links);
}

struct Case {
  const char* name;
  std::string html;
  Links links;  // what both must find
};

TEST(LinkScan, FindsWhatTheFullParseFindsOnEveryTokenizerState) {
  const Case cases[] = {
      {"plain", "<p><a href=\"a.html\">a</a> <AREA HREF='b.html'> <a href=c.html>", {"a.html", "b.html", "c.html"}},
      {"white space and case", "<A\n\tHref = \" x.html \"\r\n>", {"x.html"}},
      {"first of two", "<a href=1.html href=2.html>", {"1.html"}},
      {"xlink form", "<a xlink:href=\"x.html\" href=\"y.html\">", {"x.html", "y.html"}},
      {"no value", "<a href><a href=\"\"><a href=>", {""}},
      {"references", "<a href=\"a&amp;b&#x41;&lt;&notit;.html\">", {"a&bA<&notit;.html"}},
      {"unquoted reference", "<a href=a&amp;b>", {"a&b"}},
      {"quote hides >", "<a title=\"x>y\" href=\"z.html\"><a title='<a href=no>' href=yes>", {"z.html", "yes"}},
      {"self-closing mark", "<a/href=\"s.html\"/><a href=t.html/>", {"s.html", "t.html/"}},
      {"attribute after quotes", "<a x=\"1\"href=\"u.html\">", {"u.html"}},
      {"equals first", "<a =x href=v.html>", {"v.html"}},
      {"cut off at the end", "<a href=\"ok.html\"><a href=\"cut.html\"", {"ok.html"}},
      {"cut off in quotes", "<a href=\"ok.html\"><a href=\"cut.html>", {"ok.html"}},
      {"comment", "<!-- <a href=c1> --><a href=after1><!--><a href=after2><!---><a href=after3>",
       {"after1", "after2", "after3"}},
      {"comment bang end", "<!-- x --!><a href=after><!--!><a href=inside>", {"after"}},
      {"comment nested start", "<!-- <!-- <a href=in> --><a href=out>", {"out"}},
      {"declarations", "<!DOCTYPE html \"><a href=x>\"><?php <a href=y> ?><![CDATA[<a href=z>]]><a href=w>",
       {"x", "w"}},
      {"end tags", "</a href=\"x\"></ a href=y><a href=z></><a href=v>", {"z", "v"}},
      {"script", "<script>var s = '<a href=no>';</script><a href=yes>", {"yes"}},
      {"script end forms", "<script>x</scriptx><a href=no></script ><a href=a><script></SCRIPT/><a href=b>", {"a", "b"}},
      {"script escaped", "<script><!-- </script><a href=yes>", {"yes"}},
      {"script double escaped",
       "<script><!--<script></script><a href=no>--></script><a href=yes><script><!--<script>--><a href=no></script>"
       "<a href=yes2>",
       {"yes", "yes2"}},
      {"script double escaped end", "<script><!--<script>x</script>y</script><a href=yes>", {"yes"}},
      {"script escape dashes", "<script><!-- a -- > b --- ></script><a href=yes>", {"yes"}},
      {"script cut off", "<script><a href=no>", {}},
      {"style and title", "<style><a href=no></style ><title><a href=no></TITLE><a href=yes>", {"yes"}},
      {"raw text", "<textarea><a href=1></textarea><xmp><a href=2></xmp><iframe><a href=3></iframe>"
                   "<noembed><a href=4></noembed><noframes><a href=5></noframes><a href=6>",
       {"6"}},
      {"raw text end not matched", "<style></styles><a href=no></style><a href=yes>", {"yes"}},
      {"noscript", "<head><noscript><a href=h></noscript></head><noscript><a href=b></noscript>", {"h", "b"}},
      {"plaintext", "<a href=before><plaintext></plaintext><a href=no>", {"before"}},
      {"template and table", "<table><a href=t1><tr><td><area href=t2></table><template><a href=t3></template>",
       {"t1", "t2", "t3"}},
      {"formatting reopened", "<a href=x><p>y</p></a><b><a href=z><div>w</div>", {"x", "z"}},
      {"stray less-than", "a < b <3 <<a href=x> <", {"x"}},
      {"nul and carriage return", std::string("<a href=\"x\0y\">", 14) + "<a href=\"p\rq\">", {"x\xEF\xBF\xBDy", "p\nq"}},
      {"legacy encoding", "<meta charset=windows-1252><a href=\"caf\xE9.html\">", {"caf\xC3\xA9.html"}},
      {"invalid UTF-8", "<meta charset=utf-8><a href=\"a\xFF.html\">", {"a\xEF\xBF\xBD.html"}},
      {"svg", "<svg><a xlink:href=\"s.html\"/><style><a href=\"in-svg\"/></style><path d=\"x\"/></svg><style><a href=no>",
       {"s.html", "in-svg"}},
      {"svg cdata", "<svg><![CDATA[<a href=no>]]><g><a href=g></a></g></svg><svg/><a href=html>", {"g", "html"}},
      {"UTF-16", std::string("\xFF\xFE<\0a\0 \0h\0r\0e\0f\0=\0x\0>\0", 22), {"x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Links fast;
    ASSERT_TRUE(ScanPageLinks(c.html, &fast));
    EXPECT_EQ(fast, ParsedLinks(c.html));
    EXPECT_EQ(fast, Distinct(c.links));
    EXPECT_EQ(FindPageLinks(c.html), Distinct(c.links));
  }
}

// Where the tree builder drops tags or reads them as another namespace's,
// the pass hands the page to the full parse, which is then the answer.
TEST(LinkScan, LeavesPagesWhoseTreeDecidesToTheFullParse) {
  const Case cases[] = {
      {"select", "<select><a href=dropped><option>x</select><a href=kept>", {"kept"}},
      {"frameset", "<frameset><a href=dropped></frameset>", {}},
      {"svg integration point", "<svg><foreignObject><p><a href=f></p></foreignObject></svg>", {"f"}},
      {"svg closed from outside", "<div><svg><g></div><a href=after>", {"after"}},
      {"svg element left open", "<svg><path d=x/></svg><a href=after>", {"after"}},
      {"math", "<math><mtext><a href=m></math>", {"m"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Links fast;
    EXPECT_FALSE(ScanPageLinks(c.html, &fast));
    EXPECT_EQ(FindPageLinks(c.html), Distinct(c.links));
    EXPECT_EQ(FindPageLinks(c.html), ParsedLinks(c.html));
  }
}

TEST(LinkScan, FindsWhatTheFullParseFindsOnTheInstalledDocumentation) {
  // The Node.js pages of /opt/quirestack-test-sites are among these.
  const std::vector<fs::path> pages = test::InstalledHtmlPages();
  QS_SKIP_WITHOUT(!pages.empty(), "installed HTML documentation");
  size_t scanned = 0, links = 0;
  for (const fs::path& page : pages) {
    std::string html;
    ASSERT_TRUE(ReadFileBytes(page, &html)) << page;
    Links fast;
    if (!ScanPageLinks(html, &fast)) continue;
    Links parsed = ParsedLinks(html);
    EXPECT_EQ(fast, parsed) << page;
    ++scanned;
    links += parsed.size();
  }
  // Documentation pages are plain HTML: nearly all are read by the pass.
  EXPECT_GT(scanned, pages.size() * 9 / 10);
  EXPECT_GT(links, 1000U);
}

// Two parses field by field, for a message that names what differs.
void ExpectSameParse(const QSParsedPage& fast, const QSParsedPage& full, const std::string& where) {
  SCOPED_TRACE(where);
  EXPECT_EQ(fast.title, full.title);
  EXPECT_EQ(fast.base, full.base);
  EXPECT_EQ(fast.refresh, full.refresh);
  ASSERT_EQ(fast.styles.size(), full.styles.size());
  for (size_t k = 0; k < fast.styles.size(); ++k) {
    EXPECT_EQ(fast.styles[k].begin, full.styles[k].begin);
    EXPECT_EQ(fast.styles[k].end, full.styles[k].end);
  }
  ASSERT_EQ(fast.references.size(), full.references.size());
  for (size_t k = 0; k < fast.references.size(); ++k) {
    const QSPageReference& a = fast.references[k];
    const QSPageReference& b = full.references[k];
    EXPECT_EQ(std::tie(a.tag, a.attribute, a.begin, a.end, a.value, a.rel, a.as, a.type, a.accesskey),
              std::tie(b.tag, b.attribute, b.begin, b.end, b.value, b.rel, b.as, b.type, b.accesskey))
        << "reference " << k << ": " << b.tag << " " << b.attribute << "=" << b.value;
  }
}

QSParsedPage FullParse(std::string_view html, uint32_t code_page) {
  QSParsedPage page;
  ParsePage(html, code_page, &page);
  return page;
}

// The page pass gives what ParsePage gives (order included) where the tree
// follows the tags, and gives up where the tree builder moves, copies or
// drops elements.
TEST(PageScan, GivesWhatTheFullParseGivesOrGivesUp) {
  struct PageCase {
    const char* name;
    std::string html;
    bool scanned;
  };
  const PageCase cases[] = {
      {"head and body",
       "<!DOCTYPE html><html lang=en style=\"a\"><head><meta charset=utf-8><title> A &amp;\n B </title>"
       "<base href=\"http://x/\"><link rel=\"Stylesheet  Next\" href=s.css as=STYLE><style>p{}</style></head>"
       "<body background=bg.png><p><a href=a.html rel=next>a</a><img src=i.png srcset=\" j.png 2x\"><image src=k.png>"
       "<input type=IMAGE src=in.png><form action=f><button formaction=g></button></form><style></style>",
       true},
      {"tables", "<table><caption style=c></caption><tr><td><a href=1><b>x</b></a><td background=2><p>y"
                 "<tr><th><img src=3></table><p><a href=4>z</a>", true},
      {"lists and paragraphs", "<ul><li><a href=1>a</a><li><p>b<li><em>c</em></ul><p>d<p><i>e</i><div>f</div>", true},
      {"svg", "<svg><image href=\"s.png\"/><a xlink:href=t.html><path d=x /></a></svg><img src=after.png>", true},
      {"legacy encoding title", "<title>caf\xE9</title><a href=\"caf\xE9.html\">", true},
      {"raw text", "<script>'<img src=no>'</script><textarea><img src=no></textarea><title>first</title>"
                   "<title>second</title><img src=yes>", true},
      {"formatting closed by a block", "<p><a href=a.html>a<div>b</div>", false},
      {"formatting closed by its parent", "<div><b style=x>a</div>b", false},
      {"misnested formatting", "<b><i>x</b>y</i><a href=z>", false},
      {"a inside a", "<a href=1><a href=2>", false},
      {"content moved out of a table", "<table><tr><a href=moved.html>x</a><td>y</table>", false},
      {"cell tag outside a table", "<td background=dropped.png>", false},
      {"body attributes merged", "<p>x</p><body background=merged.png>", false},
      {"late body without references", "<head><title>t</title>text</head><body class=c><img src=i.png>", true},
      {"text starts the body", "<html><head></head>text<body style=x>", false},
      {"second html", "<html><body><html style=x>", false},
      {"head after its content", "<meta charset=utf-8><head style=dropped>", false},
      {"form in a form", "<form action=1><form action=2>", false},
      {"svg style", "<svg><style>a{}</style></svg>", false},
      {"select", "<select><option style=x></select>", false},
      {"unknown elements end each other", "<g><tt style=x></path><img src=i.png>", false},
      {"main closes a paragraph", "<p><s style=x><main><img src=i.png>", false},
      {"object ended around other elements", "<object data=o><p><b>x</object><img src=i.png>", false},
      {"main ends past special elements", "<main><div><b style=x></main><img src=i.png>", false},
      {"end tag before the head", "</br><head style=x>", false},
      {"noscript in noscript", "<noscript><noscript style=x>", false},
      {"end of an implied row", "<table><td><b>x</tr><object data=d>", false},
  };
  for (const PageCase& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t code_page = c.name == std::string("legacy encoding title") ? 1252 : 65001;
    QSParsedPage fast;
    ASSERT_EQ(ScanPage(c.html, code_page, &fast), c.scanned);
    if (c.scanned) ExpectSameParse(fast, FullParse(c.html, code_page), c.name);
  }
}

TEST(PageScan, GivesWhatTheFullParseGivesOnTheInstalledPagesAndTestSites) {
  std::vector<fs::path> pages = test::InstalledHtmlPages();
  QS_SKIP_WITHOUT(!pages.empty(), "installed HTML documentation");
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator("/opt/quirestack-test-sites", ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const std::string ext = it->path().extension().string();
    if (it->is_regular_file(ec) && (ext == ".html" || ext == ".htm")) pages.push_back(it->path());
  }
  size_t scanned = 0, references = 0;
  for (const fs::path& page : pages) {
    QSPageSource source;
    std::string html;
    ASSERT_TRUE(ReadFileBytes(page, &html)) << page;
    const QSPageEncoding e = PageEncoding(html);
    if (!e.ascii_compatible) continue;
    QSParsedPage fast;
    if (!ScanPage(html, e.code_page, &fast)) continue;
    const QSParsedPage full = FullParse(html, e.code_page);
    ExpectSameParse(fast, full, page.string());
    ++scanned;
    references += full.references.size();
  }
  // Most documentation pages are read by the pass alone.
  EXPECT_GT(scanned, pages.size() * 8 / 10) << scanned << " of " << pages.size();
  EXPECT_GT(references, 10000U);
}

}  // namespace
}  // namespace qs::desktop
