// With a processor that changes nothing, the rewritten page is the page
// itself: checked on every HTML page of the documentation installed on this
// machine and on hostile inputs (unclosed constructs, huge values, deep
// nesting).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/html/html_test_support.h"
#include "tests/support/machine_inputs.h"
#include "tests/support/test_env.h"

using platform::WString;

namespace {

// Answers every question with "leave it as it is".
using CIdentityProcessor = CKelHTMLPassThroughProcessor;

// The page as the splitter sees it: up to its first NUL.
WString UpToNul(const WString& page) { return page.substr(0, page.find(u'\0')); }

TEST(HtmlRoundTrip, InstalledDocumentationPagesComeBackUnchanged) {
  auto pages = qs::test::InstalledHtmlPages();
  QS_SKIP_WITHOUT(!pages.empty(), "installed HTML documentation corpus");
  size_t failures = 0;
  for (const auto& path : pages) {
    WString page = platform::Utf8ToWide(qs::test::ReadFileBytes(path));
    CIdentityProcessor processor;
    auto r = qs::test::Rewrite(page, processor);
    if (r.ok != 1 || r.html != UpToNul(page)) {
      ADD_FAILURE() << path << " did not come back unchanged";
      if (++failures > 5) break;
    }
  }
}

TEST(HtmlRoundTrip, HostileInputsComeBackUnchanged) {
  WString megabyteValue(1 << 20, u'v');
  WString deep;
  for (int i = 0; i < 100000; ++i) deep += u"<div><b>";
  WString manyUnclosed;
  for (int i = 0; i < 20000; ++i) manyUnclosed += u"<a href=\"x <!-- <script>'\" ";
  WString withNul = u"<p>a";
  withNul += u'\0';
  withNul += u"b</p>";
  const WString pages[] = {
      u"<a href=\"never closed>text</a>",
      u"<a href='x'",
      u"<!-- never closed",
      u"<!DOCTYPE",
      u"<?xml",
      u"<script>var s = \"open string; </scr",
      u"<script>x = /re",
      u"<script>// comment",
      u"<script language=vbscript>s = \"open",
      u"<style>p {",
      u"</",
      u"<",
      u"<a href=\"" + megabyteValue + u"\">x</a>",
      u"<img alt=" + megabyteValue,
      deep,
      manyUnclosed,
      withNul,
      u"\xD800<p>\xDC00&amp\x00",
  };
  for (const WString& page : pages) {
    CIdentityProcessor processor;
    auto r = qs::test::Rewrite(page, processor);
    EXPECT_EQ(r.ok, 1) << page.size();
    EXPECT_TRUE(r.html == UpToNul(page)) << "page of " << page.size() << " characters";
  }
}

}  // namespace
