// Escaping of text placed into the HTML pages and the XML server list the
// server writes: titles and names come from uploads and must never become
// markup.
#pragma once

#include <string>
#include <string_view>

namespace qs::server {

// "&", "<", ">", '"' and "'" as character references; control characters
// other than TAB, LF and CR are dropped and U+FFFE and U+FFFF replaced by
// U+FFFD (XML 1.0 cannot carry them), and so is every byte that starts no
// valid UTF-8 sequence (a lone surrogate among them): the text is well-formed
// in any page or feed, whatever a title held.
std::string EscapeMarkup(std::string_view text);

// A URL path segment: every byte but A-Z a-z 0-9 - . _ ~ as %XX.
std::string EscapePathSegment(std::string_view text);

// A URL path: each segment escaped as above, the "/" between them kept.
std::string EscapeUrlPath(std::string_view path);

}  // namespace qs::server
