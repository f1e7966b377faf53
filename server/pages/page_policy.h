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

// Every other response, whatever it is (an uploaded page or file, an
// attachment, an error, a redirect, an API reply), goes out with this
// policy: uploaded pages are shown as documents in a sandbox, with no
// scripts, plug-ins or forms, and load nothing from elsewhere, so a page can
// neither act on the server's API in the reader's name nor tell a third
// party who reads it. Styles inline in saved pages stay allowed;
// same-origin stays so a page's own images and stylesheets load, which is
// safe without scripts. A web server serving the books' files sends it too.
inline constexpr char kContentPolicy[] =
    "default-src 'self' data:; style-src 'self' 'unsafe-inline' data:; script-src 'none'; object-src 'none'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'self'; "
    "sandbox allow-same-origin allow-popups allow-popups-to-escape-sandbox allow-downloads";

// Where the server's stylesheet is served (see book_style.h).
inline constexpr char kBookStylesheetPath[] = "/qsweb/static/book.css";

}  // namespace qs::server
