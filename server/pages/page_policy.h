// What a browser may do on the pages the server writes itself (the book
// list, the contents, the reading view, search results). Like the policy of
// uploaded files, it allows no script and nothing from elsewhere; unlike
// it, it lets the search form be sent, to this server only.
#pragma once

namespace qs::server {

inline constexpr char kServerPagePolicy[] =
    "default-src 'self' data:; style-src 'self' 'unsafe-inline' data:; script-src 'none'; object-src 'none'; "
    "base-uri 'none'; form-action 'self'; frame-ancestors 'self'; "
    "sandbox allow-same-origin allow-forms allow-popups allow-popups-to-escape-sandbox allow-downloads";

// Where the server's stylesheet is served (see book_style.h).
inline constexpr char kBookStylesheetPath[] = "/qsweb/static/book.css";

}  // namespace qs::server
