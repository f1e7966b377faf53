// IsTextUnicode: UTF-16LE text without a byte order mark told apart from
// 8-bit text that happens to hold zero bytes.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "platform/text_unicode.h"
#include "platform/wide.h"

using namespace platform;

namespace {

std::string Le(const WString& text) {
  std::string out;
  for (char16_t u : text) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
  }
  return out;
}

std::string Be(const WString& text) {
  std::string out;
  for (char16_t u : text) {
    out.push_back(static_cast<char>(u >> 8));
    out.push_back(static_cast<char>(u & 0xFF));
  }
  return out;
}

// The bytes of a literal, embedded NULs included.
template <size_t N>
std::string Bytes(const char (&literal)[N]) {
  return std::string(literal, N - 1);
}

bool Judge(const std::string& bytes) { return IsTextUnicode(bytes.data(), static_cast<int>(bytes.size()), nullptr); }

}  // namespace

TEST(TextUnicode, RecognisesUtf16LeOfManyScripts) {
  const WString texts[] = {
      u"Hello, world.\r\n",
      u"abcdef",
      u"\u4E2D\u6587\u7684\u6D4B\u8BD5\u6587\u672C abc\r\n",
      u"\u4E2D\u6587\u6D4B\u8BD5\uFF0C\u7B2C\u4E8C\u884C\u3002\n\u7B2C\u4E09\u884C",
      u"\u041F\u0440\u0438\u0432\u0435\u0442, \u043C\u0438\u0440!\r\n",
      u"Gr\u00FC\u00DFe aus K\u00F6ln",
      u"\u65E5\u672C\u8A9E\u306E\u30C6\u30AD\u30B9\u30C8\u3067\u3059\u3002 OK",
      u"Emoji \U0001F600 in text\n",
  };
  for (const WString& t : texts) EXPECT_TRUE(Judge(Le(t))) << WideToUtf8(t);
  EXPECT_TRUE(Judge("\xFF\xFE" "a"));  // the mark decides alone
}

TEST(TextUnicode, RejectsEightBitTextAndOtherByteOrders) {
  const std::string cases[] = {
      Bytes("Bush hid the facts\0\0"),                  // NUL unit
      Bytes("Hello, world!\0abcdefghij"),               // ASCII with a stray NUL
      Bytes("caf\xC3\xA9 cr\xC3\xA8me\0 br\xC3\xBBl\xC3\xA9" "e"),  // UTF-8 with a NUL
      Bytes("\xD6\xD0\xCE\xC4\xB2\xE2\xCA\xD4\0a\xC4\xDA\xC8\xDD"),  // GBK with a NUL
      Be(u"Hello, world.\r\n"),                          // UTF-16BE
      Be(u"\u4E2D\u6587 abc\r\n"),
      "\xFE\xFF\0a\0b\0c",                                // the big-endian mark
      Le(u"odd") + "x",                                   // odd length
      std::string("\x0D\x0A\x0D\x0A\x0D\x0A", 6),         // CR LF packed into units
      Le(WString(u"ab") + char16_t(0xD800) + u"cd"),      // unpaired surrogate
      "a",                                                // too short
  };
  for (const std::string& c : cases) EXPECT_FALSE(Judge(c)) << c;
  EXPECT_FALSE(IsTextUnicode(nullptr, 10, nullptr));
}

TEST(TextUnicode, RandomBinaryIsNotText) {
  std::mt19937 rng(42);
  int accepted = 0;
  for (int round = 0; round < 200; ++round) {
    std::string bytes(64, '\0');
    for (char& c : bytes) c = static_cast<char>(rng());
    bytes[10] = '\0';
    accepted += Judge(bytes) ? 1 : 0;
  }
  EXPECT_EQ(accepted, 0);
}

TEST(TextUnicode, ReportsTheTestsThatMatched) {
  std::string le = Le(u"plain text\r\n");
  int tests = IS_TEXT_UNICODE_ASCII16 | IS_TEXT_UNICODE_CONTROLS | IS_TEXT_UNICODE_REVERSE_CONTROLS;
  EXPECT_TRUE(IsTextUnicode(le.data(), static_cast<int>(le.size()), &tests));
  EXPECT_EQ(tests, IS_TEXT_UNICODE_ASCII16 | IS_TEXT_UNICODE_CONTROLS);
  std::string odd = le + "x";
  tests = IS_TEXT_UNICODE_ODD_LENGTH;
  EXPECT_FALSE(IsTextUnicode(odd.data(), static_cast<int>(odd.size()), &tests));
  EXPECT_EQ(tests, IS_TEXT_UNICODE_ODD_LENGTH);
}
