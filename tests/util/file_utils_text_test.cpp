// Path splitting and the text helpers: number texts, "%1"/"%2"
// formatting, replacement ignoring case, LeftText and GUID texts.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/guid.h"
#include "util/file_utils.h"

namespace {

using platform::WString;

TEST(PathSplitting, FolderNameAndExtension) {
  struct Case {
    const char16_t* path;
    const char16_t* folder;
    const char16_t* name;
    const char16_t* ext;
  };
  const Case cases[] = {
      {u"C:\\a\\b\\c.txt", u"C:\\a\\b\\", u"c.txt", u".txt"},
      {u"/a/b/c.txt", u"/a/b/", u"c.txt", u".txt"},
      {u"/a\\b/c.tar.gz", u"/a\\b/", u"c.tar.gz", u".gz"},
      {u"c", u"", u"c", u""},
      {u"/a/b/", u"/a/b/", u"", u""},
      {u"/a.d/b", u"/a.d/", u"b", u""},
      {u".htaccess", u"", u".htaccess", u".htaccess"},
      {u"name.", u"", u"name.", u"."},
      {u"D:file.htm", u"D:", u"file.htm", u".htm"},
      {u"", u"", u"", u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::WideToUtf8(c.path));
    EXPECT_EQ(ExtractFolder(c.path), c.folder);
    EXPECT_EQ(ExtractFileName(c.path), c.name);
    EXPECT_EQ(ExtractFileExt(c.path), c.ext);
  }
}

TEST(PathSplitting, PartsBeyondTheLimitAreRefused) {
  WString too_long = u"/a/" + WString(260, u'n');
  EXPECT_EQ(ExtractFolder(WString(259, u'n') + u"/f"), WString(259, u'n') + u"/");
  EXPECT_TRUE(PathWithinLimits(WString(259, u'n') + u"/" + WString(259, u'm')));
  EXPECT_FALSE(PathWithinLimits(too_long));
  EXPECT_EQ(ExtractFolder(too_long), u"");
  EXPECT_EQ(ExtractFileName(too_long), u"");
  EXPECT_EQ(ExtractFileExt(u"/a/" + WString(258, u'n') + u".xy"), u"");
  EXPECT_EQ(ExtractFileExt(u"/a/" + WString(256, u'n') + u".xy"), u".xy");
}

TEST(AppendBackslash, AddsOneSeparatorWhenNeeded) {
  struct Case {
    const char16_t* in;
    const char16_t* out;
  };
  const Case cases[] = {{u"", u""}, {u"/a", u"/a/"}, {u"/a/", u"/a/"}, {u"C:\\a\\", u"C:\\a\\"}, {u"a\\b", u"a\\b/"}};
  for (const auto& c : cases) {
    WString s = c.in;
    AppendBackslash(s);
    EXPECT_EQ(s, c.out);
  }
}

TEST(NumberTexts, DecimalAndEightHexDigits) {
  EXPECT_EQ(IntToText(0), u"0");
  EXPECT_EQ(IntToText(-42), u"-42");
  EXPECT_EQ(IntToText(INT32_MIN), u"-2147483648");
  EXPECT_EQ(IntToText(INT32_MAX), u"2147483647");
  EXPECT_EQ(HexText8(255), u"000000FF");
  EXPECT_EQ(HexText8(0), u"00000000");
  EXPECT_EQ(HexText8(0xDEADBEEF), u"DEADBEEF");
}

TEST(FormatText, PlaceholdersAreReplacedLiterally) {
  EXPECT_EQ(FormatText1(u"Failed to compress file: %1", u"/tmp/a b.htm"), u"Failed to compress file: /tmp/a b.htm");
  EXPECT_EQ(FormatText1(u"%1 and %1", u"x"), u"x and x");
  // The inserted text is not scanned again.
  EXPECT_EQ(FormatText1(u"<%1>", u"%1%1"), u"<%1%1>");
  EXPECT_EQ(FormatText1(u"%2 %3 %% %s %", u"x"), u"%2 %3 %% %s %");
  EXPECT_EQ(FormatText1(u"no placeholder", u"x"), u"no placeholder");
  EXPECT_EQ(FormatText2(u"%1 -> %2", u"a", u"b"), u"a -> b");
  // A "%2" brought in by the first argument is replaced by the second pass.
  EXPECT_EQ(FormatText2(u"%1!", u"[%2]", u"b"), u"[b]!");
  EXPECT_EQ(FormatText2(u"%2%1", u"", u""), u"");
}

TEST(ReplaceNoCase, ReplacesEveryHitOnce) {
  struct Case {
    const char16_t* pattern;
    const char16_t* text;
    const char16_t* replacement;
    const char16_t* result;
    int count;
  };
  const Case cases[] = {
      {u"qsweb://", u"QSWEB://a and qsWeb://b", u"https://", u"https://a and https://b", 2},
      {u"a", u"aAa", u"aa", u"aaaaaa", 3},  // never replaces what it inserted
      {u"", u"abc", u"x", u"abc", 0},
      {u"x", u"abc", u"y", u"abc", 0},
      {u"\u00C9t\u00E9", u"\u00E9T\u00C9!", u"e", u"e!", 1},
      {u"ab", u"abab", u"", u"", 2},
  };
  for (const auto& c : cases) {
    WString text = c.text;
    EXPECT_EQ(ReplaceNoCase(c.pattern, text, c.replacement), c.count);
    EXPECT_EQ(text, c.result);
  }
}

TEST(LeftText, AtMostNUnitsEndingAtZero) {
  EXPECT_EQ(LeftText(3, u"abcdef"), u"abc");
  EXPECT_EQ(LeftText(10, u"abc"), u"abc");
  EXPECT_EQ(LeftText(0, u"abc"), u"");
  const char16_t buf[] = {u'a', u'b', 0, u'c', u'd'};
  EXPECT_EQ(LeftText(5, platform::WStringView(buf, 5)), u"ab");
}

TEST(NewGuidText, RegistryFormAndFresh) {
  std::set<WString> seen;
  for (int i = 0; i < 50; ++i) {
    WString g = NewGuidText();
    ASSERT_EQ(g.size(), 38u);
    platform::GUID parsed;
    EXPECT_TRUE(platform::TextToGuid(g, &parsed));
    EXPECT_EQ(platform::GuidToText(parsed), g);  // upper case
    seen.insert(g);
  }
  EXPECT_EQ(seen.size(), 50u);
}

}  // namespace
