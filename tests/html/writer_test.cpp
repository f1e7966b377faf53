// The HTML writer: UTF-8 encoding and the replaced Content-Type meta tag,
// from a legacy page read from disk to the file written back.
#include <gtest/gtest.h>

#include <string>

#include "html/html_writer.h"
#include "tests/html/html_test_support.h"
#include "tests/support/test_env.h"
#include "util/charset.h"
#include "util/file_utils.h"
#include "util/text_decode.h"

using platform::WString;
using qs::test::W;

namespace {

const std::string kUtf8Meta = "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">";

TEST(HtmlWriter, LegacyPageIsWrittenAsUtf8WithTheNewMetaAfterHead) {
  qs::test::TempDir dir;
  // "中文" in GB2312.
  std::string legacy =
      "<html>\n<head>\n<meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\">\n"
      "<title>\xD6\xD0\xCE\xC4</title>\n</head>\n<body>\xD6\xD0\xCE\xC4</body>\n</html>\n";
  qs::test::WriteFileBytes(dir.path() / "index.html", legacy);
  WString page;
  ASSERT_TRUE(LoadTextFile(W(dir.File("index.html")), page));
  ASSERT_NE(page.find(u"\u4E2D\u6587"), WString::npos);

  std::string bytes = SaveHtmlAsUtf8(page);
  EXPECT_EQ(bytes, "<html>\n<head>\n" + kUtf8Meta +
                       "\n\n<title>\xE4\xB8\xAD\xE6\x96\x87</title>\n</head>\n<body>\xE4\xB8\xAD\xE6\x96\x87</body>\n"
                       "</html>\n");

  ASSERT_TRUE(WriteUtf8TextFile(W(dir.File("out.html")), bytes.c_str()));
  std::string written = qs::test::ReadFileBytes(dir.path() / "out.html");
  EXPECT_EQ(written.substr(0, 3), "\xEF\xBB\xBF");
  EXPECT_EQ(written.substr(3, 16), "<html>\r\n<head>\r\n");
  EXPECT_EQ(written.find("charset=gb2312"), std::string::npos);
}

TEST(HtmlWriter, ContentTypeMetaCases) {
  struct Case {
    const char* what;
    const char* page;
    const char* bytes;
  } cases[] = {
      {"utf-8 in capitals keeps its letter case",
       "<HEAD><META HTTP-EQUIV=\"content-type\" CONTENT=\"text/html; charset=UTF-8\"></HEAD>",
       "<HEAD>\n<meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\"></HEAD>"},
      {"no head: the tag comes first", "<p>x</p>",
       "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\"><p>x</p>"},
      {"only the first declaration goes",
       "<head><meta http-equiv=Content-Type content=\"text/html; charset=big5\">"
       "<meta http-equiv=Content-Type content=\"text/html; charset=big5\"><meta charset=\"big5\"></head>",
       "<head>\n<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">"
       "<meta http-equiv=Content-Type content=\"text/html; charset=big5\"><meta charset=\"big5\"></head>"},
      {"a Content-Type without charset stays",
       "<head><meta http-equiv=\"Content-Type\" content=\"text/html\"></head>",
       "<head>\n<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">"
       "<meta http-equiv=\"Content-Type\" content=\"text/html\"></head>"},
      {"other metas before it are passed over",
       "<head><meta name=a content=\"charset=x\"><meta http-equiv='Content-Type' content='text/html; charset=iso-8859-1'>"
       "</head>",
       "<head>\n<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\"><meta name=a "
       "content=\"charset=x\"></head>"},
      {"header counts as head when no head comes first", "<body><header>h</header></body>",
       "<body><header>\n<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">h</header></body>"},
      {"a head without > is no head", "x<head",
       "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">x<head"},
  };
  for (const Case& c : cases) EXPECT_EQ(SaveHtmlAsUtf8(W(c.page)), c.bytes) << c.what;
}

TEST(HtmlWriter, FixContentTypeMetaUsesTheGivenName) {
  std::string bytes = "<head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=x\"></head>";
  FixContentTypeMeta(bytes, u"Utf-8");
  EXPECT_EQ(bytes, "<head>\n<meta http-equiv=\"Content-Type\" content=\"text/html; charset=Utf-8\"></head>");
  std::string empty;
  FixContentTypeMeta(empty, u"utf-8");
  EXPECT_EQ(empty, kUtf8Meta);
}

}  // namespace
