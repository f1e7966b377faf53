// Encoding and decoding of modification log entry texts (see log_text.h).
#include "desktop/store/log_text.h"

#include "util/percent_text.h"

namespace qs::desktop {

namespace {

void Encode(const std::string& s, std::string* out) { AppendPercentEncoded(s, CKeptBytes::Unreserved(), out); }

std::string Decode(const std::string& s) { return PercentDecoded(s, EPercentPlus::kBlank); }

}  // namespace

std::string EncodeLogText(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out;
  for (const auto& [key, value] : fields) {
    if (!out.empty()) out.push_back('&');
    Encode(key, &out);
    out.push_back('=');
    Encode(value, &out);
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> DecodeLogText(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> fields;
  size_t start = 0;
  while (start <= text.size() && !text.empty()) {
    size_t end = text.find('&', start);
    if (end == std::string::npos) end = text.size();
    std::string pair = text.substr(start, end - start);
    size_t eq = pair.find('=');
    if (!pair.empty()) {
      if (eq == std::string::npos)
        fields.emplace_back(Decode(pair), "");
      else
        fields.emplace_back(Decode(pair.substr(0, eq)), Decode(pair.substr(eq + 1)));
    }
    start = end + 1;
  }
  return fields;
}

}  // namespace qs::desktop
