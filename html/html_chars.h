// Character tests shared by the HTML scanners. They sit on the hot path of
// page rewriting, so the ASCII cases are answered inline and only other
// characters go to the full Unicode tables.
#pragma once

#include "platform/wide.h"

namespace kel_html {

// White space as platform::IsWhiteSpace counts it (TAB, LF, VT, FF, CR and
// blank among ASCII; Unicode spaces beyond).
inline bool IsSpace(char16_t c) {
  if (c < 0x80) return c == u' ' || (c >= u'\t' && c <= u'\r');
  return platform::IsWhiteSpace(c);
}

inline bool IsAsciiLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

// True when the NUL-terminated text at `p` begins with `word`, ignoring
// case by simple case folding. Stops at the text's end.
inline bool StartsNoCase(const char16_t* p, platform::WStringView word) {
  for (size_t i = 0; i < word.size(); ++i) {
    if (!p[i] || platform::FoldCase(p[i]) != platform::FoldCase(word[i])) return false;
  }
  return true;
}

// The same with only A-Z folded, for words made of ASCII letters.
inline bool StartsNoCaseAscii(const char16_t* p, platform::WStringView word) {
  for (size_t i = 0; i < word.size(); ++i) {
    if (!p[i] || platform::FoldAscii(p[i]) != platform::FoldAscii(word[i])) return false;
  }
  return true;
}

inline size_t TextLength(const char16_t* p) { return std::char_traits<char16_t>::length(p); }

}  // namespace kel_html
