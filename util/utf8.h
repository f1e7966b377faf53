// Writing one code point as UTF-8: the programs' one encoder, in two
// strengths.
#pragma once

#include <cstddef>
#include <string>

// The UTF-8 bytes of `cp` (below 0x110000) into `out`; their count. A lone
// surrogate gets its three-byte form, which is no valid UTF-8 and so never
// reads as another character (the form an address's escapes keep it in).
size_t EncodeUtf8(char32_t cp, unsigned char out[4]);

// Appends `cp` as UTF-8 text: U+0000, surrogates and values past U+10FFFF,
// which no text may hold, become U+FFFD (the form a decoded character
// reference or CSS escape takes).
void AppendUtf8(char32_t cp, std::string* out);
