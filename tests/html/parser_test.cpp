// CKelHTMLParser: which processor operation each tag reaches, the plain-text
// rendering, emptied tags, and outputs that outgrow their first capacity.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "html/html_parser.h"
#include "html/html_tag_ops.h"
#include "tests/html/html_test_support.h"

using platform::WString;
using qs::test::CRecordingProcessor;
using qs::test::Rewrite;
using qs::test::U;
using qs::test::W;

namespace {

using Calls = std::vector<std::string>;

// The operations a single tag reaches, in order.
Calls CallsFor(const std::string& tag) {
  CRecordingProcessor processor;
  CKelHTMLParser parser(W(tag), &processor);
  char16_t name[kKelTagNameCapacity];
  WString piece = W(tag);
  EXPECT_TRUE(GetTagName(piece.c_str(), name)) << tag;
  EXPECT_EQ(parser.OnTag(piece.c_str(), name, IsEndTag(piece.c_str()) ? kKelHtmlEndTag : 0), 0);
  EXPECT_EQ(U(parser.GetHtml()), tag);
  return processor.calls;
}

TEST(HtmlParser, EachTagReachesItsOperationThenTheCommonOnes) {
  const Calls common = {"OnUrlAttribute:BACKGROUND", "OnTagExtra1", "OnTagExtra2", "OnTagDone"};
  struct Case {
    const char* tag;
    const char* op;  // empty: only the common ones
  } cases[] = {
      {"<?xml-stylesheet href='s.xsl'?>", "OnUrlAttribute:HREF"},
      {"<a href=x>", "OnAnchor"},
      {"<AREA href=x>", "OnAnchor"},
      {"<applet code=x>", "OnAppletBegin"},
      {"</applet>", "OnAppletEnd"},
      {"<base href=x>", "OnBase"},
      {"<bgsound src=x>", "OnUrlAttribute:SRC"},
      {"<embed src=x>", "OnEmbed"},
      {"<frame src=x>", "OnFrame"},
      {"<iframe src=x>", "OnFrame"},
      {"<img src=x>", "OnImg"},
      {"<input type=image>", "OnInput"},
      {"<link rel=stylesheet>", "OnLink"},
      {"<meta charset=x>", "OnMeta"},
      {"<object data=x>", "OnObjectBegin"},
      {"</OBJECT>", "OnObjectEnd"},
      {"<param name=x>", "OnParam"},
      {"<script src=x></script>", "OnScript"},
      {"<style>p{}</style>", "OnStyle"},
      {"<V:ImageData src=x>", "OnUrlAttribute:SRC"},
      {"</a>", ""},
      {"</img>", ""},
      {"<script/src=\"x.js\"></script>", "OnScript"},
      {"<iframe/src=\"f.htm\">", "OnFrame"},
      {"<FRAME/src=f.htm>", "OnFrame"},
      {"<img/src=p.png>", "OnImg"},
      {"<a/href=x>", "OnAnchor"},
      {"<!-- a comment -->", ""},
      {"<imgx src=x>", ""},
      // Only A-Z fold: KELVIN SIGN is not a K here, though Unicode folds it.
      {"<LIN\xE2\x84\xAA rel=stylesheet>", ""},
      {"<div>", ""},
  };
  for (const Case& c : cases) {
    Calls expected;
    if (*c.op) expected.push_back(c.op);
    expected.insert(expected.end(), common.begin(), common.end());
    EXPECT_EQ(CallsFor(c.tag), expected) << c.tag;
  }
}

TEST(HtmlParser, PlainTextRendering) {
  struct Case {
    const char* page;
    const char* plain;
  } cases[] = {
      {"<P>a &amp;lt; b</P>", "\na &lt; b"},
      {"<table><tr><td> x </td><td>y</td></tr></table>", " x  y \n"},
      {"<pre> a\n  &lt;b&gt; </pre>after", " a\n  <b> after"},
      {"x<br>y<BR/>z", "x\ny\nz"},
      {"<ul><li>one<li>two</ul><div>d</div>", "\none\ntwo\nd\n"},
      {"  \n ", ""},
      {"a &LT; b", "a &LT; b"},
      {"<p>&nbsp;&quot;&apos;&gt;</p>", "\n \"'>"},
  };
  for (const Case& c : cases) {
    CRecordingProcessor processor;
    auto r = Rewrite(W(c.page), processor);
    EXPECT_EQ(r.ok, 1);
    EXPECT_EQ(U(r.html), c.page) << c.page;
    EXPECT_EQ(U(r.plain), c.plain) << c.page;
  }
}

TEST(HtmlParser, EmptiedTagsAreLeftOut) {
  CRecordingProcessor processor;
  processor.edit = [](const std::string& op, CKelCharBuffer& tag) {
    if (op == "OnScript" || op == "OnFrame") tag.Data()[0] = 0;
  };
  auto r = Rewrite(u"a<script>if (a < b) x();</script>b<iframe src=f>c</iframe>d", processor);
  EXPECT_EQ(r.ok, 1);
  EXPECT_EQ(r.html, u"abc</iframe>d");
  // A "/" where a blank would be still makes a script or a frame.
  r = Rewrite(u"a<script/src=\"x.js\"></script>b<iframe/src=\"f.htm\"></iframe>c<br/>d", processor);
  EXPECT_EQ(r.ok, 1);
  EXPECT_EQ(r.html, u"ab</iframe>c<br/>d");
}

TEST(HtmlParser, RewrittenPageMayOutgrowTheFirstCapacity) {
  // Every anchor gets a 10,000-character link: the page grows far beyond
  // twice its size plus 4,097 characters.
  CRecordingProcessor processor;
  WString link(10000, u'l');
  processor.edit = [&](const std::string& op, CKelCharBuffer& tag) {
    if (op == "OnAnchor") {
      ASSERT_TRUE(SetHrefValue(tag, link));
    }
  };
  WString page, expected;
  for (int i = 0; i < 10; ++i) {
    page += u"<a href=x>t</a>";
    expected += u"<a href=\"" + link + u"\">t</a>";
  }
  auto r = Rewrite(page, processor);
  EXPECT_EQ(r.ok, 1);
  EXPECT_EQ(r.html, expected);
  EXPECT_GT(r.html.size(), 2 * page.size() + 16384);
}

TEST(HtmlParser, RewrittenAnchorsLeaveTheRestOfThePageAlone) {
  // The anchors as the tokenizer cuts them from a page, rewritten as link
  // rewriting does: no attribute lands inside another's value, no stray
  // attribute appears, and the text between the tags is untouched.
  CRecordingProcessor processor;
  processor.edit = [](const std::string& op, CKelCharBuffer& tag) {
    if (op == "OnAnchor") {
      ASSERT_TRUE(SetHrefValue(tag, u"../0a1b/#p"));
    }
  };
  auto r = Rewrite(u"<p><a title=\"x>y\">one</a> <a href= \"a.htm\" class=c>two</a>"
                   u" <AREA shape=rect alt='1>0' HREF = b.htm></p>",
                   processor);
  EXPECT_EQ(r.ok, 1);
  EXPECT_EQ(r.html, u"<p><a title=\"x>y\" HREF=\"../0a1b/#p\">one</a> <a href= \"../0a1b/#p\" class=c>two</a>"
                    u" <AREA shape=rect alt='1>0' HREF = \"../0a1b/#p\"></p>");
}

TEST(HtmlParser, TextRunsCanBeRewritten) {
  CRecordingProcessor processor;
  processor.edit = [](const std::string& op, CKelCharBuffer& text) {
    if (op == "OnTextRun") ReplaceInPlaceNoCase(text, u"cat", WString(20000, u'c'));
  };
  auto r = Rewrite(u"<p>a cat</p>", processor);
  EXPECT_EQ(r.html, u"<p>a " + WString(20000, u'c') + u"</p>");
  EXPECT_EQ(r.plain, u"\na " + WString(20000, u'c'));
}

TEST(HtmlParser, EmptyPiecesAreRefused) {
  CRecordingProcessor processor;
  CKelHTMLParser parser(u"", &processor);
  EXPECT_EQ(parser.OnTag(u"", u"a", 0), platform::E_INVALIDARG);
  EXPECT_EQ(parser.OnTag(u"<a>", u"", 0), platform::E_INVALIDARG);
  EXPECT_EQ(parser.OnTag(nullptr, u"a", 0), platform::E_INVALIDARG);
  EXPECT_TRUE(processor.calls.empty());
  EXPECT_EQ(parser.GetHtml(), u"");
}

TEST(HtmlParser, CommentJoiningFollowsTheProcessor) {
  CRecordingProcessor processor;
  CKelHTMLParser parser(u"", &processor);
  EXPECT_EQ(parser.JoinComments(), 1);
  processor.splitComments = 7;
  EXPECT_EQ(parser.JoinComments(), 0);
  EXPECT_EQ(parser.OnProgress(42), 0);
  EXPECT_EQ(processor.progress, std::vector<int>{42});
}

}  // namespace
