// Text helpers shared by every layer: numbers as text, the "%1"/"%2"
// message formatting, replacement ignoring case, and new GUID texts.
#pragma once

#include <cstdint>

#include "platform/wide.h"

// Decimal digits, with a leading minus sign for negative numbers.
platform::WString IntToText(int32_t value);

// Exactly eight upper-case hexadecimal digits with leading zeros: 255 gives
// "000000FF".
platform::WString HexText8(uint32_t value);

// Replaces every "%1" in `templ` by `arg`, left to right, case-sensitively;
// inserted text is not scanned again. No other placeholder or escape is
// recognised ("%2", "%%" and "%s" stay).
platform::WString FormatText1(platform::WStringView templ, platform::WStringView arg);
// FormatText1 with `arg1`, then every "%2" of that result by `arg2`, so a
// "%2" that `arg1` brought in is replaced too.
platform::WString FormatText2(platform::WStringView templ, platform::WStringView arg1, platform::WStringView arg2);

// Replaces each occurrence of `pattern` in `text`, found ignoring case, by
// `replacement`, continuing after the inserted text so replacements are
// never replaced again. Returns the number of replacements; an empty
// pattern replaces nothing.
int ReplaceNoCase(platform::WStringView pattern, platform::WString& text, platform::WStringView replacement);

// At most the first `count` units of `chars`, ending early at a zero unit.
platform::WString LeftText(size_t count, platform::WStringView chars);

// A new GUID in registry form, "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (38
// units, upper-case); empty when no GUID can be generated.
platform::WString NewGuidText();
