// libFuzzer target for the worker's command line: SplitString (on "/" and
// on LF), GetCommandLineValue and WindowFromCommandLineValue. The input is
// the UTF-8 text after the program name; "%HWND%" in it stands for the
// number of a real window this process opens at start, so the fuzzer also
// reaches the path that finds a window. The windows live in a private
// runtime folder. Checked on every input:
// - the tokens joined with the separator give the text back, less one
//   separator at its start and one at its end (on LF, less the CR that
//   ended a line);
// - a value is trimmed and comes from a token starting with its key;
// - a value names a window exactly when it reads as this process's window
//   number, and then the window is that one.
#include <string>
#include <vector>

#include "app/command_line.h"
#include "fuzz/fuzz_support.h"
#include "platform/message_window.h"
#include "platform/wide.h"

namespace {

using platform::WString;
using platform::WStringView;

struct CFuzzWindow {
  qs::fuzz::CFuzzTempFolder runtime{"command-line-fuzz"};
  platform::MessageWindow window;
};

// Made at the first call and closed at exit, before its folder goes.
CFuzzWindow* TheWindow() {
  static CFuzzWindow window;
  static const bool created = [] {
    setenv("XDG_RUNTIME_DIR", window.runtime.path().c_str(), 1);
    return window.window.Create([](platform::UINT, platform::WPARAM, platform::LPARAM) { return platform::LRESULT{0}; });
  }();
  if (!created) std::abort();
  return &window;
}

WString Replace(WString text, WStringView from, WStringView to) {
  for (size_t at = text.find(from); at != WString::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// What the tokens must join to: the text less one separator at each end.
WString Expected(WStringView text, char16_t separator) {
  if (!text.empty() && text.front() == separator) text.remove_prefix(1);
  if (!text.empty() && text.back() == separator) text.remove_suffix(1);
  return WString(text);
}

void CheckSplit(WStringView text, char16_t separator) {
  std::vector<WString> tokens;
  QS_FUZZ_CHECK(qs::app::SplitString(text, separator, &tokens));
  if (text.empty()) {
    QS_FUZZ_CHECK(tokens.empty());
    return;
  }
  const WString expected = Expected(text, separator);
  std::vector<WString> pieces;
  for (size_t start = 0;;) {
    size_t end = expected.find(separator, start);
    pieces.push_back(expected.substr(start, end == WString::npos ? WString::npos : end - start));
    if (end == WString::npos) break;
    start = end + 1;
  }
  QS_FUZZ_CHECK(tokens.size() == pieces.size());
  for (size_t i = 0; i < tokens.size(); ++i) {
    const bool dropped_cr = separator == u'\n' && tokens[i] + u"\r" == pieces[i];
    QS_FUZZ_CHECK(tokens[i] == pieces[i] || dropped_cr);
  }
}

void CheckValue(const std::vector<WString>& tokens, WStringView key) {
  const WString value = qs::app::GetCommandLineValue(key, tokens);
  if (value.empty()) return;
  QS_FUZZ_CHECK(!platform::IsWhiteSpace(value.front()) && !platform::IsWhiteSpace(value.back()));
  bool found = false;
  for (const WString& token : tokens) {
    if (platform::StartsWithNoCase(token, WString(key) + u"=") && token.find(value) != WString::npos) found = true;
  }
  QS_FUZZ_CHECK(found);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  CFuzzWindow* w = TheWindow();
  const WString number = platform::IntToWide(platform::HwndToNumber(w->window.hwnd()));
  if (qs::app::WindowFromCommandLineValue(number) != w->window.hwnd()) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CFuzzWindow* w = TheWindow();
  const platform::HWND own = w->window.hwnd();
  const WString text = Replace(platform::Utf8ToWide(qs::fuzz::AsChars(data, size)), u"%HWND%",
                               platform::IntToWide(platform::HwndToNumber(own)));

  CheckSplit(text, u'/');
  CheckSplit(text, u'\n');

  std::vector<WString> tokens;
  qs::app::SplitString(text, u'/', &tokens);
  CheckValue(tokens, qs::app::kBookGuidKey);
  CheckValue(tokens, qs::app::kWindowKey);

  const WString value = qs::app::GetCommandLineValue(qs::app::kWindowKey, tokens);
  const platform::HWND window = qs::app::WindowFromCommandLineValue(value);
  const bool names_own = platform::WcsToI64(value, 10) == platform::HwndToNumber(own);
  QS_FUZZ_CHECK(window == (names_own ? own : nullptr));
  return 0;
}
