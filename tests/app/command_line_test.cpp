// The worker's command line: cutting it into tokens, finding the two values,
// and reading the window value.
#include <gtest/gtest.h>

#include "app/command_line.h"
#include "platform/message_window.h"

namespace qs::app {
namespace {

using platform::WString;

std::string U8(const WString& w) { return platform::WideToUtf8(w); }

TEST(SplitString, CutsAtEverySeparator) {
  struct Case {
    const char16_t* text;
    char16_t separator;
    std::vector<std::string> tokens;
  } cases[] = {
      {u"", u'/', {}},
      {u"/", u'/', {""}},
      {u"//", u'/', {""}},
      {u"a", u'/', {"a"}},
      {u"/a/b", u'/', {"a", "b"}},
      {u"a/b/", u'/', {"a", "b"}},  // no empty token after a final separator
      {u"a//b", u'/', {"a", "", "b"}},
      {u" /a = 1 / b", u'/', {" ", "a = 1 ", " b"}},  // nothing trimmed
      {u"\"x\"/'y'", u'/', {"\"x\"", "'y'"}},
      {u"one\r\ntwo\n\nthree\r", u'\n', {"one", "two", "", "three"}},
      {u"a\r/b", u'/', {"a\r", "b"}},  // CR only dropped when cutting lines
  };
  for (const auto& c : cases) {
    std::vector<WString> tokens{u"kept"};
    EXPECT_TRUE(SplitString(c.text, c.separator, &tokens));
    std::vector<std::string> got;
    for (size_t i = 1; i < tokens.size(); ++i) got.push_back(U8(tokens[i]));
    EXPECT_EQ(got, c.tokens) << U8(c.text);
    EXPECT_EQ(tokens[0], u"kept");  // appends, never replaces
  }
}

// The command lines the desktop application (or a user) may write, and the
// two values the worker takes from them.
TEST(CommandLine, FindsBothValuesInEveryForm) {
  struct Case {
    const char* what;
    const char16_t* line;
    const char* guid;
    const char* hwnd;
  } cases[] = {
      {"usual form", u"/BookGUID={A} /HWND=1234", "{A}", "1234"},
      {"either order", u"/HWND=1234 /BookGUID={A}", "{A}", "1234"},
      {"no spaces between tokens", u"/HWND=1234/BookGUID=x", "x", "1234"},
      {"lower-case key", u"/bookguid=X", "X", ""},
      {"upper-case key", u"/BOOKGUID=X", "X", ""},
      {"blank before =", u"/BookGUID = X", "", ""},
      {"quotes kept", u"/BookGUID=\"{A}\" /HWND='5'", "\"{A}\"", "'5'"},
      {"no / at all", u"BookGUID=X", "X", ""},
      {"text before the first /", u"C:\\prog.exe /BookGUID=X", "X", ""},
      {"key twice: first wins", u"/BookGUID=first /BookGUID=second", "first", ""},
      {"value trimmed", u"/BookGUID=\t X \r\n/HWND=  7  ", "X", "7"},
      {"empty value", u"/BookGUID= /HWND=", "", ""},
      {"key is a prefix only", u"/BookGUIDx=1 /HWNDs=2", "", ""},
      {"nothing", u"", "", ""},
  };
  for (const auto& c : cases) {
    std::vector<WString> tokens;
    SplitString(c.line, u'/', &tokens);
    EXPECT_EQ(U8(GetCommandLineValue(kBookGuidKey, tokens)), c.guid) << c.what;
    EXPECT_EQ(U8(GetCommandLineValue(kWindowKey, tokens)), c.hwnd) << c.what;
  }
}

TEST(CommandLine, WindowValueNamesALiveWindowOrNothing) {
  platform::MessageWindow window;
  ASSERT_TRUE(window.Create([](platform::UINT, platform::WPARAM, platform::LPARAM) { return 0; }));
  std::string live = std::to_string(platform::HwndToNumber(window.hwnd()));

  struct Case {
    std::string value;
    bool is_live;
  } cases[] = {
      {live, true},
      {" \t" + live, true},       // leading white space
      {"+" + live, true},         // one sign
      {live + "xyz", true},       // digits up to the first other character
      {"", false},                // missing
      {"0", false},
      {"abc", false},             // no digits: 0
      {"-" + live, false},
      {"++" + live, false},
      {"99999999999999999999", false},  // saturates, names no window
  };
  for (const auto& c : cases) {
    platform::HWND h = WindowFromCommandLineValue(platform::Utf8ToWide(c.value));
    if (c.is_live)
      EXPECT_EQ(h, window.hwnd()) << c.value;
    else
      EXPECT_EQ(h, nullptr) << c.value;
  }
  window.Destroy();
  EXPECT_EQ(WindowFromCommandLineValue(platform::Utf8ToWide(live)), nullptr);
}

}  // namespace
}  // namespace qs::app
