// URL-encoded form bodies: the escaping of values, the unescaped ANSI
// names, and the bytes a real server receives.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "http/form_data.h"
#include "platform/url_escape.h"
#include "tests/http/http_test_support.h"
#include "tests/http/loopback_server.h"
#include "tests/support/scoped_env.h"

using namespace platform;
using qs::test::LoopbackHttpServer;
using qs::test::RecordingGlobal;

namespace {

// Pins the system ANSI code page for a test and restores the setting.
class AnsiCodePage : public qs::test::ScopedEnv {
 public:
  explicit AnsiCodePage(const char* cp) : ScopedEnv("QUIRESTACK_ACP", cp) {}
};

}  // namespace

TEST(FormValueEscape, SeparatorsAreEscapedOnTopOfTheSegmentEscaping) {
  struct Case {
    const char* utf8;
    const char* escaped;
  } cases[] = {
      {"", ""},
      {"alice", "alice"},
      {"a&b=c+d%41 \xC3\xBC", "a%26b%3Dc%2Bd%2541%20%C3%BC"},
      {"x y/\xE4\xB8\xAD?#", "x%20y%2F%E4%B8%AD%3F%23"},
      {"!$'()*,-.:;@_~", "!$'()*,-.:;@_~"},
      {"<\"{}|\\^[]`>", "%3C%22%7B%7D%7C%5C%5E%5B%5D%60%3E"},
  };
  for (const Case& c : cases) EXPECT_EQ(EscapeFormValue(c.utf8), c.escaped) << c.utf8;
}

TEST(FormValueEscape, ValuesWithoutSeparatorsMatchTheSegmentEscapingAlone) {
  // Every byte value but NUL and the three separators the segment escaping
  // leaves alone, in one string: "&" is the segment escaping's own.
  std::string all;
  for (int b = 1; b < 256; ++b)
    if (b != '%' && b != '=' && b != '+') all += static_cast<char>(b);
  EXPECT_EQ(EscapeFormValue(all), UrlEscapeSegment(all, URL_ESCAPE_SEGMENT_ONLY));
}

TEST(FormData, FieldsJoinWithAmpersandAndNamesStayUnescapedInTheAnsiCodePage) {
  AnsiCodePage cp("1252");
  CKelHttpFormData form;
  EXPECT_TRUE(form.AddField(u"method", u"login"));
  EXPECT_EQ(form.GetBody(), "method=login");
  EXPECT_TRUE(form.AddField(u"n\u00e4 me", u"x y"));
  EXPECT_TRUE(form.AddField(u"empty", u""));
  EXPECT_EQ(form.GetBody(), "method=login&n\xE4 me=x%20y&empty=");
}

TEST(FormData, LoginBodyReachesTheServerExactlyAndDecodesToTheTypedValues) {
  RecordingGlobal log;
  LoopbackHttpServer server;
  std::string body, content_type, content_length, password, user;
  server.server().Post("/qsweb/api/login.jsp", [&](const httplib::Request& req, httplib::Response& res) {
    body = req.body;
    content_type = req.get_header_value("Content-Type");
    content_length = req.get_header_value("Content-Length");
    user = req.get_param_value("user");
    password = req.get_param_value("password");
    res.set_content("<status>OK</status>", "text/plain");
  });
  CKelHttpServer http;
  qs::test::OpenLoopback(http, server.Start());

  CKelHttpFormData form;
  form.AddField(u"method", u"login");
  form.AddField(u"user", u"bob smith");
  form.AddField(u"password", u"a&b=c+d%41 \u00fc");
  WString reply;
  ASSERT_TRUE(http.Request(u"/qsweb/api/login.jsp", form, reply, nullptr));
  EXPECT_EQ(reply, u"<status>OK</status>");
  const std::string expected = "method=login&user=bob%20smith&password=a%26b%3Dc%2Bd%2541%20%C3%BC";
  EXPECT_EQ(body, expected);
  EXPECT_EQ(content_type, "application/x-www-form-urlencoded");
  EXPECT_EQ(content_length, std::to_string(expected.size()));
  EXPECT_EQ(user, "bob smith");
  EXPECT_EQ(password, "a&b=c+d%41 \xC3\xBC");
  EXPECT_TRUE(log.lines.empty());
}

TEST(FormData, FormWithoutFieldsIsSentWithoutBodyOrContentType) {
  LoopbackHttpServer server;
  std::string seen;
  server.server().Post("/x", [&](const httplib::Request& req, httplib::Response& res) {
    seen = "type=" + (req.has_header("Content-Type") ? req.get_header_value("Content-Type") : std::string("<none>")) +
           " length=" + req.get_header_value("Content-Length") + " body=" + req.body;
    res.set_content("OK", "text/plain");
  });
  CKelHttpServer http;
  qs::test::OpenLoopback(http, server.Start());
  CKelHttpFormData form;
  WString reply;
  ASSERT_TRUE(http.Request(u"/x", form, reply, nullptr));
  EXPECT_EQ(seen, "type=<none> length=0 body=");
}
