// URL utilities: normalised addresses and local paths, fragments, and the
// guess between the ANSI code page and UTF-8.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/util/scoped_acp.h"
#include "util/url.h"

using platform::WString;

TEST(KelUrl, NormalisedText) {
  qs::test::ScopedAcp acp(1252);
  struct Case {
    std::optional<WString> in;
    WString text;
  } cases[] = {
      {std::nullopt, u""},
      {u"", u""},
      // Not a file URL or drive path: canonical and unescaped, slashes,
      // query and fragment included.
      {u"HTTP://WWW.Example.com/a/../b%20c.htm?q=1#top", u"http://www.example.com/b c.htm?q=1#top"},
      {u"http://a.com/x.htm", u"http://a.com/x.htm"},
      // Escapes for UTF-8 bytes: UTF-8; escapes valid in 1252 alone: 1252.
      {u"http://a.com/%E4%B8%AD.htm", u"http://a.com/\u4E2D.htm"},
      {u"http://a.com/caf%E9.htm", u"http://a.com/caf\u00E9.htm"},
      // Without escapes every wide character stays, whatever the ANSI code page.
      {u"http://a.com/\u4E2D\u6587.htm", u"http://a.com/\u4E2D\u6587.htm"},
      // Drive paths and file URLs become local paths.
      {u"C:\\Books\\a\\..\\x.htm?y=1#top", u"C:/Books/x.htm"},
      {u"file:///C:/Books/x.htm#top", u"C:/Books/x.htm"},
      {u"file:///home/u/My%20Book/x.htm", u"/home/u/My Book/x.htm"},
      {u"file:///home/u/%E4%B8%AD.htm", u"/home/u/\u4E2D.htm"},
      // Relative references keep their form.
      {u"../b/./c.htm#f", u"../b/c.htm#f"},
  };
  for (const Case& c : cases) {
    CKelURL url = c.in ? CKelURL(*c.in) : CKelURL();
    EXPECT_EQ(url.Text(), c.text) << (c.in ? platform::WideToUtf8(*c.in) : "<absent>");
  }
}

TEST(KelUrl, EscapesInAGbkSystem) {
  qs::test::ScopedAcp acp(936);
  // GBK bytes valid in the ANSI code page: GBK. UTF-8 bytes that are not
  // valid GBK: UTF-8.
  EXPECT_EQ(CKelURL(u"http://a.com/%D6%D0%CE%C4.htm").Text(), u"http://a.com/\u4E2D\u6587.htm");
  EXPECT_EQ(CKelURL(u"http://a.com/%E4%B8%AD.htm").Text(), u"http://a.com/\u4E2D.htm");
}

TEST(KelUrl, EscapesBesideDoubleByteCharactersEndingInBackslashByte) {
  // U+8868 and U+30BD are 95 5C and 83 5C in Shift_JIS: the second byte is
  // the backslash's, yet it is part of the character, not a separator.
  qs::test::ScopedAcp acp(932);
  struct Case {
    WString in;
    WString text;
  } cases[] = {
      {u"http://a.com/\u8868/a%20b.htm", u"http://a.com/\u8868/a b.htm"},
      {u"http://a.com/\u30BD\\x%20y.htm", u"http://a.com/\u30BD/x y.htm"},
      {u"C:\\\u8868\\a%20b.htm", u"C:/\u8868/a b.htm"},
      {u"file:///C:/\u8868/a%20b.htm", u"C:/\u8868/a b.htm"},
  };
  for (const Case& c : cases) EXPECT_EQ(CKelURL(c.in).Text(), c.text) << platform::WideToUtf8(c.in);
}

