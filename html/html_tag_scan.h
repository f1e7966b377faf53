// Where a start or end tag ends, by the one rule the whole rewrite shares:
// the tokenizer cuts tag pieces with it, and SetHrefValue finds with it the
// ">" before which a new attribute goes. Both must agree, or an attribute
// would be written into the middle of a quoted value.
#pragma once

#include "html/html_chars.h"

namespace kel_html {

// Scanning from `q`, a position inside a tag (anywhere after its "<"): the
// ">" that ends the tag, or the NUL at the end of the text. A quote right
// after "=" (white space allowed between) opens a value that only the same
// quote closes, so `title="a>b"` does not end the tag; quotes elsewhere (as
// in an unquoted don't) are ordinary characters, as browsers read them.
inline const char16_t* FindTagClose(const char16_t* q) {
  for (;;) {
    char16_t c = *q;
    if (c == 0 || c == u'>') return q;
    ++q;
    if (c != u'=') continue;
    while (IsSpace(*q)) ++q;
    char16_t quote = *q;
    if (quote != u'"' && quote != u'\'') continue;
    ++q;
    while (*q && *q != quote) ++q;
    if (*q == 0) return q;
    ++q;
  }
}

}  // namespace kel_html
