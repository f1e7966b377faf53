// GetUserDefaultLCID: the user's locale as a Windows locale identifier
// (LCID), which picks the folder of the translations.
#pragma once

#include "platform/win_types.h"

namespace platform {

using LCID = DWORD;

// The identifier of the POSIX locale in LC_ALL, LC_MESSAGES or LANG (the
// first that is set): "zh_CN.UTF-8" 2052, "zh_TW" 1028, "zh_HK" 3076,
// "de_DE" 1031, "en_US" 1033, "ja_JP" 1041 ... A territory the table lacks
// takes its language's main identifier ("de_BE" 1031); C, POSIX, nothing
// set and unknown languages give 1033 (English, United States), as Windows
// installs default to it.
LCID GetUserDefaultLCID();

// The same mapping for one locale name.
LCID LcidOfLocale(const char* locale);

}  // namespace platform
