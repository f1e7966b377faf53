// Escape and Unescape of translation texts.
#include "i18n/translation_escape.h"

using platform::WString;

void Escape(WString& text) {
  WString out;
  out.reserve(text.size() + 8);
  for (char16_t c : text) {
    switch (c) {
      case u'\\': out += u"\\\\"; break;
      case u'\r': out += u"\\r"; break;
      case u'\n': out += u"\\n"; break;
      case u'\t': out += u"\\t"; break;
      case u'"': out += u"\"\""; break;
      default: out.push_back(c);
    }
  }
  text.swap(out);
}

void Unescape(WString& text) {
  WString out;
  out.reserve(text.size());
  size_t i = 0;
  for (; i + 1 < text.size(); ++i) {
    const char16_t c = text[i], next = text[i + 1];
    if (c == u'\\') {
      char16_t replaced = 0;
      switch (next) {
        case u'\\': replaced = u'\\'; break;
        case u'r': replaced = u'\r'; break;
        case u'n': replaced = u'\n'; break;
        case u't': replaced = u'\t'; break;
        default: break;
      }
      if (replaced) {
        out.push_back(replaced);
        ++i;
        continue;
      }
    } else if (c == u'"' && next == u'"') {
      out.push_back(u'"');
      ++i;
      continue;
    }
    out.push_back(c);
  }
  if (i < text.size()) out.push_back(text[i]);
  text.swap(out);
}
