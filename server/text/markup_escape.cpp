// Escaping for the server's own pages and lists.
#include "server/text/markup_escape.h"

#include "util/percent_text.h"
#include "util/utf8.h"

namespace qs::server {

std::string EscapeMarkup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  ForEachUtf8CodePoint(text, [&](char32_t cp) {
    switch (cp) {
      case '&': out += "&amp;"; return;
      case '<': out += "&lt;"; return;
      case '>': out += "&gt;"; return;
      case '"': out += "&quot;"; return;
      case '\'': out += "&#39;"; return;
      case 0xFFFE:
      case 0xFFFF: cp = 0xFFFD; break;
      default:
        if (cp < 0x20 && cp != '\t' && cp != '\n' && cp != '\r') return;
    }
    if (cp < 0x80) {
      out += static_cast<char>(cp);
      return;
    }
    unsigned char bytes[4];
    out.append(reinterpret_cast<const char*>(bytes), EncodeUtf8(cp, bytes));
  });
  return out;
}

std::string EscapePathSegment(std::string_view text) { return PercentEncoded(text, CKeptBytes::Unreserved()); }

std::string EscapeUrlPath(std::string_view path) {
  std::string out;
  size_t start = 0;
  for (;;) {
    size_t slash = path.find('/', start);
    out += EscapePathSegment(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    out += '/';
    start = slash + 1;
  }
  return out;
}

}  // namespace qs::server
