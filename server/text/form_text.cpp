// URL-encoded form texts.
#include "server/text/form_text.h"

#include "util/percent_text.h"

namespace qs::server {
// "%XX" is a byte, a malformed escape stays as written; in a form "+" is a
// blank, in a path it is itself.
std::string DecodeFormComponent(std::string_view text) { return PercentDecoded(text, EPercentPlus::kBlank); }

std::string DecodePercentEscapes(std::string_view text) { return PercentDecoded(text); }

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
