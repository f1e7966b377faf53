// Which bytes the URL segment escaping changes, and its buffer protocol.
#include <gtest/gtest.h>

#include <string>

#include "platform/url_escape.h"

using namespace platform;

TEST(UrlEscape, PrintableAsciiTable) {
  // Every printable ASCII byte is either in the escaped list or in the kept
  // list (letters and digits are always kept).
  const std::string escaped = " <>\"{}|\\^[]`&/?#";
  const std::string kept = "!$%'()*+,-.:;=@_~";
  for (int b = 0x20; b < 0x7F; ++b) {
    char c = static_cast<char>(b);
    bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    bool in_escaped = escaped.find(c) != std::string::npos;
    bool in_kept = kept.find(c) != std::string::npos;
    ASSERT_TRUE(alnum || in_escaped || in_kept) << "byte " << b << " is in neither list";
    EXPECT_EQ(UrlEscapeEscapesByte(static_cast<uint8_t>(b), URL_ESCAPE_SEGMENT_ONLY), in_escaped) << "byte " << b;
  }
}

TEST(UrlEscape, ControlAndHighBytesAreEscapedPercentOnlyOnRequest) {
  for (int b = 1; b <= 0x1F; ++b) EXPECT_TRUE(UrlEscapeEscapesByte(static_cast<uint8_t>(b), URL_ESCAPE_SEGMENT_ONLY)) << b;
  for (int b = 0x7F; b <= 0xFF; ++b) EXPECT_TRUE(UrlEscapeEscapesByte(static_cast<uint8_t>(b), URL_ESCAPE_SEGMENT_ONLY)) << b;
  EXPECT_FALSE(UrlEscapeEscapesByte('%', URL_ESCAPE_SEGMENT_ONLY));
  EXPECT_TRUE(UrlEscapeEscapesByte('%', URL_ESCAPE_SEGMENT_ONLY | URL_ESCAPE_PERCENT));
}

TEST(UrlEscape, WholeStrings) {
  struct Case {
    const char* in;
    uint32_t flags;
    const char* out;
  } cases[] = {
      {"", URL_ESCAPE_SEGMENT_ONLY, ""},
      {"plain-Text_1.2~", URL_ESCAPE_SEGMENT_ONLY, "plain-Text_1.2~"},
      {"a b/c?d#e", URL_ESCAPE_SEGMENT_ONLY, "a%20b%2Fc%3Fd%23e"},
      {"a&b=c+d%41", URL_ESCAPE_SEGMENT_ONLY, "a%26b=c+d%41"},
      {"a&b=c+d%41", URL_ESCAPE_SEGMENT_ONLY | URL_ESCAPE_PERCENT, "a%26b=c+d%2541"},
      {"\xC3\xBC\t\x7F", URL_ESCAPE_SEGMENT_ONLY, "%C3%BC%09%7F"},
  };
  for (const Case& c : cases) {
    char buf[64];
    uint32_t cch = sizeof buf;
    ASSERT_EQ(UrlEscapeA(c.in, buf, &cch, c.flags), S_OK) << c.in;
    EXPECT_EQ(std::string(buf), c.out);
    EXPECT_EQ(cch, std::string(c.out).size());
    EXPECT_EQ(UrlEscapeSegment(c.in, c.flags), c.out);
  }
}

TEST(UrlEscape, BufferProtocol) {
  // "a b" needs 5 bytes plus the terminator.
  char buf[6];
  uint32_t cch = 5;
  EXPECT_EQ(UrlEscapeA("a b", buf, &cch, URL_ESCAPE_SEGMENT_ONLY), E_POINTER);
  EXPECT_EQ(cch, 6u);
  cch = 6;
  ASSERT_EQ(UrlEscapeA("a b", buf, &cch, URL_ESCAPE_SEGMENT_ONLY), S_OK);
  EXPECT_EQ(cch, 5u);
  EXPECT_STREQ(buf, "a%20b");

  cch = 6;
  EXPECT_EQ(UrlEscapeA(nullptr, buf, &cch, URL_ESCAPE_SEGMENT_ONLY), E_INVALIDARG);
  EXPECT_EQ(UrlEscapeA("a", buf, &cch, 0), E_INVALIDARG);
  EXPECT_EQ(UrlEscapeA("a", buf, &cch, URL_ESCAPE_SEGMENT_ONLY | 0x04000000), E_INVALIDARG);
}
