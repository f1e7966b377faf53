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

// True when the NUL-terminated text at `p` begins with `word`, ignoring the
// case of A-Z only. HTML names and keywords are ASCII and browsers fold
// nothing else: with full Unicode folding "\u017F" (long s) would read as
// "s" and "</\u017Fcript>" would end a script. Stops at the text's end.
inline bool StartsNoCaseAscii(const char16_t* p, platform::WStringView word) {
  for (size_t i = 0; i < word.size(); ++i) {
    if (!p[i] || platform::FoldAscii(p[i]) != platform::FoldAscii(word[i])) return false;
  }
  return true;
}

// Whole-text equality with the same folding.
inline bool EqualsNoCaseAscii(platform::WStringView a, platform::WStringView b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (platform::FoldAscii(a[i]) != platform::FoldAscii(b[i])) return false;
  }
  return true;
}

inline size_t TextLength(const char16_t* p) { return std::char_traits<char16_t>::length(p); }

}  // namespace kel_html
