// Bad input through every decoding entry point: truncated multibyte
// sequences, declarations cut off, overlong names, random bytes. Each gives
// a text or a clean failure; the sanitizer build checks that nothing reads
// past a buffer.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/util/scoped_acp.h"
#include "util/charset.h"
#include "util/text_decode.h"
#include "util/url.h"

using platform::WString;

namespace {

// Inputs built to end in the middle of something.
std::vector<std::string> Edges() {
  std::vector<std::string> inputs = {
      "\xE4",
      "\xE4\xB8",
      "<meta charset=utf-8>\xF0\x9F\x98",
      "<meta charset=gb2312>\xD6",
      "<meta charset=shift_jis>\x93",
      "<meta charset=euc-jp>\xC6",
      "<meta charset=iso-2022-jp>\x1B$B",
      "<meta charset=hz-gb-2312>~{",
      "<meta charset=utf-7>+AGE",
      "<meta",
      "<meta charset=",
      "<meta charset=\"",
      "<meta http-equiv=Content-Type content=\"text/html; charset=gb2312\"",
      "<?xml",
      "<?xml encoding=",
      "<?xml encoding='\x83",
      "<?xml encoding=\"\x83\">",
      "\xFF\xFE",
      "\xFF\xFE\x41",
      "\xEF\xBB",
      "\xEF\xBB\xBF",
      "\xEF\xBB\xBF\xE4",
      "\r",
      "\r\r\r",
      std::string(1, '\0'),
      std::string(11, '\0'),
      std::string("a\0b\0c\0d\0e\0f\0", 12),
      "<meta charset=" + std::string(300, 'x') + ">",
      "<meta charset=" + std::string(300, '\xD6') + ">",
      "<?xml version='1.0' encoding='" + std::string(300, 'x') + "'?>",
  };
  return inputs;
}

void Exercise(const std::string& bytes) {
  // DecodeText works on a buffer with exactly four zero bytes after the data.
  for (const char16_t* name : {u"", u"page.htm", u"list.xml", u"a.txt"}) {
    std::vector<char> buffer(bytes.begin(), bytes.end());
    buffer.resize(bytes.size() + 4, '\0');
    WString text;
    EXPECT_TRUE(DecodeText(buffer.data(), bytes.size(), text, name));
  }
  WString text;
  EXPECT_TRUE(DecodeBytes(bytes.data(), bytes.size(), text) || bytes.empty());
  DecodeHtmlBytes(bytes);
  DecodeXmlBytes(bytes);
  GetHtmlCharset(bytes);
  GetXmlEncoding(bytes);
  GuessTextCodePage(bytes);
  WString wide = BytesToText(bytes, 0);
  TextToBytes(wide, 51932);
  TextToBytes(wide, 50220);
  TextToBytes(wide, 0);
  CKelURL url(wide);
  url.ToLocalPath();
  CKelURL escaped(u"http://a/%" + wide + u"%E4%B8");
}

}  // namespace

TEST(BadInput, EdgesGiveTexts) {
  for (uint32_t ansi : {1252u, 936u, 932u, 950u, 1251u}) {
    qs::test::ScopedAcp acp(ansi);
    for (const std::string& input : Edges()) Exercise(input);
  }
}

TEST(BadInput, RandomBytesGiveTexts) {
  std::mt19937 rng(7);
  for (uint32_t ansi : {1252u, 936u, 932u}) {
    qs::test::ScopedAcp acp(ansi);
    for (int round = 0; round < 150; ++round) {
      std::string bytes(rng() % 200, '\0');
      for (char& c : bytes) c = static_cast<char>(rng());
      // Every other input carries a declaration in front.
      if (round % 2) bytes = "<meta charset=" + std::string(round % 4 ? "gb2312>" : "utf-8>") + bytes;
      Exercise(bytes);
    }
  }
}

TEST(BadInput, CutDeclarationsFallBackToTheGuess) {
  qs::test::ScopedAcp acp(1252);
  EXPECT_EQ(DecodeHtmlBytes("<meta charset=gb2312 \xE9"), u"<meta charset=gb2312 \u00E9");
  EXPECT_EQ(DecodeXmlBytes("<?xml encoding='gb2312' \xE9"), u"<?xml encoding='gb2312' \u00E9");
  const std::string long_name = "<meta charset=" + std::string(300, 'x') + ">\xE4\xB8\xAD";
  EXPECT_EQ(DecodeHtmlBytes(long_name), platform::Utf8ToWide(long_name));
}
