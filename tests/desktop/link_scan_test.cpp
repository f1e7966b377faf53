// The one-pass link scan against the full HTML5 parse: on pages built to
// reach every tokenizer state that decides what is a tag, and on every page
// of the installed documentation, both must find the same A and AREA links.
#include "desktop/link_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "desktop/page_import.h"
#include "desktop/page_scan.h"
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

}  // namespace
}  // namespace qs::desktop
