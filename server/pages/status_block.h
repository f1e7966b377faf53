// The reply the worker evaluates: anywhere in the body, "<!--QSStatusBegin",
// the status text, "QSStatusEnd-->". "OK" confirms; any other text is shown
// to the user as the reason. The status texts the server writes are its own
// fixed sentences, so none can hold the end marker.
#pragma once

#include <string>
#include <string_view>

namespace qs::server {

inline constexpr char kStatusBegin[] = "<!--QSStatusBegin";
inline constexpr char kStatusEnd[] = "QSStatusEnd-->";
inline constexpr char kStatusOk[] = "OK";

// A small HTML page holding the status block, so a person who opens the
// address in a browser reads the status too.
std::string StatusBlockPage(std::string_view status);

}  // namespace qs::server
