// Reading one value of an INI file, as GetPrivateProfileStringW read the
// product configuration: sections and keys match without regard to case,
// the value is trimmed and loses one pair of enclosing quotes, and a value
// longer than the caller's buffer is cut to fit it.
#pragma once

#include <cstddef>

#include "platform/wide.h"

// The value of `key` in `[section]` of the file at `path`, cut to
// `capacity` - 1 units (the buffer held the terminator too). Empty when the
// file, the section or the key is missing. The file's encoding is found as
// for any text file (byte order mark, else the ANSI code page).
platform::WString ReadProfileString(platform::WStringView path, platform::WStringView section,
                                    platform::WStringView key, size_t capacity);
