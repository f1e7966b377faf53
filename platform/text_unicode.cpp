// IsTextUnicode from byte statistics and the character properties of ICU.
#include "platform/text_unicode.h"

#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include <bitset>
#include <cstdint>

namespace platform {

namespace {

bool IsTextControl(uint16_t u) { return u == 0x0009 || u == 0x000A || u == 0x000D || u == 0x0020; }

// A unit that text practically never holds: unassigned, private use, or a
// control other than the line and page controls.
bool IsOddUnit(uint16_t u) {
  if (u == 0x0009 || u == 0x000A || u == 0x000C || u == 0x000D) return false;
  int8_t type = u_charType(u);
  return type == U_UNASSIGNED || type == U_PRIVATE_USE_CHAR || type == U_CONTROL_CHAR;
}

}  // namespace

BOOL IsTextUnicode(const void* data, int size, int* result) {
  const int wanted = result ? *result : 0xFFFF;
  if (result) *result = 0;
  if (!data || size < 2) return FALSE;
  const uint8_t* b = static_cast<const uint8_t*>(data);
  int found = 0;
  if (size % 2 != 0) found |= IS_TEXT_UNICODE_ODD_LENGTH;

  const size_t n = static_cast<size_t>(size) / 2;
  auto unit = [b](size_t i) { return static_cast<uint16_t>(b[2 * i] | (b[2 * i + 1] << 8)); };
  const uint16_t first = unit(0);
  if (first == 0xFEFF) found |= IS_TEXT_UNICODE_SIGNATURE;
  if (first == 0xFFFE) found |= IS_TEXT_UNICODE_REVERSE_SIGNATURE;

  std::bitset<256> low_values, high_values;
  size_t zero_high = 0, zero_low = 0, controls = 0, reverse_controls = 0, odd_units = 0, ascii_pairs = 0;
  bool illegal = false, null_bytes = false;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t lo = b[2 * i], hi = b[2 * i + 1];
    const uint16_t u = unit(i);
    const uint16_t swapped = static_cast<uint16_t>((lo << 8) | hi);
    low_values.set(lo);
    high_values.set(hi);
    if (hi == 0) ++zero_high;
    if (lo == 0) ++zero_low;
    if (lo == 0 || hi == 0) null_bytes = true;
    if (hi >= 0x20 && hi < 0x7F && lo >= 0x20 && lo < 0x7F) ++ascii_pairs;
    if (IsTextControl(u)) ++controls;
    if (IsTextControl(swapped)) ++reverse_controls;
    if (u == 0x0000 || u == 0xFFFF || (u == 0xFFFE && i > 0) || u == 0x0A0D) illegal = true;
    if (U16_IS_LEAD(u)) {
      if (i + 1 < n && U16_IS_TRAIL(unit(i + 1))) {
        // A valid pair; the trail is looked at on the next round as well,
        // so skip its own checks by counting it here.
        ++i;
        low_values.set(b[2 * i]);
        high_values.set(b[2 * i + 1]);
        continue;
      }
      illegal = true;
    } else if (U16_IS_TRAIL(u)) {
      illegal = true;
    } else if (IsOddUnit(u)) {
      ++odd_units;
    }
  }
  if (odd_units * 20 > n) illegal = true;

  if (zero_high == n) found |= IS_TEXT_UNICODE_ASCII16;
  if (zero_low == n) found |= IS_TEXT_UNICODE_REVERSE_ASCII16;
  const size_t low_variety = low_values.count(), high_variety = high_values.count();
  // UTF-16LE of any script spreads its low bytes over all values while the
  // high bytes stay in the few blocks of its script; 8-bit text read as
  // units mostly pairs two printable ASCII bytes.
  const size_t beyond_latin = n - zero_high;
  if (high_variety <= low_variety && ascii_pairs * 2 < beyond_latin) found |= IS_TEXT_UNICODE_STATISTICS;
  if (beyond_latin == 0 && zero_high > 0) found |= IS_TEXT_UNICODE_STATISTICS;
  if (low_variety * 2 <= high_variety) found |= IS_TEXT_UNICODE_REVERSE_STATISTICS;
  if (controls > 0) found |= IS_TEXT_UNICODE_CONTROLS;
  if (reverse_controls > 0) found |= IS_TEXT_UNICODE_REVERSE_CONTROLS;
  if (illegal) found |= IS_TEXT_UNICODE_ILLEGAL_CHARS;
  if (null_bytes) found |= IS_TEXT_UNICODE_NULL_BYTES;
  found &= wanted;
  if (result) *result = found;

  if (found & IS_TEXT_UNICODE_SIGNATURE) return TRUE;
  if (found & (IS_TEXT_UNICODE_NOT_UNICODE_MASK | IS_TEXT_UNICODE_REVERSE_SIGNATURE |
               IS_TEXT_UNICODE_REVERSE_ASCII16))
    return FALSE;
  if (found & IS_TEXT_UNICODE_ASCII16) return TRUE;
  if ((found & IS_TEXT_UNICODE_REVERSE_CONTROLS) && !(found & IS_TEXT_UNICODE_CONTROLS)) return FALSE;
  if (found & IS_TEXT_UNICODE_REVERSE_STATISTICS) return FALSE;
  const bool latin_units = zero_high > 0;
  return (found & IS_TEXT_UNICODE_STATISTICS) && ((found & IS_TEXT_UNICODE_CONTROLS) || latin_units) ? TRUE : FALSE;
}

}  // namespace platform
