// Real text in legacy encodings: pages are made from passages of published
// works with the C library's iconv (not ICU, which the code under test
// uses), decoded as saved pages are, and compared with the original.
#include <gtest/gtest.h>
#include <iconv.h>

#include <string>

#include "platform/wide.h"
#include "tests/support/test_env.h"
#include "tests/util/scoped_acp.h"
#include "util/charset.h"
#include "util/text_decode.h"

namespace {

struct Document {
  const char* name;
  const char* iconv_name;  // the encoding the page is written in
  const char* charset;     // what its meta tag declares
  uint32_t ansi;           // an ANSI code page that reads it undeclared
  const char* text;        // UTF-8
};

// Openings of public-domain works.
const Document kDocuments[] = {
    {"Lunyu", "GB2312", "gb2312", 936,
     "\xE5\xAD\x90\xE6\x9B\xB0\xEF\xBC\x9A\xE2\x80\x9C\xE5\xAD\xA6\xE8\x80\x8C\xE6\x97\xB6\xE4\xB9\xA0\xE4\xB9\x8B\xEF"
     "\xBC\x8C\xE4\xB8\x8D\xE4\xBA\xA6\xE8\xAF\xB4\xE4\xB9\x8E\xEF\xBC\x9F\xE6\x9C\x89\xE6\x9C\x8B\xE8\x87\xAA\xE8\xBF"
     "\x9C\xE6\x96\xB9\xE6\x9D\xA5\xEF\xBC\x8C\xE4\xB8\x8D\xE4\xBA\xA6\xE4\xB9\x90\xE4\xB9\x8E\xEF\xBC\x9F\xE4\xBA\xBA"
     "\xE4\xB8\x8D\xE7\x9F\xA5\xE8\x80\x8C\xE4\xB8\x8D\xE6\x84\xA0\xEF\xBC\x8C\xE4\xB8\x8D\xE4\xBA\xA6\xE5\x90\x9B\xE5"
     "\xAD\x90\xE4\xB9\x8E\xEF\xBC\x9F\xE2\x80\x9D\n\xE6\x9C\x89\xE5\xAD\x90\xE6\x9B\xB0\xEF\xBC\x9A\xE2\x80\x9C\xE5"
     "\x85\xB6\xE4\xB8\xBA\xE4\xBA\xBA\xE4\xB9\x9F\xE5\xAD\x9D\xE5\xBC\x9F\xEF\xBC\x8C\xE8\x80\x8C\xE5\xA5\xBD\xE7\x8A"
     "\xAF\xE4\xB8\x8A\xE8\x80\x85\xEF\xBC\x8C\xE9\xB2\x9C\xE7\x9F\xA3\xE3\x80\x82\xE2\x80\x9D"},
    {"Wagahai wa neko de aru", "SHIFT_JIS", "Shift_JIS", 932,
     "\xE5\x90\xBE\xE8\xBC\xA9\xE3\x81\xAF\xE7\x8C\xAB\xE3\x81\xA7\xE3\x81\x82\xE3\x82\x8B\xE3\x80\x82\xE5\x90\x8D\xE5"
     "\x89\x8D\xE3\x81\xAF\xE3\x81\xBE\xE3\x81\xA0\xE7\x84\xA1\xE3\x81\x84\xE3\x80\x82\n\xE3\x81\xA9\xE3\x81\x93\xE3"
     "\x81\xA7\xE7\x94\x9F\xE3\x82\x8C\xE3\x81\x9F\xE3\x81\x8B\xE3\x81\xA8\xE3\x82\x93\xE3\x81\xA8\xE8\xA6\x8B\xE5\xBD"
     "\x93\xE3\x81\x8C\xE3\x81\xA4\xE3\x81\x8B\xE3\x81\xAC\xE3\x80\x82\xE4\xBD\x95\xE3\x81\xA7\xE3\x82\x82\xE8\x96\x84"
     "\xE6\x9A\x97\xE3\x81\x84\xE3\x81\x98\xE3\x82\x81\xE3\x81\x98\xE3\x82\x81\xE3\x81\x97\xE3\x81\x9F\xE6\x89\x80\xE3"
     "\x81\xA7\xE3\x83\x8B\xE3\x83\xA3\xE3\x83\xBC\xE3\x83\x8B\xE3\x83\xA3\xE3\x83\xBC\xE6\xB3\xA3\xE3\x81\x84\xE3\x81"
     "\xA6\xE3\x81\x84\xE3\x81\x9F\xE4\xBA\x8B\xE3\x81\xA0\xE3\x81\x91\xE3\x81\xAF\xE8\xA8\x98\xE6\x86\xB6\xE3\x81\x97"
     "\xE3\x81\xA6\xE3\x81\x84\xE3\x82\x8B\xE3\x80\x82"},
    {"Anna Karenina", "CP1251", "windows-1251", 1251,
     "\xD0\x92\xD1\x81\xD0\xB5 \xD1\x81\xD1\x87\xD0\xB0\xD1\x81\xD1\x82\xD0\xBB\xD0\xB8\xD0\xB2\xD1\x8B\xD0\xB5 \xD1"
     "\x81\xD0\xB5\xD0\xBC\xD1\x8C\xD0\xB8 \xD0\xBF\xD0\xBE\xD1\x85\xD0\xBE\xD0\xB6\xD0\xB8 \xD0\xB4\xD1\x80\xD1\x83"
     "\xD0\xB3 \xD0\xBD\xD0\xB0 \xD0\xB4\xD1\x80\xD1\x83\xD0\xB3\xD0\xB0, \xD0\xBA\xD0\xB0\xD0\xB6\xD0\xB4\xD0\xB0"
     "\xD1\x8F \xD0\xBD\xD0\xB5\xD1\x81\xD1\x87\xD0\xB0\xD1\x81\xD1\x82\xD0\xBB\xD0\xB8\xD0\xB2\xD0\xB0\xD1\x8F \xD1"
     "\x81\xD0\xB5\xD0\xBC\xD1\x8C\xD1\x8F \xD0\xBD\xD0\xB5\xD1\x81\xD1\x87\xD0\xB0\xD1\x81\xD1\x82\xD0\xBB\xD0\xB8"
     "\xD0\xB2\xD0\xB0 \xD0\xBF\xD0\xBE-\xD1\x81\xD0\xB2\xD0\xBE\xD0\xB5\xD0\xBC\xD1\x83.\n\xD0\x92\xD1\x81\xD0\xB5 "
     "\xD1\x81\xD0\xBC\xD0\xB5\xD1\x88\xD0\xB0\xD0\xBB\xD0\xBE\xD1\x81\xD1\x8C \xD0\xB2 \xD0\xB4\xD0\xBE\xD0\xBC\xD0"
     "\xB5 \xD0\x9E\xD0\xB1\xD0\xBB\xD0\xBE\xD0\xBD\xD1\x81\xD0\xBA\xD0\xB8\xD1\x85. \xC2\xAB\xD0\xA5\xD0\xBE\xD1\x80"
     "\xD0\xBE\xD1\x88\xD0\xBE\xC2\xBB \xE2\x80\x94 \xD1\x81\xD0\xBA\xD0\xB0\xD0\xB7\xD0\xB0\xD0\xBB \xD0\xBE\xD0\xBD."},
    {"Les Miserables", "ISO-8859-1", "iso-8859-1", 1252,
     "En 1815, M. Charles-Fran\xC3\xA7ois-Bienvenu Myriel \xC3\xA9tait \xC3\xA9v\xC3\xAAque de Digne. C'\xC3\xA9tait "
     "un vieillard d'environ soixante-quinze ans ; il occupait le si\xC3\xA8ge de Digne depuis 1806.\nQuoique ce "
     "d\xC3\xA9tail ne touche en aucune mani\xC3\xA8re au fond m\xC3\xAAme de ce que nous avons \xC3\xA0 raconter, "
     "il n'est peut-\xC3\xAAtre pas inutile, \xC2\xAB ne f\xC3\xBBt-ce que pour \xC3\xAAtre exact \xC2\xBB, "
     "d'indiquer ici les bruits et les propos qui avaient couru sur son compte."},
};

// The bytes of `utf8` in `encoding`, converted by the C library.
std::string Iconv(const std::string& utf8, const char* encoding) {
  iconv_t cd = iconv_open(encoding, "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    ADD_FAILURE() << "iconv cannot convert to " << encoding;
    return std::string();
  }
  std::string out(utf8.size() * 4 + 16, '\0');
  char* in = const_cast<char*>(utf8.data());
  size_t in_left = utf8.size();
  char* dst = out.data();
  size_t out_left = out.size();
  size_t r = iconv(cd, &in, &in_left, &dst, &out_left);
  iconv_close(cd);
  EXPECT_NE(r, static_cast<size_t>(-1)) << "text not representable in " << encoding;
  out.resize(out.size() - out_left);
  return out;
}

std::string Page(const Document& doc, bool declared) {
  std::string head = declared ? std::string("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=") +
                                    doc.charset + "\">\n"
                              : std::string();
  return "<html><head>" + head + "<title>" + doc.name + "</title></head>\n<body><p>" + doc.text +
         "</p></body></html>\n";
}

}  // namespace

