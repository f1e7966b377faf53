// The escape conventions of translation files: keys and values are stored
// escaped, so a line break inside a text is written as backslash n and a
// double quote is doubled.
#pragma once

#include "platform/wide.h"

// In place, left to right, never re-escaping what was inserted: backslash ->
// two backslashes, CR -> \r, LF -> \n, TAB -> \t, " -> "".
void Escape(platform::WString& text);

// In place, left to right up to the last but one character: \\ \r \n \t
// become backslash, CR, LF, TAB; a backslash before anything else stays;
// "" becomes ".
void Unescape(platform::WString& text);
