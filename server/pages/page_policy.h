// What a browser may do on the pages the server writes itself (the book
// list, the contents, the reading view, search results). Nothing comes
// from elsewhere; the one script that runs is the server's own
// (kBookScriptPath), which moves the reading view with the article, marks
// search hits and answers keys; the search form may be sent, to this
// server only, and a link may take the reader out of a frame on a click.
#pragma once

namespace qs::server {

inline constexpr char kServerPagePolicy[] =
    "default-src 'self' data:; style-src 'self' 'unsafe-inline' data:; script-src 'self'; object-src 'none'; "
    "base-uri 'none'; form-action 'self'; frame-ancestors 'self'; "
    "sandbox allow-scripts allow-same-origin allow-forms allow-popups allow-popups-to-escape-sandbox "
    "allow-downloads allow-top-navigation-by-user-activation";

// Every other response, whatever it is (an uploaded page or file, an
// attachment, an error, a redirect, an API reply), goes out with this
// policy: uploaded pages are shown as documents in a sandbox, with no
// scripts or forms, and load nothing from elsewhere, so a page can
// neither act on the server's API in the reader's name nor tell a third
// party who reads it. Styles inline in saved pages stay allowed;
// same-origin stays so a page's own images and stylesheets load, which is
// safe without scripts. A page's own figures shown through <object> or
// <embed> (SVG drawings, mostly) load from the page's folder like its
// images; they are documents under this same policy, and the sandbox
// keeps plug-ins off. A web server serving the books' files sends it too.
inline constexpr char kContentPolicy[] =
    "default-src 'self' data:; style-src 'self' 'unsafe-inline' data:; script-src 'none'; object-src 'self'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'self'; "
    "sandbox allow-same-origin allow-popups allow-popups-to-escape-sandbox allow-downloads";

// Where the server's stylesheet is served (see book_style.h).
inline constexpr char kBookStylesheetPath[] = "/qsweb/static/book.css";
// Where the server's script for its pages is served (see book_script.h).
inline constexpr char kBookScriptPath[] = "/qsweb/static/reader.js";

}  // namespace qs::server
