// Tag and attribute operations: names, end tags, tag extent, attribute
// lookup and reading, HREF rewriting, entities, replacement and shifting.
#include <gtest/gtest.h>

#include <string>

#include "html/html_tag_ops.h"
#include "tests/html/html_test_support.h"

using platform::WString;
using qs::test::U;
using qs::test::W;

namespace {

TEST(TagOps, TagNames) {
  struct Case {
    const char* piece;
    bool ok;
    const char* name;
  } cases[] = {
      {"<p>", true, "p"},
      {"< / div class=x>", true, "div"},
      // "/" ends a name as it does in browsers.
      {"<br/>", true, "br"},
      {"<script/src=\"x.js\">", true, "script"},
      {"<IFRAME/src=\"f.htm\">", true, "IFRAME"},
      {"</p/>", true, "p"},
      {"<//a>", false, ""},
      {"<A\thref=x>", true, "A"},
      {"<!-- c -->", true, "!--"},
      {"<?xml-stylesheet href='a.css'?>", true, "?xml-stylesheet"},
      {"<v:imagedata src=a>", true, "v:imagedata"},
      {"<p", true, "p"},
      {"<>", false, ""},
      {"<  >", false, ""},
      {"</>", false, ""},
      {"text", false, ""},
  };
  for (const Case& c : cases) {
    char16_t name[kKelTagNameCapacity];
    EXPECT_EQ(GetTagName(W(c.piece).c_str(), name), c.ok) << c.piece;
    EXPECT_EQ(U(name), c.name) << c.piece;
  }
  WString longTag = u"<" + WString(400, u'x') + u">";
  char16_t name[kKelTagNameCapacity];
  ASSERT_TRUE(GetTagName(longTag.c_str(), name));
  EXPECT_EQ(WString(name), WString(259, u'x'));
}

TEST(TagOps, EndTags) {
  struct Case {
    const char* piece;
    int end;
  } cases[] = {{"</a>", 1}, {"<  /a>", 1}, {"<a>", 0}, {"<a/>", 0}, {"x</a>", 0}, {"", 0}};
  for (const Case& c : cases) EXPECT_EQ(IsEndTag(W(c.piece).c_str()), c.end) << c.piece;
}

TEST(TagOps, TagLengthRespectsQuotes) {
  struct Case {
    const char* tag;
    size_t length;
  } cases[] = {
      {"<a href=\"x>y\">rest", 14},
      {"<a title='say \"hi\"'>x", 20},
      {"<a>b>", 3},
      {"<a", 2},
      {"<a b=\"open>rest", 15},
  };
  for (const Case& c : cases) EXPECT_EQ(TagLength(W(c.tag).c_str()), c.length) << c.tag;
}

TEST(TagOps, FindAttribute) {
  struct Case {
    const char* tag;
    const char* name;
    ptrdiff_t at;
  } cases[] = {
      {"<a href=\"x\">", "HREF", 3},
      {"<a HREF = \"x\">", "href", 3},
      {"<a\thref=x>", "href", 3},
      {"<a title=\"href=x\" href=y>", "href", 18},
      {"<a title=\"x href=y\">", "href", -1},
      {"<a title='href=y'>", "href", -1},
      {"<a xhref=y>", "href", -1},
      {"<a hrefx=y>", "href", -1},
      {"<a href>", "href", -1},
      {"<a> href=x", "href", -1},
      {"<a name=n>", "", -1},
      {"<a b=1 c=2 BACKGROUND=bg.gif>", "background", 11},
      // Names fold A-Z only: the long s and the Kelvin sign are not "s", "k".
      {"<img \u017Frc=x>", "SRC", -1},
      {"<td bac\u212Aground=x>", "background", -1},
      {"<img sRc=x>", "SRC", 5},
  };
  for (const Case& c : cases) EXPECT_EQ(FindAttribute(W(c.tag).c_str(), W(c.name)), c.at) << c.tag;
}

TEST(TagOps, GetAttributeValue) {
  // `buffer`: what the buffer holds afterwards. It starts as "?"; a missing
  // attribute leaves it alone, a present but malformed one empties it.
  struct Case {
    const char* tag;
    bool ok;
    const char* value;
    const char* buffer;
  } cases[] = {
      {"<a href=\"  a.htm \">", true, "a.htm", "a.htm"},
      {"<a href= a.htm>", true, "", ""},
      {"<a href = 'b c.htm'>", true, "b c.htm", "b c.htm"},
      {"<a href=a.htm target=x>", true, "a.htm", "a.htm"},
      {"<a href=a.htm>", true, "a.htm", "a.htm"},
      {"<a HREF=a.htm", false, "", ""},
      {"<a href=\"\">", true, "", ""},
      {"<a href>", false, "", "?"},
      {"<a href=\"a.htm>", false, "", ""},
      {"<a href >", false, "", ""},
      {"<a href='x&amp;y&LT;z&Quot;'>", true, "x&y<z\"", "x&y<z\""},
      {"<a href='&amp;lt;'>", true, "&lt;", "&lt;"},
      {"<a name=n>", false, "", "?"},
  };
  for (const Case& c : cases) {
    char16_t buffer[64] = {u'?'};
    EXPECT_EQ(GetAttributeValue(W(c.tag).c_str(), u"href", buffer, 64), c.ok) << c.tag;
    EXPECT_EQ(U(buffer), c.buffer) << c.tag;
    EXPECT_EQ(U(GetAttributeValue(W(c.tag).c_str(), u"HREF")), c.value) << c.tag;
  }
}

TEST(TagOps, GetAttributeValueNeedsRoomForValueAndNul) {
  const char16_t* tag = u"<a href=\"abcd\">";
  char16_t buffer[5];
  EXPECT_FALSE(GetAttributeValue(tag, u"href", buffer, 4));
  EXPECT_TRUE(GetAttributeValue(tag, u"href", buffer, 5));
  EXPECT_EQ(WString(buffer), u"abcd");

  // The string form reads through a 4,096-character buffer.
  WString fits = u"<a href=\"" + WString(4095, u'v') + u"\">";
  WString tooLong = u"<a href=\"" + WString(4096, u'v') + u"\">";
  EXPECT_EQ(GetAttributeValue(fits.c_str(), u"href").size(), 4095u);
  EXPECT_EQ(GetAttributeValue(tooLong.c_str(), u"href"), u"");
}

TEST(TagOps, SetHrefValue) {
  struct Case {
    const char* tag;
    const char* value;
    bool ok;
    const char* result;
  } cases[] = {
      // No HREF: a new attribute before the ">" that ends the tag.
      {"<a name=\"n\">", "x.htm", true, "<a name=\"n\" HREF=\"x.htm\">"},
      {"<a name=\"n\">", "a\"b", true, "<a name=\"n\" HREF=\"a&quot;b\">"},
      {"<a>", "x.htm", true, "<a HREF=\"x.htm\">"},
      // A ">" inside another attribute's quoted value is not the tag's end.
      {"<a title=\"x>y\">", "new.htm", true, "<a title=\"x>y\" HREF=\"new.htm\">"},
      {"<a title='x>y' id = \"1>2\">", "new.htm", true, "<a title='x>y' id = \"1>2\" HREF=\"new.htm\">"},
      {"<a title=don't>", "new.htm", true, "<a title=don't HREF=\"new.htm\">"},
      {"<a title=\"x>y\"", "new.htm", false, "<a title=\"x>y\""},
      {"<a title=\"x>y>", "new.htm", false, "<a title=\"x>y>"},
      // A malformed HREF reads as none.
      {"<a href>", "x", true, "<a href HREF=\"x\">"},
      // The old value keeps its quote, which is escaped in the new value.
      {"<a href='x'>", "it's", true, "<a href='it&apos;s'>"},
      {"<a href=x>", "a\"b", true, "<a href=\"a&quot;b\">"},
      {"<a href=x title=t>", "../g/", true, "<a href=\"../g/\" title=t>"},
      {"<a href=\"old\" class=c>", "new", true, "<a href=\"new\" class=c>"},
      {"<a href=\"a-long-old-value\">", "n", true, "<a href=\"n\">"},
      {"<a href=\"old\">", "q'\"", true, "<a href=\"q'&quot;\">"},
      {"<a href=\" a.htm \">", "n.htm", true, "<a href=\"n.htm\">"},
      {"<a href=\"a&amp;b.htm#x\">", "n.htm", true, "<a href=\"n.htm\">"},
      // The name in any case; the written name keeps its case.
      {"<A HREF=\"a.htm\">", "n.htm", true, "<A HREF=\"n.htm\">"},
      {"<a Href='a.htm'>", "n.htm", true, "<a Href='n.htm'>"},
      // White space around "=": the value after it is the one replaced.
      {"<a href= \"a.htm\">", "new.htm", true, "<a href= \"new.htm\">"},
      {"<a href =\t'a.htm' id=1>", "new.htm", true, "<a href =\t'new.htm' id=1>"},
      {"<a href = a.htm>", "new.htm", true, "<a href = \"new.htm\">"},
      {"<a href= >", "new.htm", true, "<a href= \"new.htm\">"},
      // HREF among other attributes, one of them holding ">" or "href=".
      {"<a title=\"x>y\" href=a.htm>", "n.htm", true, "<a title=\"x>y\" href=\"n.htm\">"},
      {"<a href='a.htm' title=\"x>y\">", "n.htm", true, "<a href='n.htm' title=\"x>y\">"},
      {"<a title=\"href=x\" href=\"a.htm\">", "n.htm", true, "<a title=\"href=x\" href=\"n.htm\">"},
      // A value that runs into the end of the text.
      {"<a name=n", "x", false, "<a name=n"},
      {"<a href=x", "y", false, "<a href=x"},
      {"<a href= a.htm", "y", false, "<a href= a.htm"},
      {"", "y", false, ""},
  };
  for (const Case& c : cases) {
    CKelCharBuffer tag;
    tag.Assign(W(c.tag));
    EXPECT_EQ(SetHrefValue(tag, W(c.value)), c.ok) << c.tag;
    EXPECT_EQ(U(tag.View()), c.result) << c.tag;
  }
}

TEST(TagOps, SetHrefValueThenGetAttributeValueReadsTheNewValue) {
  // Whatever the old form, the rewritten tag holds exactly one HREF, and
  // reading it gives the value written.
  for (const char* start : {"<a href= \"a.htm\">", "<a href = a.htm>", "<a title=\"x>y\">", "<a HREF='a' t='>'>",
                            "<a href=\"a&amp;b\">"}) {
    CKelCharBuffer tag;
    tag.Assign(W(start));
    ASSERT_TRUE(SetHrefValue(tag, u"../0a1b/#p\"'<>")) << start;
    EXPECT_EQ(GetAttributeValue(tag.Data(), u"HREF"), u"../0a1b/#p\"'<>") << U(tag.View());
    WString rest(tag.View().substr(static_cast<size_t>(FindAttribute(tag.Data(), u"HREF")) + 4));
    EXPECT_EQ(FindAttribute((u"<a " + rest).c_str(), u"HREF"), -1) << U(tag.View());
  }
}

TEST(TagOps, SetHrefValueGrowsTheBufferForLongValues) {
  WString value(10000, u'v');
  value[5000] = u'"';
  for (const char* start : {"<a href='x' id=1>", "<a id=1>"}) {
    CKelCharBuffer tag;
    tag.Assign(W(start));  // exactly the room the text needs
    ASSERT_TRUE(SetHrefValue(tag, value)) << start;
    WString escaped = WString(5000, u'v') + u"&quot;" + WString(4999, u'v');
    WString expected = std::string(start) == "<a id=1>" ? u"<a id=1 HREF=\"" + escaped + u"\">"
                                                         : u"<a href='" + value + u"' id=1>";
    EXPECT_EQ(WString(tag.View()), expected) << start;
    EXPECT_GE(tag.Capacity(), expected.size() + 1);
  }
}

TEST(TagOps, DecodeEntities) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"&lt;&GT;&Nbsp;&apos;&QUOT;&amp;", "<> '\"&"},
      {"&amp;lt;", "&lt;"},
      {"&amp;amp;", "&amp;"},
      {"a &amp b &copy; &#60;", "a &amp b &copy; &#60;"},
      {"&", "&"},
      {"&lt", "&lt"},
      // Entity names fold A-Z only.
      {"&nb\u017Fp;&NBSP;", "&nb\u017Fp; "},
  };
  for (const Case& c : cases) {
    WString text = W(c.in);
    DecodeEntities(text.data());
    EXPECT_EQ(U(text.c_str()), c.out) << c.in;
  }
}