TEST(RealPages, DeclaredPagesDecodeOnAnyAnsiCodePage) {
  for (uint32_t ansi : {1252u, 936u, 1251u}) {
    qs::test::ScopedAcp acp(ansi);
    for (const Document& doc : kDocuments) {
      const std::string page = Page(doc, true);
      EXPECT_EQ(platform::WideToUtf8(DecodeHtmlBytes(Iconv(page, doc.iconv_name))), page) << doc.name << " " << ansi;
    }
  }
}

TEST(RealPages, UndeclaredPagesDecodeInTheirAnsiCodePage) {
  for (const Document& doc : kDocuments) {
    qs::test::ScopedAcp acp(doc.ansi);
    const std::string page = Page(doc, false);
    EXPECT_EQ(platform::WideToUtf8(DecodeHtmlBytes(Iconv(page, doc.iconv_name))), page) << doc.name;
    // The same page saved as UTF-8 without a declaration.
    EXPECT_EQ(platform::WideToUtf8(DecodeHtmlBytes(page)), page) << doc.name;
  }
}

TEST(RealPages, SavedFilesWithWindowsLineEnds) {
  qs::test::ScopedAcp acp(1252);
  qs::test::TempDir dir;
  for (const Document& doc : kDocuments) {
    std::string page = Page(doc, true);
    std::string crlf;
    for (char c : page) {
      if (c == '\n') crlf += '\r';
      crlf += c;
    }
    const std::string file = dir.File(std::string(doc.name) + ".htm");
    qs::test::WriteFileBytes(file, Iconv(crlf, doc.iconv_name));
    platform::WString text;
    ASSERT_TRUE(LoadTextFile(platform::Utf8ToWide(file), text));
    EXPECT_EQ(platform::WideToUtf8(text), page) << doc.name;
    // Written back as UTF-8 and read again.
    std::string utf8 = CharsetTextToBytes(u"utf-8", text);
    EXPECT_EQ(utf8, page);
    EXPECT_EQ(TextToBytes(text, CharsetToCodePage(platform::Utf8ToWide(doc.charset))), Iconv(page, doc.iconv_name))
        << doc.name;
  }
}
