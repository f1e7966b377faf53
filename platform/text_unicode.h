// IsTextUnicode: whether a byte buffer without a byte order mark holds
// UTF-16LE text, judged from the statistics of its bytes.
#pragma once

#include "platform/win_types.h"

namespace platform {

// The tests, as bits of the in/out `result` argument.
inline constexpr int IS_TEXT_UNICODE_ASCII16 = 0x0001;             // every unit below 0x100
inline constexpr int IS_TEXT_UNICODE_STATISTICS = 0x0002;          // byte statistics of UTF-16LE text
inline constexpr int IS_TEXT_UNICODE_CONTROLS = 0x0004;            // holds TAB, LF, CR or space units
inline constexpr int IS_TEXT_UNICODE_SIGNATURE = 0x0008;           // starts with FF FE
inline constexpr int IS_TEXT_UNICODE_REVERSE_ASCII16 = 0x0010;     // the same, big-endian
inline constexpr int IS_TEXT_UNICODE_REVERSE_STATISTICS = 0x0020;
inline constexpr int IS_TEXT_UNICODE_REVERSE_CONTROLS = 0x0040;
inline constexpr int IS_TEXT_UNICODE_REVERSE_SIGNATURE = 0x0080;
inline constexpr int IS_TEXT_UNICODE_ILLEGAL_CHARS = 0x0100;       // units no text holds (see below)
inline constexpr int IS_TEXT_UNICODE_ODD_LENGTH = 0x0200;
inline constexpr int IS_TEXT_UNICODE_NULL_BYTES = 0x1000;          // zero bytes: not plain 8-bit text
inline constexpr int IS_TEXT_UNICODE_UNICODE_MASK = 0x000F;
inline constexpr int IS_TEXT_UNICODE_REVERSE_MASK = 0x00F0;
inline constexpr int IS_TEXT_UNICODE_NOT_UNICODE_MASK = 0x0F00;
inline constexpr int IS_TEXT_UNICODE_NOT_ASCII_MASK = 0xF000;

// Judges `size` bytes as UTF-16LE. `result`, when given, names the tests to
// run on entry and receives the ones that matched; null runs them all.
//
// TRUE when the data starts with the FF FE mark, or when nothing speaks
// against UTF-16LE — even length, no illegal units (U+0000, U+FFFE, U+FFFF,
// CR LF packed into one unit, unpaired surrogates, or more than one unit in
// twenty that is unassigned, private or a control other than TAB/LF/FF/CR),
// no big-endian evidence — and the bytes look like UTF-16LE: every unit
// below 0x100, or (statistics) high bytes no more varied than low bytes and
// fewer than half of the units beyond Latin-1 made of two printable ASCII
// bytes, together with line-break/space units or Latin-1 units. 8-bit text
// read as units mostly pairs two printable ASCII bytes (or, for double-byte
// code pages, gives surrogates and private-use units), so it fails.
BOOL IsTextUnicode(const void* data, int size, int* result);

}  // namespace platform