TEST(TagOps, ReplaceInPlaceNoCase) {
  struct Case {
    const char* text;
    const char* pattern;
    const char* replacement;
    const char* result;
  } cases[] = {
      {"aXbxc", "x", "yy", "ayybyyc"},
      {"ababab", "AB", "xyz", "xyzxyzxyz"},
      {"aaa", "aa", "b", "ba"},
      {"%ResourceFilePath%/a.png", "%resourcefilepath%/", "", "a.png"},
      {"abc", "", "x", "abc"},
      {"abc", "zz", "x", "abc"},
  };
  for (const Case& c : cases) {
    CKelCharBuffer buffer;
    buffer.Assign(W(c.text));  // no spare room: growth must come from the operation
    ReplaceInPlaceNoCase(buffer, W(c.pattern), W(c.replacement));
    EXPECT_EQ(U(buffer.View()), c.result) << c.text << " / " << c.pattern;
  }
}

TEST(TagOps, ShiftText) {
  char16_t text[16] = u"abcdef";
  ShiftText(text + 2, 2);
  EXPECT_EQ(WString(text), u"abcdcdef");
  ShiftText(text + 4, -2);
  EXPECT_EQ(WString(text), u"abcdef");
  ShiftText(text + 6, -3);
  EXPECT_EQ(WString(text), u"abc");
}

TEST(TagOps, SkipSpaces) {
  const char16_t* text = u" \t\r\n\u3000x";
  EXPECT_EQ(*SkipSpaces(text), u'x');
  EXPECT_EQ(*SkipSpaces(u""), u'\0');
}

}  // namespace
