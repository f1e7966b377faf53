// Wide text: conversions, case folding, white space and wcstol rules.
#include <gtest/gtest.h>

#include <climits>

#include "platform/wide.h"

using namespace platform;

TEST(Wide, Utf8RoundTripKeepsSupplementaryCharacters) {
  std::string s = "a\xC3\xBC\xE4\xB8\xAD\xF0\x9F\x98\x80";
  WString w = Utf8ToWide(s);
  EXPECT_EQ(w, u"a\u00FC\u4E2D\U0001F600");
  EXPECT_EQ(WideToUtf8(w), s);
  EXPECT_EQ(Utf8ToWide("\xC3"), u"\uFFFD");
  EXPECT_EQ(WideToUtf8(WString(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

TEST(Wide, CaseInsensitiveComparisonFoldsBeyondAscii) {
  EXPECT_TRUE(EqualsNoCase(u"BookGUID=", u"bookguid="));
  EXPECT_TRUE(EqualsNoCase(u"\u00C4RGER", u"\u00E4rger"));
  EXPECT_FALSE(EqualsNoCase(u"abc", u"abcd"));
  EXPECT_LT(CompareNoCase(u"abc", u"ABD"), 0);
  EXPECT_EQ(FindNoCase(u"xxHeLLo", u"hello"), 2u);
  EXPECT_EQ(FindNoCase(u"abc", u"zz"), WStringView::npos);
  EXPECT_TRUE(StartsWithNoCase(u"HWND=12", u"hwnd="));
}

TEST(Wide, TrimRemovesWideWhiteSpaceBothEnds) {
  EXPECT_EQ(TrimWhiteSpace(u" \t\r\n\v\f x y \u3000"), u"x y");
  EXPECT_EQ(TrimWhiteSpace(u"   "), u"");
}

TEST(Wide, WcstolRules) {
  struct Case {
    const char16_t* text;
    int64_t i64;
    int32_t i32;
  } cases[] = {
      {u"  42abc", 42, 42},
      {u"-17", -17, -17},
      {u"+8", 8, 8},
      {u"abc", 0, 0},
      {u"", 0, 0},
      {u"--1", 0, 0},
      {u"\t 123 456", 123, 123},
      {u"99999999999", 99999999999LL, INT32_MAX},
      {u"-99999999999", -99999999999LL, INT32_MIN},
      {u"99999999999999999999", INT64_MAX, INT32_MAX},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WcsToI64(c.text), c.i64) << WideToUtf8(c.text);
    EXPECT_EQ(WcsToL(c.text), c.i32) << WideToUtf8(c.text);
  }
}
