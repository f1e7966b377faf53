// URL-encoded form texts.
#include "server/text/form_text.h"

namespace qs::server {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%XX" is a byte, a malformed escape stays as written; in a form "+" is a
// blank, in a path it is itself.
std::string DecodeEscapes(std::string_view text, bool plus_is_blank) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+' && plus_is_blank) {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string DecodeFormComponent(std::string_view text) { return DecodeEscapes(text, true); }

std::string DecodePercentEscapes(std::string_view text) { return DecodeEscapes(text, false); }

std::map<std::string, std::string> DecodeFormText(std::string_view text) {
  std::map<std::string, std::string> fields;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('&', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view pair = text.substr(start, end - start);
    if (!pair.empty()) {
      size_t eq = pair.find('=');
      std::string key = DecodeFormComponent(pair.substr(0, eq));
      std::string value = eq == std::string_view::npos ? std::string() : DecodeFormComponent(pair.substr(eq + 1));
      fields.emplace(std::move(key), std::move(value));
    }
    start = end + 1;
  }
  return fields;
}

}  // namespace qs::server
