// Percent-encoding and decoding (see percent_text.h).
#include "util/percent_text.h"

void AppendPercentEscape(uint8_t byte, std::string* out) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out->push_back('%');
  out->push_back(kHex[byte >> 4]);
  out->push_back(kHex[byte & 15]);
}

void AppendPercentEncoded(std::string_view text, const CKeptBytes& kept, std::string* out) {
  for (char c : text) {
    const auto b = static_cast<uint8_t>(c);
    if (kept.Keeps(b)) {
      out->push_back(c);
    } else {
      AppendPercentEscape(b, out);
    }
  }
}

std::string PercentEncoded(std::string_view text, const CKeptBytes& kept) {
  std::string out;
  out.reserve(text.size());
  AppendPercentEncoded(text, kept, &out);
  return out;
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string PercentDecoded(std::string_view text, EPercentPlus plus) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%' && i + 2 < text.size() && HexDigitValue(text[i + 1]) >= 0 && HexDigitValue(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexDigitValue(text[i + 1]) * 16 + HexDigitValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back(c == '+' && plus == EPercentPlus::kBlank ? ' ' : c);
    }
  }
  return out;
}
