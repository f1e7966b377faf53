// The written forms of a GUID (see guid_text.h).
#include "util/guid_text.h"

#include "platform/guid.h"
#include "platform/wide.h"

std::string GuidRegistryText(std::string_view text) {
  platform::GUID g;
  if (!platform::TextToGuid(platform::Utf8ToWide(text), &g)) return {};
  return platform::WideToUtf8(platform::GuidToText(g));
}

std::string GuidAddressText(std::string_view text) {
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
  if (text.size() != 36) return {};
  std::string out(text);
  for (size_t i = 0; i < out.size(); ++i) {
    char& c = out[i];
    bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen_place) {
      if (c != '-') return {};
      continue;
    }
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return {};
  }
  return out;
}
