// Separating CJK characters and cutting queries into words.
#include "server/store/search_words.h"

#include <cstdint>

namespace qs::server {
namespace {

// Reads the UTF-8 character at `at`, moving past it; a stray byte reads as
// itself.
uint32_t NextCodePoint(const std::string& s, size_t* at) {
  unsigned char c = static_cast<unsigned char>(s[*at]);
  int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
  if (*at + extra >= s.size() + (extra ? 0 : 1)) extra = 0;
  uint32_t cp = extra == 0 ? c : c & (0x3F >> extra);
  for (int i = 1; i <= extra; ++i) cp = (cp << 6) | (static_cast<unsigned char>(s[*at + i]) & 0x3F);
  *at += 1 + extra;
  return cp;
}

// Scripts written without spaces between words (and Hangul, whose words
// carry their endings): ideographs, kana, Hangul syllables.
bool IsCjk(uint32_t cp) {
  return (cp >= 0x3040 && cp <= 0x30FF) || (cp >= 0x3400 && cp <= 0x4DBF) || (cp >= 0x4E00 && cp <= 0x9FFF) ||
         (cp >= 0xAC00 && cp <= 0xD7AF) || (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0xFF66 && cp <= 0xFF9F) ||
         (cp >= 0x20000 && cp <= 0x3FFFF);
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

std::string SeparateCjkCharacters(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 2);
  bool previous_cjk = false;
  size_t at = 0;
  while (at < text.size()) {
    size_t start = at;
    bool cjk = IsCjk(NextCodePoint(text, &at));
    if (start > 0 && (cjk || previous_cjk)) out += kZeroWidthSpace;
    out.append(text, start, at - start);
    previous_cjk = cjk;
  }
  return out;
}

std::string WithoutZeroWidthSpaces(std::string s) {
  for (size_t at = s.find(kZeroWidthSpace); at != std::string::npos; at = s.find(kZeroWidthSpace, at)) s.erase(at, 3);
  return s;
}

std::vector<std::string> TypedWords(const std::string& typed) {
  std::vector<std::string> words;
  size_t at = 0;
  while (at < typed.size()) {
    while (at < typed.size() && IsBlank(typed[at])) ++at;
    size_t end = at;
    while (end < typed.size() && !IsBlank(typed[end])) ++end;
    if (end == at) break;
    words.push_back(SeparateCjkCharacters(typed.substr(at, end - at)));
    at = end;
  }
  return words;
}

std::string TextExcerpt(const std::string& text) {
  if (text.size() <= kExcerptBytes) return text;
  size_t end = kExcerptBytes;
  // Never half a character: back to the start of the one cut.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  size_t space = text.rfind(' ', end);
  if (space != std::string::npos && space > end / 2) end = space;
  return text.substr(0, end);
}

std::string LeadingWords(const std::string& text, size_t words) {
  size_t at = 0, taken = 0;
  while (at < text.size() && text[at] == ' ') ++at;
  size_t start = at;
  while (at < text.size() && taken < words) {
    size_t space = text.find(' ', at);
    if (space == std::string::npos) space = text.size();
    ++taken;
    at = space;
    while (at < text.size() && text[at] == ' ') ++at;
  }
  // Text without spaces (Chinese, a long token) is cut by bytes instead.
  constexpr size_t kMostBytes = 240;
  if (at - start > kMostBytes) {
    at = start + kMostBytes;
    while (at > start && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  }
  std::string out = text.substr(start, at - start);
  while (!out.empty() && out.back() == ' ') out.pop_back();
  if (at < text.size()) out += "…";
  return out;
}

}  // namespace qs::server
