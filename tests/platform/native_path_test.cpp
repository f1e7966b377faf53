// Paths to and from the file functions' bytes: every byte string comes back
// exactly, names that are not UTF-8 hold their bytes as lone surrogates,
// and plain text keeps its U+FFFD rule.
#include "platform/native_path.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace platform;

TEST(NativePath, EveryByteStringComesBackExactly) {
  const std::string cases[] = {
      "",
      "/home/user/book/index.htm",
      "/tmp/caf\xC3\xA9.htm",               // UTF-8
      "/tmp/caf\xE9.htm",                   // Latin-1
      "\x80\xFF\xC0\xAF",                   // stray trail bytes, overlong slash
      "\xED\xA0\x80\xED\xB2\x80",           // surrogates written as UTF-8
      "\xE6\x96",                           // a character cut short
      "\xF4\x90\x80\x80",                   // past U+10FFFF
      "\xF0\x9F\x98\x80 \xEF\xBF\xBD",      // a supplementary character, a real U+FFFD
      std::string("a\0b", 3),
  };
  for (const std::string& bytes : cases) {
    SCOPED_TRACE(testing::PrintToString(bytes));
    EXPECT_EQ(PathToNative(PathFromNative(bytes)), bytes);
  }
  // And every single byte and byte pair, whatever they are.
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      std::string bytes{static_cast<char>(a), static_cast<char>(b)};
      ASSERT_EQ(PathToNative(PathFromNative(bytes)), bytes) << a << " " << b;
    }
  }
}

TEST(NativePath, UndecodableBytesBecomeLoneSurrogatesHoldingThem) {
  struct Case {
    std::string native;
    WString wide;
  };
  const Case cases[] = {
      {"caf\xC3\xA9.htm", u"caf\u00E9.htm"},
      {"caf\xE9.htm", u"caf\xDCE9.htm"},
      {"\xE6\x96x", u"\xDCE6\xDC96x"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.native));
    EXPECT_EQ(PathFromNative(c.native), c.wide);
    EXPECT_EQ(PathToNative(c.wide), c.native);
  }
  // Surrogates that hold no byte have no bytes to stand for.
  EXPECT_EQ(PathToNative(u"a\xD800" u"b\xDC7F"), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
}

TEST(NativePath, PlainTextKeepsTheReplacementCharacter) {
  EXPECT_EQ(Utf8ToWide("caf\xE9"), u"caf\uFFFD");
  EXPECT_EQ(WideToUtf8(u"caf\xDCE9"), "caf\xEF\xBF\xBD");
}

}  // namespace
