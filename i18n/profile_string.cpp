// ReadProfileString on LoadTextFile.
#include "i18n/profile_string.h"

#include "util/text_decode.h"

using namespace platform;

WString ReadProfileString(WStringView path, WStringView section, WStringView key, size_t capacity) {
  WString text;
  if (capacity == 0 || !LoadTextFile(path, text)) return WString();
  bool in_section = false;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find(u'\n', pos);
    if (end == WString::npos) end = text.size();
    WString line = TrimWhiteSpace(WStringView(text).substr(pos, end - pos));
    pos = end + 1;
    if (line.empty() || line[0] == u';') continue;
    if (line[0] == u'[') {
      size_t close = line.find(u']');
      in_section = close != WString::npos && EqualsNoCase(TrimWhiteSpace(WStringView(line).substr(1, close - 1)), section);
      continue;
    }
    if (!in_section) continue;
    size_t eq = line.find(u'=');
    if (eq == WString::npos || !EqualsNoCase(TrimWhiteSpace(WStringView(line).substr(0, eq)), key)) continue;
    WString value = TrimWhiteSpace(WStringView(line).substr(eq + 1));
    if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    if (value.size() > capacity - 1) value.resize(capacity - 1);
    return value;
  }
  return WString();
}
