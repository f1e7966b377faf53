// URL functions: canonical forms, unescaping, file URL test and file URL to
// local path.
#include <gtest/gtest.h>

#include <string>

#include "platform/url.h"
#include "platform/wide.h"

using namespace platform;

namespace {

WString CanonW(const WString& url) {
  char16_t buf[512];
  DWORD cch = 512;
  if (Failed(UrlCanonicalizeW(url.c_str(), buf, &cch, 0))) return u"<fail>";
  EXPECT_EQ(WString(buf).size(), cch);
  return buf;
}

std::string CanonA(const std::string& url) {
  char buf[512];
  DWORD cch = 512;
  if (Failed(UrlCanonicalizeA(url.c_str(), buf, &cch, 0))) return "<fail>";
  return buf;
}

WString PathOf(const WString& url) {
  char16_t buf[512];
  DWORD cch = 512;
  if (Failed(PathCreateFromUrlW(url.c_str(), buf, &cch, 0))) return u"<fail>";
  return buf;
}

}  // namespace

TEST(Url, CanonicalForms) {
  struct Case {
    const char16_t* in;
    const char16_t* out;
  } cases[] = {
      // Already canonical: unchanged.
      {u"http://www.example.com/a/b.htm?x=1&y=%41#top", u"http://www.example.com/a/b.htm?x=1&y=%41#top"},
      {u"C:/Books/x.htm", u"C:/Books/x.htm"},
      {u"pages/x.htm", u"pages/x.htm"},
      {u"mailto:Someone@Example.com", u"mailto:Someone@Example.com"},
      {u"", u""},
      // Scheme and host case; the path and the user name keep theirs.
      {u"HTTP://User@WWW.Example.COM:8080/A/B.htm", u"http://User@www.example.com:8080/A/B.htm"},
      {u"JavaScript:void(0)", u"javascript:void(0)"},
      // Dot segments.
      {u"http://a.com/b/c/../d/./e.htm", u"http://a.com/b/d/e.htm"},
      {u"http://a.com/../../x", u"http://a.com/x"},
      {u"http://a.com/b/..", u"http://a.com/"},
      {u"http://a.com/b/.", u"http://a.com/b/"},
      {u"../up/./x.htm", u"../up/x.htm"},
      {u"a/b/../../../c", u"../c"},
      {u"/root/a/../b", u"/root/b"},
      // Query and fragment are not paths.
      {u"http://a.com/p?q=../x#f/../g", u"http://a.com/p?q=../x#f/../g"},
      // An empty web path becomes "/"; backslashes in web paths are slashes.
      {u"http://a.com", u"http://a.com/"},
      {u"http://a.com?x", u"http://a.com/?x"},
      {u"http://a.com\\dir\\x.htm", u"http://a.com/dir/x.htm"},
      // Drive paths.
      {u"C:\\Books\\..\\x.htm", u"C:/x.htm"},
      {u"c:\\a\\.\\b?y=1#top", u"c:/a/b?y=1#top"},
      {u"C:\\..\\x", u"C:/x"},
      // File URLs.
      {u"FILE:///C:/Books/a/../x.htm", u"file:///C:/Books/x.htm"},
      {u"file://C:\\Books\\x.htm", u"file:///C:/Books/x.htm"},
      {u"file:C:/x.htm", u"file:///C:/x.htm"},
      {u"file:///home/u/a/../x.htm", u"file:///home/u/x.htm"},
      {u"file:/home/u/x.htm", u"file:///home/u/x.htm"},
      {u"file://Server/Share/x.htm", u"file://server/Share/x.htm"},
      // Wide characters stay.
      {u"http://a.com/\u4E2D\u6587/../\u00E9.htm", u"http://a.com/\u00E9.htm"},
  };
  for (const Case& c : cases) EXPECT_EQ(CanonW(c.in), c.out) << WideToUtf8(c.in);
  EXPECT_EQ(CanonA("HTTP://A.COM/x/../%E4%B8%AD\xE9"), "http://a.com/%E4%B8%AD\xE9");
}

// Removing the dots of a relative path must leave it relative: "./a:b" read
// without its "./" names the scheme "a", "./C:\\x" a drive, "a/..//x" a rooted
// path, and a second canonicalisation then changed the text again.
TEST(Url, RelativePathsStayRelativeAndCanonicalFormsAreStable) {
  struct Case {
    const char16_t* in;
    const char16_t* out;
  } cases[] = {
      {u"./loca+Ima:ges", u"./loca+Ima:ges"},
      {u"x/../notes:1.htm#top", u"./notes:1.htm#top"},
      {u"./C:\\x.htm", u"./C:\\x.htm"},
      {u"a/..//x", u".//x"},
      {u"file:./C:/x.htm", u"file:./C:/x.htm"},
      {u"file:a/..//x", u"file:.//x"},
      // Nothing else changes: a plain relative path loses its "./".
      {u"./a/b.htm", u"a/b.htm"},
      {u"./a/b.htm?x=./c:d", u"a/b.htm?x=./c:d"},
  };
  for (const Case& c : cases) {
    const WString once = CanonW(c.in);
    EXPECT_EQ(once, c.out) << WideToUtf8(c.in);
    EXPECT_EQ(CanonW(once), once) << WideToUtf8(c.in);
  }
  EXPECT_EQ(CanonA("./loca+Ima:ges"), "./loca+Ima:ges");
  EXPECT_EQ(CanonA(CanonA("a/..//x")), ".//x");
}

