// Number texts, message formatting, replacement ignoring case, GUID texts.
#include "util/text_utils.h"

#include <cstdio>

#include "platform/guid.h"

using platform::WString;
using platform::WStringView;

namespace {

// Every `placeholder` in `text` replaced by `arg`, scanning left to right.
WString ReplaceAll(WStringView text, WStringView placeholder, WStringView arg) {
  WString out;
  out.reserve(text.size());
  size_t pos = 0;
  for (;;) {
    size_t hit = text.find(placeholder, pos);
    if (hit == WStringView::npos) break;
    out.append(text.substr(pos, hit - pos));
    out.append(arg);
    pos = hit + placeholder.size();
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace

WString IntToText(int32_t value) { return platform::IntToWide(value); }

WString HexText8(uint32_t value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08X", value);
  return platform::AsciiToWide(buf);
}

WString FormatText1(WStringView templ, WStringView arg) { return ReplaceAll(templ, u"%1", arg); }

WString FormatText2(WStringView templ, WStringView arg1, WStringView arg2) {
  return ReplaceAll(FormatText1(templ, arg1), u"%2", arg2);
}

int ReplaceNoCase(WStringView pattern, WString& text, WStringView replacement) {
  if (pattern.empty()) return 0;
  int count = 0;
  size_t pos = 0;
  for (;;) {
    pos = platform::FindNoCase(text, pattern, pos);
    if (pos == WString::npos) break;
    text.replace(pos, pattern.size(), replacement);
    pos += replacement.size();
    ++count;
  }
  return count;
}

WString LeftText(size_t count, WStringView chars) {
  WStringView head = chars.substr(0, count);
  size_t nul = head.find(u'\0');
  if (nul != WStringView::npos) head = head.substr(0, nul);
  return WString(head);
}

WString NewGuidText() {
  platform::GUID g;
  if (platform::Failed(platform::CoCreateGuid(&g))) return {};
  return platform::GuidToText(g);
}
