// UrlEscapeA: the shell's URL escaping of 8-bit text, for the one way the
// system calls it: the whole string as a single path segment
// (URL_ESCAPE_SEGMENT_ONLY), optionally with "%" escaped too
// (URL_ESCAPE_PERCENT). The server decodes what this produces, so the set of
// bytes it escapes is part of the wire format.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/com.h"

namespace platform {

inline constexpr uint32_t URL_ESCAPE_SEGMENT_ONLY = 0x00002000;
inline constexpr uint32_t URL_ESCAPE_PERCENT = 0x00001000;

// Escapes the NUL-terminated `url` into `escaped`, whose capacity in bytes is
// `*cch_escaped` on entry. Each escaped byte becomes "%" and two upper-case
// hexadecimal digits. Escaped: the bytes 0x01-0x1F and 0x7F-0xFF, space and
// < > " { } | \ ^ [ ] ` & / ? #, and "%" when URL_ESCAPE_PERCENT is given.
// Everything else is copied, so "=", "+", "%" (by default), letters, digits
// and ! $ ' ( ) * , - . : ; @ _ ~ pass unchanged.
//
// S_OK: the result and its terminator were written and `*cch_escaped` holds
// its length without the terminator. E_POINTER: the buffer is too small;
// nothing usable was written and `*cch_escaped` holds the size needed,
// terminator included. E_INVALIDARG: a null argument, or a flag set other
// than URL_ESCAPE_SEGMENT_ONLY with or without URL_ESCAPE_PERCENT (whole
// URLs with server and query parts are never escaped by this system).
HRESULT UrlEscapeA(const char* url, char* escaped, uint32_t* cch_escaped, uint32_t flags);

// Whether UrlEscapeA with `flags` escapes `byte`. The table behind it.
bool UrlEscapeEscapesByte(uint8_t byte, uint32_t flags);

// The escaped form of `text` (which may hold no NUL) as a string, for callers
// that do not need the buffer protocol.
std::string UrlEscapeSegment(std::string_view text, uint32_t flags = URL_ESCAPE_SEGMENT_ONLY);

}  // namespace platform
