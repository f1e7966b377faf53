// Wide text: the UTF-16 strings the system works in, their conversion to and
// from UTF-8, and the character rules the Windows C runtime and shell gave
// the program (case-insensitive comparison, wide white space, wcstol).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/secret.h"

namespace platform {

using WString = std::u16string;
using WStringView = std::u16string_view;

// UTF-8 bytes to UTF-16; ill-formed sequences become U+FFFD.
WString Utf8ToWide(std::string_view utf8);
// UTF-16 to UTF-8; lone surrogates become U+FFFD.
std::string WideToUtf8(WStringView wide);
// The same for a secret: the result, and every block on the way, is wiped
// when given up.
SecretString WideToUtf8Secret(WStringView wide);
// ASCII-only literal helper for tests and constant texts: every byte becomes
// one code unit. Use Utf8ToWide for anything that may hold non-ASCII text.
WString AsciiToWide(std::string_view ascii);

// Simple case folding of one UTF-16 code unit (ICU, default folding).
// Surrogate halves are returned unchanged.
char16_t FoldCase(char16_t c);
// Folds only A-Z, for the places where only ASCII letters count.
inline char16_t FoldAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? c + 32 : c; }

// Comparison ignoring case, code unit by code unit after folding; the
// result is <0, 0 or >0 like lstrcmpi.
int CompareNoCase(WStringView a, WStringView b);
bool EqualsNoCase(WStringView a, WStringView b);
// True when `text` begins with `prefix`, ignoring case.
bool StartsWithNoCase(WStringView text, WStringView prefix);
// Position of the first occurrence of `needle` in `hay` at or after `from`,
// ignoring case; npos when absent. An empty needle is found at `from`.
size_t FindNoCase(WStringView hay, WStringView needle, size_t from = 0);
// Lower-case copy folded with FoldCase.
WString FoldText(WStringView text);

// Wide white space: ICU u_isUWhiteSpace, which covers blank, TAB, LF, VT,
// FF, CR and the other Unicode spaces iswspace knows.
bool IsWhiteSpace(char16_t c);
// Copy with white space removed from the end, then from the start.
WString TrimWhiteSpace(WStringView text);

// wcstol/_wcstoi64 rules: leading white space, one optional sign, then
// decimal digits (base 10) up to the first other character; no digits give
// 0. Values out of range saturate at the type's limits as the C runtime does.
// `consumed`, when given, receives the number of code units used (0 when no
// digits were found).
int32_t WcsToL(WStringView text, int base = 10, size_t* consumed = nullptr);
int64_t WcsToI64(WStringView text, int base = 10, size_t* consumed = nullptr);

// Decimal text of a number.
WString IntToWide(int64_t value);

}  // namespace platform
