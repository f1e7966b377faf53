// The worker's command line: the text after the program name, cut into
// tokens at every "/", and the two values the desktop application passes,
// written as /BookGUID=guid /HWND=decimal-handle in either order.
#pragma once

#include <vector>

#include "platform/wide.h"
#include "platform/window.h"

namespace qs::app {

inline constexpr char16_t kBookGuidKey[] = u"BookGUID";
inline constexpr char16_t kWindowKey[] = u"HWND";

// Appends the pieces of `text` between `separator` characters to `tokens`.
// A separator at the very start opens no empty token and one at the very
// end closes none; two in a row give an empty token; nothing is trimmed.
// With LF as the separator a CR ending a token is dropped, so the same
// operation cuts text into lines. Always returns true.
bool SplitString(platform::WStringView text, char16_t separator, std::vector<platform::WString>* tokens);

// The value of the first token that starts with key + "=" (ignoring case),
// with white space removed from its end and start; empty when no token
// matches.
platform::WString GetCommandLineValue(platform::WStringView key, const std::vector<platform::WString>& tokens);

// The window named by a command-line value: the value read as a 64-bit
// decimal number (leading white space and one sign allowed, digits up to
// the first other character, none giving 0), or null when that is not a
// window now.
platform::HWND WindowFromCommandLineValue(platform::WStringView value);

}  // namespace qs::app