TEST(KelUrl, EscapedAddressesKeepCharactersTheAnsiCodePageLacks) {
  // With "%" in the address the text goes through its 8-bit form; a
  // character the ANSI code page lacks must come back, not turn into "?"
  // (which would start a query) or a look-alike.
  struct Case {
    uint32_t acp;
    WString in;
    WString text;
  } cases[] = {
      {1252, u"http://a.com/\u4E2D\u6587%20x.htm", u"http://a.com/\u4E2D\u6587 x.htm"},
      {1252, u"http://a.com/\u65E5\u672C%20x.htm", u"http://a.com/\u65E5\u672C x.htm"},
      {1252, u"http://a.com/\u4E2D\u6587%20x.htm?q=\u65E5#top", u"http://a.com/\u4E2D\u6587 x.htm?q=\u65E5#top"},
      {1252, u"file:///home/u/\u4E2D\u6587/a%20b.htm", u"/home/u/\u4E2D\u6587/a b.htm"},
      {1252, u"C:\\\u4E2D\u6587\\a%20b.htm", u"C:/\u4E2D\u6587/a b.htm"},
      // A best-fit look-alike ("A" for U+0100) is no more the character
      // than "?" is.
      {1252, u"http://a.com/\u0100%20x.htm", u"http://a.com/\u0100 x.htm"},
      {1252, u"http://a.com/\U0001F600%20x.htm", u"http://a.com/\U0001F600 x.htm"},
      // Characters the code page holds keep their form beside them.
      {1252, u"http://a.com/caf\u00E9/\u4E2D%20x.htm", u"http://a.com/caf\u00E9/\u4E2D x.htm"},
      // On a double-byte system too, also where the UTF-8 bytes would pass
      // for that code page's characters.
      {936, u"http://a.com/\uD55C\uAD6D%20x.htm", u"http://a.com/\uD55C\uAD6D x.htm"},
      {936, u"http://a.com/\u4E2D\u6587%20x.htm", u"http://a.com/\u4E2D\u6587 x.htm"},
      {932, u"file:///C:/\uD55C/\u8868%20x.htm", u"C:/\uD55C/\u8868 x.htm"},
  };
  for (const Case& c : cases) {
    qs::test::ScopedAcp acp(c.acp);
    EXPECT_EQ(CKelURL(c.in).Text(), c.text) << c.acp << " " << platform::WideToUtf8(c.in);
  }
}

TEST(KelUrl, DifferentEscapedAddressesStayDifferent) {
  qs::test::ScopedAcp acp(1252);
  const WString pairs[][2] = {
      {u"http://a.com/\u4E2D\u6587%20x.htm", u"http://a.com/\u65E5\u672C%20x.htm"},
      {u"file:///home/u/\u4E2D\u6587/a%20b.htm", u"file:///home/u/\u65E5\u672C/a%20b.htm"},
      {u"http://a.com/\u4E2D%20x.htm", u"http://a.com/?%20x.htm"},
      {u"http://a.com/\u0100%20x.htm", u"http://a.com/A%20x.htm"},
      // Mixed with escapes of 1252 bytes the whole is no UTF-8 and reads as
      // 1252, yet the addresses stay apart.
      {u"http://a.com/\u4E2D\u6587/caf%E9.htm", u"http://a.com/\u65E5\u672C/caf%E9.htm"},
      {u"http://a.com/\xD800%20", u"http://a.com/\xDBFF%20"},
  };
  for (const auto& pair : pairs) {
    WString a = CKelURL(pair[0]).Text(), b = CKelURL(pair[1]).Text();
    EXPECT_NE(a, b) << platform::WideToUtf8(pair[0]);
    EXPECT_EQ(a.find(u'?'), WString::npos) << platform::WideToUtf8(a);
    EXPECT_FALSE(a.empty());
  }
}

