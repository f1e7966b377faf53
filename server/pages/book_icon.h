// The server's icon, asked for by every browser at /favicon.ico: a 16x16
// picture of an open book in the Windows icon format.
#pragma once

#include <string_view>

namespace qs::server {

std::string_view FaviconIco();

}  // namespace qs::server
