// Text decoding: byte order marks, UTF-16LE by content, HTML and XML by
// declaration, ANSI otherwise; line ends and NULs; buffers, streams, files.
#include <gtest/gtest.h>

#include <string>

#include "platform/stream.h"
#include "tests/support/test_env.h"
#include "tests/util/scoped_acp.h"
#include "util/text_decode.h"

using platform::WString;

namespace {

std::string Le(const WString& text) {
  std::string out;
  for (char16_t u : text) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
  }
  return out;
}

WString Decode(const std::string& bytes, const char16_t* name) {
  std::string buffer = bytes + std::string(4, '\0');
  WString text = u"<unset>";
  EXPECT_TRUE(DecodeText(buffer.data(), bytes.size(), text, name));
  return text;
}

}  // namespace

TEST(TextDecode, LineEndsAndNuls) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"a\r\nb\rc", "a\nb\nc"},
      {"a\r\r\nb", "a\n\nb"},
      {"x\r", "x\n"},  // a stray CR at the very end
      {std::string("a\0b\0\0c", 6), "abc"},
      {"\r\n\r\n", "\n\n"},
      {"", ""},
  };
  for (const Case& c : cases) {
    std::string bytes = c.in + '\x7F';
    size_t n = NormalizeLineEnds(bytes.data(), c.in.size());
    EXPECT_EQ(std::string(bytes.data(), n), c.out);
    EXPECT_EQ(bytes[n], '\0');
    WString wide(c.in.begin(), c.in.end());
    wide.push_back(u'\x7F');
    size_t m = NormalizeLineEnds(wide.data(), c.in.size());
    EXPECT_EQ(wide.substr(0, m), WString(c.out.begin(), c.out.end()));
    EXPECT_EQ(wide[m], u'\0');
  }
}

TEST(TextDecode, RulesInOrder) {
  qs::test::ScopedAcp acp(1252);
  const std::string long_le = Le(u"Hello world\r\nline two");
  struct Case {
    const char* what;
    std::string bytes;
    const char16_t* name;
    WString text;
  } cases[] = {
      {"UTF-16LE with mark", "\xFF\xFE" + Le(u"\u4E2D\r\nx"), nullptr, u"\u4E2D\nx"},
      {"UTF-16LE mark, odd byte dropped", std::string("\xFF\xFE" "a\0b", 5), nullptr, u"a"},
      {"UTF-16LE by content", long_le, u"a.txt", u"Hello world\nline two"},
      {"UTF-16LE by content, 10 bytes is too short", Le(u"abcde"), nullptr, u"abcde"},
      {"UTF-16LE by content, odd length", Le(u"abcdefgh") + "!", nullptr, u"abcdefgh!"},
      {"UTF-8 mark", "\xEF\xBB\xBF\xE4\xB8\xAD\r\n", nullptr, u"\u4E2D\n"},
      {"UTF-8 mark wins over a declaration", "\xEF\xBB\xBF<meta charset=gb2312>\xE4\xB8\xAD", u"p.htm",
       u"<meta charset=gb2312>\u4E2D"},
      {"HTML by declaration", "<meta charset=gb2312>\xD6\xD0", u"dir.x/Page.HTML", u"<meta charset=gb2312>\u4E2D"},
      {"HTML extension only in the last component", "<meta charset=gb2312>\xE9", u"a.htm/file.txt",
       u"<meta charset=gb2312>\u00E9"},
      {"XML by declaration", "<?xml version='1.0' encoding='big5'?>\xA4\xA4", u"list.xml",
       u"<?xml version='1.0' encoding='big5'?>\u4E2D"},
      {"ANSI for .ini", "caf\xE9=x", u"share.ini", u"caf\u00E9=x"},
      {"response: ANSI", "OK", nullptr, u"OK"},
      {"empty", "", u"x.txt", u""},
      {"NULs removed", std::string("a\0b", 3), nullptr, u"ab"},
  };
  for (const Case& c : cases) EXPECT_EQ(Decode(c.bytes, c.name ? c.name : u""), c.text) << c.what;
}

TEST(TextDecode, UndeclaredUtf8FollowsTheGuess) {
  qs::test::ScopedAcp acp(936);
  // Valid UTF-8 that is not valid GBK: read as UTF-8, for HTML and any file.
  EXPECT_EQ(Decode("<p>\xE4\xB8\xAD</p>", u"a.htm"), u"<p>\u4E2D</p>");
  EXPECT_EQ(Decode("\xE4\xB8\xAD", u"a.txt"), u"\u4E2D");
  // Valid GBK stays GBK.
  EXPECT_EQ(Decode("<p>\xD6\xD0\xCE\xC4</p>", u"a.htm"), u"<p>\u4E2D\u6587</p>");
}

TEST(TextDecode, BuffersAndStreams) {
  WString text;
  EXPECT_TRUE(DecodeBytes("a\r\nb", 4, text));
  EXPECT_EQ(text, u"a\nb");

  auto stream = platform::NewMemStream();
  EXPECT_FALSE(StreamToText(stream.Get(), text));  // empty
  uint32_t written = 0;
  stream->Write("OK\r\n", 4, &written);
  EXPECT_TRUE(StreamToText(stream.Get(), text));
  EXPECT_EQ(text, u"OK\n");
  uint64_t pos = 0;
  stream->Seek(0, platform::STREAM_SEEK_CUR, &pos);
  EXPECT_EQ(pos, 4u);  // position kept
  EXPECT_FALSE(StreamToText(nullptr, text));
}

TEST(TextDecode, Files) {
  qs::test::ScopedAcp acp(1252);
  qs::test::TempDir dir;
  qs::test::WriteFileBytes(dir.path() / "a.ini", "\xFF\xFE" + Le(u"key=\u00FC\r\n"));
  qs::test::WriteFileBytes(dir.path() / "b.htm", "<meta charset=gb2312>\xD6\xD0");
  qs::test::WriteFileBytes(dir.path() / "empty.txt", "");
  WString text;
  EXPECT_TRUE(LoadTextFile(platform::Utf8ToWide(dir.File("a.ini")), text));
  EXPECT_EQ(text, u"key=\u00FC\n");
  EXPECT_TRUE(LoadTextFile(platform::Utf8ToWide(dir.File("b.htm")), text));
  EXPECT_EQ(text, u"<meta charset=gb2312>\u4E2D");
  text.assign(1, u'x');
  EXPECT_TRUE(LoadTextFile(platform::Utf8ToWide(dir.File("empty.txt")), text));
  EXPECT_EQ(text, u"");
  EXPECT_FALSE(LoadTextFile(platform::Utf8ToWide(dir.File("missing.txt")), text));
  EXPECT_FALSE(LoadTextFile(platform::Utf8ToWide(dir.path().string()), text));  // a folder
}
