// The readable text of a published page, for the search index: the page's
// bytes decoded by the character set it declares (the same decoding the
// desktop side uses when it reads a page), with tags, comments, scripts,
// styles and the head left out, character references decoded, and runs of
// white space made one space.
#pragma once

#include <string>
#include <string_view>

namespace qs::server {

// The HTML page `bytes` as UTF-8, decoded as the worker reads a page: a
// byte order mark first (a page the worker wrote starts with one, and may
// still carry the stale declaration of the character set it was saved
// in), then the declaration.
std::string PageAsUtf8(std::string_view bytes);

// UTF-8 text of the HTML page `bytes`. Control characters never come out,
// so callers may use them as markers around parts of the text.
std::string PageTextFromHtml(std::string_view bytes);

}  // namespace qs::server