TEST(KelUrl, ASegmentThatCanonicalisationDropsDecidesNothing) {
  // A character 1252 lacks in a segment that "../" removes must not change
  // how the rest is read: the same page by its canonical address gives the
  // same text, with the 1252 escape and the held character both kept.
  qs::test::ScopedAcp acp(1252);
  const WString expected = u"http://a.com/caf\u00E9/\u00E1.htm";
  EXPECT_EQ(CKelURL(u"http://a.com/caf%E9/\u00E1.htm").Text(), expected);
  EXPECT_EQ(CKelURL(u"http://a.com/\u4E2D/../caf%E9/\u00E1.htm").Text(), expected);
  EXPECT_EQ(CKelURL(u"http://a.com/x/\uFFFD/../../caf%E9/\u00E1.htm").Text(), expected);
}

TEST(KelUrl, EscapesForMissingCharactersDoNotCountAgainstTheLengthLimit) {
  // 1,500 characters that 1252 lacks fit as they did as "?" each; their
  // nine-byte escapes must not push the address over the limit.
  qs::test::ScopedAcp acp(1252);
  WString in = u"http://a.com/" + WString(1500, u'\u4E2D') + u"%20x.htm";
  EXPECT_EQ(CKelURL(in).Text(), u"http://a.com/" + WString(1500, u'\u4E2D') + u" x.htm");
}

TEST(KelUrl, ToLocalPath) {
  struct Case {
    WString in;
    WString path;
  } cases[] = {
      {u"C:/Books/x.htm?y=1#top", u"C:/Books/x.htm"},
      {u"http://a.com/x.htm", u""},
      {u"x.htm", u""},
  };
  for (const Case& c : cases) EXPECT_EQ(CKelURL(c.in).ToLocalPath(), c.path) << platform::WideToUtf8(c.in);
  // The local path of a local path is itself.
  CKelURL local(u"file:///C:/a.htm");
  EXPECT_EQ(local.ToLocalPath(), u"C:/a.htm");
}

TEST(KelUrl, OverlongAddressesComeOutEmpty) {
  WString longer = u"http://a.com/" + WString(5000, u'x');
  EXPECT_EQ(CKelURL(longer).Text(), u"");
  EXPECT_EQ(CKelURL(longer + u"%41").Text(), u"");
  WString fits = u"http://a.com/" + WString(4000, u'x');
  EXPECT_EQ(CKelURL(fits).Text(), fits);
}

TEST(Fragment, SplitsAtTheFirstHash) {
  EXPECT_EQ(StripFragment(u"a#b#c"), u"a");
  EXPECT_EQ(GetFragment(u"a#b#c"), u"b#c");
  EXPECT_EQ(StripFragment(u"abc"), u"abc");
  EXPECT_EQ(GetFragment(u"abc"), u"");
  EXPECT_EQ(StripFragment(u"#x"), u"");
  EXPECT_EQ(GetFragment(u"a#"), u"");
}

TEST(GuessCodePage, AnsiOrUtf8) {
  struct Case {
    uint32_t acp;
    std::string bytes;
    uint32_t cp;
  } cases[] = {
      {1252, "plain ascii", 1252},
      {1252, "", 1252},
      {1252, "\xE4\xB8\xAD", 65001},       // UTF-8 on a Western system
      {1252, "caf\xE9", 1252},             // Latin-1 byte, not UTF-8
      {1252, "\xC3\xA9t\xC3\xA9", 65001},
      {1252, "\xE4\xB8", 1252},            // truncated UTF-8: not UTF-8
      {936, "\xD6\xD0\xCE\xC4", 936},      // valid GBK
      {936, "\xE4\xB8\xAD", 65001},        // invalid GBK (lead byte at the end), UTF-8
      {936, "", 936},
      {936, "abc", 936},
      {1251, "\xCF\xF0\xE8", 1251},
      {1252, std::string("\xE9\0\xE4\xB8\xAD", 5), 1252},  // the text ends at the NUL
  };
  for (const Case& c : cases) {
    qs::test::ScopedAcp acp(c.acp);
    EXPECT_EQ(GuessTextCodePage(c.bytes), c.cp) << c.acp << " " << c.bytes;
  }
}
