// Code-page conversions: Windows code-page numbers on ICU converters, the
// size protocol, MB_ERR_INVALID_CHARS and the last-error codes.
#include <gtest/gtest.h>

#include <string>

#include "platform/codepage.h"
#include "platform/wide.h"

using namespace platform;

namespace {

// Whole conversion through the size query, as the callers do it.
WString Decode(UINT cp, const std::string& bytes, DWORD flags = 0) {
  int n = MultiByteToWideChar(cp, flags, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  if (n <= 0) return u"<fail>";
  WString out(static_cast<size_t>(n), u'\0');
  EXPECT_EQ(MultiByteToWideChar(cp, flags, bytes.data(), static_cast<int>(bytes.size()), out.data(), n), n);
  return out;
}

std::string Encode(UINT cp, const WString& text) {
  int n = WideCharToMultiByte(cp, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return "<fail>";
  std::string out(static_cast<size_t>(n), '\0');
  EXPECT_EQ(WideCharToMultiByte(cp, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr),
            n);
  return out;
}

}  // namespace

TEST(CodePage, EveryNamedCodePageOpens) {
  for (UINT cp : {437u, 850u, 866u, 874u, 932u, 936u, 949u, 950u, 1250u, 1251u, 1252u, 1253u, 1254u, 1255u, 1256u,
                  1257u, 1258u, 10000u, 20127u, 20866u, 21866u, 28591u, 28592u, 28595u, 28597u, 28599u, 28603u,
                  28605u, 38598u, 50220u, 50225u, 51932u, 51936u, 51949u, 52936u, 54936u, 65000u, 65001u}) {
    EXPECT_TRUE(IsValidCodePage(cp)) << cp;
  }
  EXPECT_FALSE(IsValidCodePage(12345));
  EXPECT_EQ(CodePageConverterName(12345), nullptr);
}

TEST(CodePage, DecodesLegacyText) {
  struct Case {
    UINT cp;
    std::string bytes;
    WString text;
  } cases[] = {
      {936, "\xD6\xD0\xCE\xC4", u"\u4E2D\u6587"},
      {54936, "\x81\x30\x81\x30", u"\u0080"},
      {932, "\x93\xFA\x96\x7B", u"\u65E5\u672C"},
      {51932, "\xC6\xFC\xCB\xDC", u"\u65E5\u672C"},
      {949, "\xC7\xD1", u"\uD55C"},
      {950, "\xA4\xA4", u"\u4E2D"},
      {1251, "\xCF\xF0\xE8", u"\u041F\u0440\u0438"},
      {1252, "\x80\xE9", u"\u20AC\u00E9"},
      {28591, "\x80\xE9", u"\u0080\u00E9"},
      {20866, "\xF0", u"\u041F"},
      {65001, "\xE4\xB8\xAD", u"\u4E2D"},
      {50220, "\x1B$BF|\x1B(B", u"\u65E5"},
  };
  for (const Case& c : cases) EXPECT_EQ(Decode(c.cp, c.bytes), c.text) << c.cp;
}

// Bytes below 0x80 are ASCII in every code page Windows uses as an ANSI or
// OEM page, control codes included; ICU's IBM-derived tables swap 0x1A,
// 0x1C and 0x7F, and a URL holding one of them read differently depending
// on whether it went through such a page.
TEST(CodePage, AsciiControlCodesStayAsciiBothWays) {
  for (UINT cp : {932u, 850u, 437u, 1252u, 936u}) {
    SCOPED_TRACE(cp);
    const char bytes[] = "\x1A\x1C\x7F a";
    char16_t wide[8] = {};
    ASSERT_EQ(MultiByteToWideChar(cp, 0, bytes, 5, wide, 8), 5);
    EXPECT_EQ(WString(wide, 5), (WString{0x1A, 0x1C, 0x7F, u' ', u'a'}));
    char back[8] = {};
    ASSERT_EQ(WideCharToMultiByte(cp, 0, wide, 5, back, 8, nullptr, nullptr), 5);
    EXPECT_EQ(std::string(back, 5), std::string(bytes, 5));
  }
}

TEST(CodePage, SizeQueryAndTerminator) {
  // -1: the terminator is converted and counted.
  EXPECT_EQ(MultiByteToWideChar(65001, 0, "ab", -1, nullptr, 0), 3);
  char16_t buf[8] = {u'x', u'x', u'x', u'x'};
  EXPECT_EQ(MultiByteToWideChar(65001, 0, "ab", -1, buf, 8), 3);
  EXPECT_EQ(WString(buf), u"ab");
  EXPECT_EQ(WideCharToMultiByte(936, 0, u"\u4E2D", -1, nullptr, 0, nullptr, nullptr), 3);
  // A buffer one short.
  EXPECT_EQ(MultiByteToWideChar(65001, 0, "abc", 3, buf, 2), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  char out[2];
  EXPECT_EQ(WideCharToMultiByte(65001, 0, u"\u4E2D", 1, out, 2, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

TEST(CodePage, InvalidBytesFailOnlyWithTheErrorFlag) {
  struct Case {
    UINT cp;
    std::string bytes;
  } cases[] = {
      {65001, "\xE4\xB8"},          // truncated sequence
      {65001, "a\xC3"},             // truncated at the end
      {65001, "\xC0\xAF"},          // overlong
      {65001, "\xED\xA0\x80"},      // encoded surrogate
      {65001, "\xFF"},              // never valid
      {936, "\xD6"},                // lead byte without trail
      {932, "\x93"},                // lead byte without trail
      {1253, "\xD2"},               // unassigned in the table
      {51932, "\xC6"},              // truncated
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(c.cp, MB_ERR_INVALID_CHARS, c.bytes.data(), static_cast<int>(c.bytes.size()),
                                  nullptr, 0),
              0)
        << c.cp;
    EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION) << c.cp;
    WString lenient = Decode(c.cp, c.bytes);
    EXPECT_NE(lenient, u"<fail>") << c.cp;
    EXPECT_NE(lenient.find_first_of(u"\uFFFD\u001A"), WString::npos) << c.cp;
  }
  // Every byte has a character in 1252, as on Windows.
  std::string all;
  for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
  EXPECT_EQ(MultiByteToWideChar(1252, MB_ERR_INVALID_CHARS, all.data(), 255, nullptr, 0), 255);
}

TEST(CodePage, ArgumentErrors) {
  struct Case {
    UINT cp;
    DWORD flags;
    const char* src;
    int len;
    DWORD error;
  } cases[] = {
      {65001, 0, "", 0, ERROR_INVALID_PARAMETER},  // empty input
      {65001, 0, nullptr, 3, ERROR_INVALID_PARAMETER},
      {12345, 0, "a", 1, ERROR_INVALID_PARAMETER},  // unknown code page
      {1200, 0, "a\0", 2, ERROR_INVALID_PARAMETER},  // UTF-16 is no multibyte code page
      {65001, 0x1, "a", 1, ERROR_INVALID_FLAGS},
      {50220, MB_ERR_INVALID_CHARS, "a", 1, ERROR_INVALID_FLAGS},
      {65000, MB_ERR_INVALID_CHARS, "a", 1, ERROR_INVALID_FLAGS},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(c.cp, c.flags, c.src, c.len, nullptr, 0), 0) << c.cp;
    EXPECT_EQ(GetLastError(), c.error) << c.cp;
  }
  char dflt = '#';
  EXPECT_EQ(WideCharToMultiByte(1252, 0, u"a", 1, nullptr, 0, &dflt, nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(CodePage, EncodingUsesBestFitThenQuestionMark) {
  struct Case {
    UINT cp;
    WString text;
    std::string bytes;
  } cases[] = {
      {936, u"\u4E2D\u6587", "\xD6\xD0\xCE\xC4"},
      {1252, u"\u20AC\u00E9", "\x80\xE9"},
      {1252, u"\u4E2D", "?"},            // no such character
      {1251, u"\u00E9", "?"},
      {65001, u"\u4E2D\U0001F600", "\xE4\xB8\xAD\xF0\x9F\x98\x80"},
      {65001, WString(1, char16_t(0xD800)), "\xEF\xBF\xBD"},  // lone surrogate
      {51932, u"\u65E5\u672C", "\xC6\xFC\xCB\xDC"},
  };
  for (const Case& c : cases) EXPECT_EQ(Encode(c.cp, c.text), c.bytes) << c.cp;
}

TEST(CodePage, LeadBytesOfDoubleByteCodePages) {
  EXPECT_TRUE(IsDBCSLeadByteEx(936, 0xD6));
  EXPECT_FALSE(IsDBCSLeadByteEx(936, 'a'));
  EXPECT_TRUE(IsDBCSLeadByteEx(932, 0x93));
  EXPECT_FALSE(IsDBCSLeadByteEx(932, 0xA1));  // half-width katakana are single bytes
  EXPECT_FALSE(IsDBCSLeadByteEx(1252, 0xD6));
  EXPECT_FALSE(IsDBCSLeadByteEx(65001, 0xE4));
  EXPECT_TRUE(IsSingleByteCodePage(1252));
  EXPECT_FALSE(IsSingleByteCodePage(936));
}

TEST(CodePage, EucJpFunctionsRoundTrip) {
  const WString text = u"\u65E5\u672C\u8A9E\u306E\u30C6\u30AD\u30B9\u30C8 abc";
  DWORD mode = 0;
  int src_len = static_cast<int>(text.size());
  int need = 0;
  ASSERT_EQ(ConvertINetUnicodeToMultiByte(&mode, 51932, text.data(), &src_len, nullptr, &need), S_OK);
  std::string bytes(static_cast<size_t>(need), '\0');
  int got = need;
  ASSERT_EQ(ConvertINetUnicodeToMultiByte(&mode, 51932, text.data(), &src_len, bytes.data(), &got), S_OK);
  EXPECT_EQ(got, need);
  EXPECT_EQ(bytes.substr(0, 4), "\xC6\xFC\xCB\xDC");

  WString back(bytes.size() + 1, u'\0');
  int back_len = static_cast<int>(back.size());
  ASSERT_EQ(ConvertINetMultiByteToUnicode(&mode, 51932, bytes.c_str(), nullptr, back.data(), &back_len), S_OK);
  back.resize(static_cast<size_t>(back_len));
  EXPECT_EQ(back, text);
  EXPECT_EQ(ConvertINetMultiByteToUnicode(&mode, 932, "a", nullptr, back.data(), &back_len), E_FAIL);
}
