// Command-line tokens and values of the worker (see command_line.h).
#include "app/command_line.h"

namespace qs::app {

using platform::WString;
using platform::WStringView;

bool SplitString(WStringView text, char16_t separator, std::vector<WString>* tokens) {
  if (text.empty()) return true;
  size_t start = text.front() == separator ? 1 : 0;
  // At least one token, even when the text is a lone separator.
  do {
    size_t end = text.find(separator, start);
    size_t next = end == WStringView::npos ? text.size() : end + 1;
    if (end == WStringView::npos) end = text.size();
    WString token(text.substr(start, end - start));
    if (separator == u'\n' && !token.empty() && token.back() == u'\r') token.pop_back();
    tokens->push_back(std::move(token));
    start = next;
  } while (start < text.size());
  return true;
}

WString GetCommandLineValue(WStringView key, const std::vector<WString>& tokens) {
  WString prefix = WString(key) + u"=";
  for (const auto& token : tokens) {
    if (platform::StartsWithNoCase(token, prefix)) return platform::TrimWhiteSpace(WStringView(token).substr(prefix.size()));
  }
  return {};
}

platform::HWND WindowFromCommandLineValue(WStringView value) {
  platform::HWND window = platform::HwndFromNumber(platform::WcsToI64(value, 10));
  return platform::IsWindow(window) ? window : nullptr;
}

}  // namespace qs::app
