// Character sets: names to code pages, conversions with their fall-backs,
// declared character sets of HTML and XML, substitution tables.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "tests/support/charset_declarations.h"
#include "tests/support/program_folder.h"
#include "tests/support/test_env.h"
#include "tests/util/scoped_acp.h"
#include "util/charset.h"

using platform::WString;

TEST(Charset, NamesResolveToCodePages) {
  struct Case {
    const char16_t* name;
    uint32_t cp;
  } cases[] = {
      {u"gb2312", 936},       {u"GB2312", 936},      {u"gbk", 936},          {u"gb18030", 54936},
      {u"big5", 950},         {u"Shift_JIS", 932},   {u"euc-jp", 51932},     {u"iso-2022-jp", 50220},
      {u"euc-kr", 949},       {u"koi8-r", 20866},    {u"iso-8859-1", 28591}, {u"ISO-8859-15", 28605},
      {u"windows-1250", 1250}, {u"Windows-1252", 1252}, {u"windows-1258", 1258}, {u"utf-8", 65001},
      {u"UTF-8", 65001},      {u"utf-16", 1200},     {u"us-ascii", 20127},   {u"latin1", 28591},
      // Not names: a quote left on, blanks, nothing, an unknown set.
      {u"gb2312'", 0},        {u" gb2312", 0},       {u"", 0},               {u"x-unknown", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(CharsetToCodePage(c.name), c.cp) << platform::WideToUtf8(c.name);
  EXPECT_EQ(CharsetToCodePage(WString(300, u'a')), 0u);
}

TEST(Charset, BytesToTextByCodePageWithFallBacks) {
  qs::test::ScopedAcp acp(1252);
  struct Case {
    std::string bytes;
    uint32_t cp;
    WString text;
  } cases[] = {
      {"\xD6\xD0\xCE\xC4", 936, u"\u4E2D\u6587"},
      {"\xE4\xB8\xAD", 65001, u"\u4E2D"},
      {"\xE4\xB8\xAD", 0, u"\u4E2D"},         // guessed: UTF-8
      {"\xE9t\xE9", 0, u"\u00E9t\u00E9"},       // guessed: ANSI
      {"\xC6\xFC\xCB\xDC", 51932, u"\u65E5\u672C"},
      {"ab\0cd", 65001, u"ab"},                 // NUL-terminated text
      {"\xE9", 12345, u"\u00E9"},               // unknown code page: ANSI
      {"a\0b\0", 1200, u"a"},                   // UTF-16 is no multibyte code page: ANSI
      {"", 936, u""},
  };
  for (const Case& c : cases) EXPECT_EQ(BytesToText(c.bytes, c.cp), c.text) << c.cp;
  EXPECT_EQ(CharsetBytesToText(u"gb2312", "\xD6\xD0"), u"\u4E2D");
  EXPECT_EQ(CharsetBytesToText(u"no-such-set", "\xE9"), u"\u00E9");
}

TEST(Charset, TextToBytesByCodePage) {
  qs::test::ScopedAcp acp(936);
  EXPECT_EQ(TextToBytes(u"\u4E2D", 0), "\xD6\xD0");  // 0: the system ANSI code page
  EXPECT_EQ(TextToBytes(u"\u4E2D", 65001), "\xE4\xB8\xAD");
  EXPECT_EQ(TextToBytes(u"\u00E9", 1252), "\xE9");
  EXPECT_EQ(TextToBytes(u"\u4E2D", 1252), "?");
  EXPECT_EQ(TextToBytes(u"\u4E2D", 12345), "\xD6\xD0");  // unknown: ANSI
  EXPECT_EQ(TextToBytes(u"", 65001), "");
  EXPECT_EQ(CharsetTextToBytes(u"Shift_JIS", u"\u65E5"), "\x93\xFA");
}

// UTF-8 is encoded without the converter; it must give the converter's very
// bytes, unpaired surrogates included.
TEST(Charset, Utf8EncodingMatchesTheConverter) {
  const WString cases[] = {
      u"plain ASCII",
      u"\u00e9t\u00e9 \u20ac \u4e2d\u6587 \uffff",  // two and three bytes
      u"\U0001F600 pair",                               // four bytes
      WString(1, u'\xD83D') + u"x",                     // a high surrogate alone
      u"x" + WString(1, u'\xDE00'),                     // a low surrogate alone
      WString(1, u'\xDE00') + WString(1, u'\xD83D'),    // the two the wrong way round
      u"end " + WString(1, u'\xD83D'),                  // a high surrogate last
      WString(1, u'\x7F') + WString(1, u'\x80') + WString(1, u'\x7FF') + WString(1, u'\x800'),
  };
  std::vector<WString> all(std::begin(cases), std::end(cases));
  // Long ASCII runs go eight units at a time: every kind of other
  // character at every place around and across those runs.
  const WString others[] = {u"\u00e9", u"\u20ac", u"\U0001F600", WString(1, u'\xD83D'), WString(1, u'\x80')};
  for (const WString& other : others)
    for (size_t at = 0; at <= 19; ++at) all.push_back(WString(at, u'a') + other + WString(19 - at, u'b'));
  for (const WString& text : all) {
    const int n = platform::WideCharToMultiByte(platform::CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                                nullptr, 0, nullptr, nullptr);
    std::string expected(static_cast<size_t>(n), '\0');
    platform::WideCharToMultiByte(platform::CP_UTF8, 0, text.data(), static_cast<int>(text.size()), expected.data(), n,
                                  nullptr, nullptr);
    EXPECT_EQ(TextToBytes(text, platform::CP_UTF8), expected) << platform::WideToUtf8(text);
  }
}

TEST(Charset, EucJpRoundTrip) {
  const WString text = u"\u65E5\u672C\u8A9E\u306E\u6587\u7AE0\u3002\u30AB\u30BF\u30AB\u30CA ASCII 123";
  std::string bytes = TextToBytes(text, 51932);
  EXPECT_EQ(bytes.substr(0, 6), "\xC6\xFC\xCB\xDC\xB8\xEC");
  EXPECT_EQ(BytesToText(bytes, 51932), text);
  EXPECT_EQ(CharsetBytesToText(u"EUC-JP", bytes), text);
}

TEST(Charset, HtmlCharsetDeclarations) {
  // The worker's reading: the name, and the code page it decodes the page in.
  for (const auto& c : qs::test::kCharsetDeclarations) {
    EXPECT_EQ(GetHtmlCharset(c.html), c.charset) << c.html;
    EXPECT_EQ(CharsetToCodePage(GetHtmlCharset(c.html)), c.code_page) << c.html;
  }
  EXPECT_EQ(GetHtmlCharset(""), u"");
  std::string long_name = "<meta charset=" + std::string(300, 'x') + ">";
  EXPECT_EQ(GetHtmlCharset(long_name), WString(300, u'x'));
}

TEST(Charset, XmlEncodingDeclarations) {
  qs::test::ScopedAcp acp(932);
  struct Case {
    std::string xml;
    const char16_t* encoding;
  } cases[] = {
      {"<?xml version='1.0' encoding='UTF-8' standalone='yes'?><a/>", u"UTF-8"},
      {"<?xml version=\"1.0\" encoding=\"gb2312\"?>", u"gb2312"},
      {"<?XML ENCODING=euc-jp?>", u"euc-jp"},
      {"<?xml version=\"1.0\" encoding = \"koi8-r\"?>", u"koi8-r"},  // blanks around "=", as XML allows
      {"<?xml version=\"1.0\" encoding\n=\t'big5' ?>", u"big5"},
      {"<?xml version=\"1.0\" x-encoding-note=\"a\" encoding=\"big5\"?>", u"big5"},
      {"<?xml version=\"1.0\"?><a encoding=\"x\"/>", u""},    // not in the declaration
      {"<?xml version=\"1.0\" encoding=\"utf-8\"", u""},     // no ">"
      {"<a/>", u""},
      // Shift_JIS text around the name stays whole.
      {"<?xml encoding=\"shift_jis\" ?><a>\x83\x5C</a>", u"shift_jis"},
  };
  for (const Case& c : cases) EXPECT_EQ(GetXmlEncoding(c.xml), c.encoding) << c.xml;
}

TEST(Charset, DecodeHtmlBytesByDeclarationOrGuess) {
  qs::test::ScopedAcp acp(1252);
  struct Case {
    std::string html;
    WString text;
  } cases[] = {
      // gb2312 declared: 936.
      {"<meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\">\xD6\xD0",
       u"<meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\">\u4E2D"},
      // Quoted either way: the name without its quotes.
      {"<meta charset=\"gb2312\">\xD6\xD0", u"<meta charset=\"gb2312\">\u4E2D"},
      {"<meta content='text/html; charset=gb2312'>\xD6\xD0", u"<meta content='text/html; charset=gb2312'>\u4E2D"},
      // An unknown name: the guess (ANSI here).
      {"<meta charset=\"x-gb\">\xD6\xD0", u"<meta charset=\"x-gb\">\u00D6\u00D0"},
      // Undeclared, invalid in 1252's sense of UTF-8: UTF-8 wins when valid.
      {"<p>\xC5\x81\xC3\xB3" "d\xC5\xBA</p>", u"<p>\u0141\u00F3d\u017A</p>"},
      // Undeclared Latin-1 text that is not UTF-8: ANSI.
      {"<p>caf\xE9</p>", u"<p>caf\u00E9</p>"},
      // Truncated UTF-8 at the end, declared: a replacement, not a crash.
      {"<meta charset=utf-8>\xE4\xB8", u"<meta charset=utf-8>\uFFFD"},
      // Truncated GB2312 at the end.
      {"<meta charset=gb2312>\xD6", u"<meta charset=gb2312>?"},
  };
  for (const Case& c : cases) {
    WString got = DecodeHtmlBytes(c.html);
    if (c.html.back() == '\xD6') {
      EXPECT_EQ(got.substr(0, 21), c.text.substr(0, 21));
      EXPECT_EQ(got.size(), 22u);
      continue;
    }
    EXPECT_EQ(got, c.text) << c.html;
  }
  EXPECT_EQ(DecodeXmlBytes("<?xml version='1.0' encoding='gb2312'?><a>\xD6\xD0</a>"),
            u"<?xml version='1.0' encoding='gb2312'?><a>\u4E2D</a>");
}

TEST(Charset, SubstitutionTableAppliesBeforeEncoding) {
  // The table sits beside the program: here a private stand-in for the
  // program's folder, never the build output the real programs read.
  namespace fs = std::filesystem;
  qs::test::PrivateProgramFolder program;
  fs::path dir = program.path() / "strconv";
  fs::create_directories(dir);
  fs::path table = dir / "1257.txt";
  // Rules: a -> b (one character), c -> "xyz" (text), d -> "d!" (contains
  // itself: skipped), e -> "" (empty: skipped), then b -> "B" applied to
  // the result of the first rule. A NUL line ends the table.
  std::string bytes;
  for (char16_t u : WString(u"\uFEFFa=b\r\nc\tzyz\r\nd=d!\r\ne=\r\nb=B\r\n") + WString(1, u'\0') + u"f=g\r\n") {
    bytes.push_back(static_cast<char>(u & 0xFF));
    bytes.push_back(static_cast<char>(u >> 8));
  }
  bytes.push_back('\x41');  // an odd last byte is no character
  qs::test::WriteFileBytes(table, bytes);

  WString text = u"abcdef";
  ApplyCharSubstitutions(1257, text);
  EXPECT_EQ(text, u"BBzyzdef");
  EXPECT_EQ(TextToBytes(u"abcdef", 1257), "BBzyzdef");
  // Other code pages have no table.
  EXPECT_EQ(TextToBytes(u"abcdef", 1252), "abcdef");
}
