// The system ANSI code page (GetACP): the code page that 8-bit text without a
// declared character set is read in.
#pragma once

#include <cstdint>

namespace platform {

// The setting QUIRESTACK_ACP (environment) when it holds a number other than
// 0 and 65001; otherwise the legacy Windows code page of the user's locale
// language (LC_ALL, LC_CTYPE, LANG in that order), as Windows would choose
// it. Never 65001, so undeclared legacy pages decode as they did on Windows.
// Read afresh at every call, so tests can change the setting.
uint32_t GetACP();

// The legacy code page for a POSIX locale name such as "zh_CN.UTF-8",
// "de_DE" or "C"; 1252 for anything unknown.
uint32_t CodePageOfLocale(const char* locale);

}  // namespace platform