TEST(Url, BufferProtocol) {
  char16_t small[8];
  DWORD cch = 8;
  EXPECT_EQ(UrlCanonicalizeW(u"http://a.com/", small, &cch, 0), E_POINTER);
  EXPECT_EQ(cch, 14u);  // the size needed, terminator included
  cch = 14;
  char16_t exact[14];
  EXPECT_EQ(UrlCanonicalizeW(u"http://a.com/", exact, &cch, 0), S_OK);
  EXPECT_EQ(cch, 13u);
  EXPECT_EQ(UrlCanonicalizeW(nullptr, exact, &cch, 0), E_INVALIDARG);
  cch = 14;
  EXPECT_EQ(UrlCanonicalizeW(u"x", exact, &cch, 1), E_INVALIDARG);
}

TEST(Url, Unescape) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"a%20b", "a b"},
      {"%E4%B8%AD", "\xE4\xB8\xAD"},
      {"%e9", "\xE9"},
      {"100%", "100%"},
      {"%zz%4", "%zz%4"},
      {"?q=%41#%42", "?q=A#B"},
      {"%2541", "%41"},  // once only
  };
  for (const Case& c : cases) {
    std::string a = c.in;
    EXPECT_EQ(UrlUnescapeA(a.data(), nullptr, nullptr, URL_UNESCAPE_INPLACE), S_OK);
    EXPECT_EQ(std::string(a.c_str()), c.out) << c.in;
    WString w = Utf8ToWide(c.in);
    EXPECT_EQ(UrlUnescapeW(w.data(), nullptr, nullptr, URL_UNESCAPE_INPLACE), S_OK);
    WString expected;
    for (unsigned char b : c.out) expected.push_back(b);  // one unit per escaped byte
    EXPECT_EQ(WString(w.c_str()), expected) << c.in;
  }
  char out[4];
  DWORD cch = 4;
  char src[] = "%41%42%43%44";
  EXPECT_EQ(UrlUnescapeA(src, out, &cch, 0), E_POINTER);
}

TEST(Url, FileUrlTest) {
  EXPECT_TRUE(UrlIsW(u"file:///C:/x", URLIS_FILEURL));
  EXPECT_TRUE(UrlIsW(u"FILE:x", URLIS_FILEURL));
  EXPECT_FALSE(UrlIsW(u"http://a/", URLIS_FILEURL));
  EXPECT_FALSE(UrlIsW(u"C:/x", URLIS_FILEURL));
  EXPECT_TRUE(UrlIsW(u"http://a/", URLIS_URL));
  EXPECT_FALSE(UrlIsW(u"C:/x", URLIS_URL));
  EXPECT_FALSE(UrlIsW(nullptr, URLIS_FILEURL));
}

TEST(Url, PathFromFileUrl) {
  struct Case {
    const char16_t* url;
    const char16_t* path;
  } cases[] = {
      {u"file:///C:/Books/x.htm", u"C:/Books/x.htm"},
      {u"file://C:/Books/x.htm", u"C:/Books/x.htm"},
      {u"file:///C|/Books/x.htm", u"C:/Books/x.htm"},
      {u"file:/C:/x.htm", u"C:/x.htm"},
      {u"file:C:\\x.htm", u"C:/x.htm"},
      {u"file:///home/u/My%20Book/x.htm", u"/home/u/My Book/x.htm"},
      {u"file://localhost/home/u/x.htm", u"/home/u/x.htm"},
      {u"file://localhost/C:/x.htm", u"C:/x.htm"},
      {u"file://server/share/x.htm", u"//server/share/x.htm"},
      {u"file:///home/%E4%B8%AD.htm", u"/home/\u4E2D.htm"},
      {u"file:///home/caf%E9.htm", u"/home/caf\u00E9.htm"},
      {u"file:///C:/x.htm?y=1#top", u"C:/x.htm?y=1#top"},
      {u"http://a.com/x", u"<fail>"},
  };
  for (const Case& c : cases) EXPECT_EQ(PathOf(c.url), c.path) << WideToUtf8(c.url);
}
