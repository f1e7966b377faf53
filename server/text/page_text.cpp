// Tag stripping and character references for PageTextFromHtml.
#include "server/text/page_text.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "platform/wide.h"
#include "util/text_decode.h"
#include "util/utf8.h"

namespace qs::server {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool StartsWithNoCase(std::string_view text, size_t at, std::string_view word) {
  if (text.size() - at < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    if (Lower(text[at + i]) != word[i]) return false;
  }
  return true;
}

// Where the element that opened before `from` ends: past "</name ...>", or
// the end of the text when it is never closed.
size_t SkipToEndTag(std::string_view text, size_t from, std::string_view name) {
  for (size_t at = text.find("</", from); at != std::string_view::npos; at = text.find("</", at + 2)) {
    if (StartsWithNoCase(text, at + 2, name)) {
      size_t after = at + 2 + name.size();
      if (after >= text.size() || IsSpace(text[after]) || text[after] == '>') {
        size_t close = text.find('>', after);
        return close == std::string_view::npos ? text.size() : close + 1;
      }
    }
  }
  return text.size();
}

// Past the tag that starts at `at` ('<'), quoted attribute values included.
size_t SkipTag(std::string_view text, size_t at) {
  char quote = 0;
  for (size_t i = at + 1; i < text.size(); ++i) {
    char c = text[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i + 1;
    }
  }
  return text.size();
}

// The lower-case name of the tag at `at`, without a leading '/'.
std::string TagName(std::string_view text, size_t at) {
  size_t i = at + 1;
  if (i < text.size() && text[i] == '/') ++i;
  std::string name;
  while (i < text.size() && name.size() < 16) {
    char c = Lower(text[i]);
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) break;
    name += c;
    ++i;
  }
  return name;
}

// Elements whose content is never read as text. The head is not one of
// them: its end tag may be left out, and its only text is the title.
bool IsHiddenElement(const std::string& name) {
  static constexpr std::array<const char*, 6> kHidden = {"script", "style", "title", "template", "noscript", "svg"};
  for (const char* h : kHidden) {
    if (name == h) return true;
  }
  return false;
}

// Elements that part words: the text on either side reads as two words.
bool IsBreakingElement(const std::string& name) {
  static constexpr std::array<const char*, 28> kBreaking = {
      "p",   "br",  "div",        "li", "ul", "ol",    "h1",      "h2",      "h3",     "h4",
      "h5",  "h6",  "tr",         "td", "th", "table", "section", "article", "header", "footer",
      "nav", "pre", "blockquote", "dt", "dd", "hr",    "img",     "body"};
  for (const char* b : kBreaking) {
    if (name == b) return true;
  }
  return false;
}

struct NamedReference {
  const char* name;
  uint32_t code_point;
};

// The references saved pages use for text besides the Latin-1 letters;
// others stay as written.
constexpr NamedReference kNamed[] = {
    {"amp", '&'},       {"lt", '<'},       {"gt", '>'},        {"quot", '"'},      {"apos", '\''},    {"trade", 0x2122},
    {"mdash", 0x2014},  {"ndash", 0x2013}, {"hellip", 0x2026}, {"lsquo", 0x2018},  {"rsquo", 0x2019}, {"ldquo", 0x201C},
    {"rdquo", 0x201D},  {"bull", 0x2022},  {"euro", 0x20AC},   {"thinsp", 0x2009}, {"ensp", 0x2002},  {"emsp", 0x2003},
    {"dagger", 0x2020}, {"rarr", 0x2192},  {"larr", 0x2190},
};

// The names of U+00A0 to U+00FF, in order.
constexpr const char* kLatin1[96] = {
    "nbsp",   "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",   "uml",    "copy",   "ordf",
    "laquo",  "not",    "shy",    "reg",    "macr",   "deg",    "plusmn", "sup2",   "sup3",   "acute",  "micro",
    "para",   "middot", "cedil",  "sup1",   "ordm",   "raquo",  "frac14", "frac12", "frac34", "iquest", "Agrave",
    "Aacute", "Acirc",  "Atilde", "Auml",   "Aring",  "AElig",  "Ccedil", "Egrave", "Eacute", "Ecirc",  "Euml",
    "Igrave", "Iacute", "Icirc",  "Iuml",   "ETH",    "Ntilde", "Ograve", "Oacute", "Ocirc",  "Otilde", "Ouml",
    "times",  "Oslash", "Ugrave", "Uacute", "Ucirc",  "Uuml",   "Yacute", "THORN",  "szlig",  "agrave", "aacute",
    "acirc",  "atilde", "auml",   "aring",  "aelig",  "ccedil", "egrave", "eacute", "ecirc",  "euml",   "igrave",
    "iacute", "icirc",  "iuml",   "eth",    "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide",
    "oslash", "ugrave", "uacute", "ucirc",  "uuml",   "yacute", "thorn",  "yuml"};

// Decodes the reference at `at` ('&'); false when it is none, leaving the
// '&' to be taken as text.
bool DecodeReference(std::string_view text, size_t* at, std::string* out) {
  size_t semi = text.find(';', *at + 1);
  if (semi == std::string_view::npos || semi - *at > 12) return false;
  std::string_view body = text.substr(*at + 1, semi - *at - 1);
  if (body.size() >= 2 && body[0] == '#') {
    bool hex = body[1] == 'x' || body[1] == 'X';
    std::string_view digits = body.substr(hex ? 2 : 1);
    if (digits.empty()) return false;
    uint32_t cp = 0;
    for (char c : digits) {
      int d = (c >= '0' && c <= '9')          ? c - '0'
              : (hex && c >= 'a' && c <= 'f') ? c - 'a' + 10
              : (hex && c >= 'A' && c <= 'F') ? c - 'A' + 10
                                              : -1;
      if (d < 0) return false;
      cp = cp * (hex ? 16 : 10) + static_cast<uint32_t>(d);
      if (cp > 0x10FFFF) cp = 0x110000;  // stays out of range
    }
    AppendUtf8(cp, out);
    *at = semi + 1;
    return true;
  }
  uint32_t cp = 0;
  for (const auto& n : kNamed) {
    if (body == n.name) cp = n.code_point;
  }
  for (uint32_t i = 0; i < 96 && cp == 0; ++i) {
    if (body == kLatin1[i]) cp = 0xA0 + i;
  }
  if (cp == 0) return false;
  // A non-breaking space parts words like a space.
  AppendUtf8(cp == 0xA0 ? ' ' : cp, out);
  *at = semi + 1;
  return true;
}

// Appends `c`, making every run of white space and control characters one
// space and dropping it at the start.
void AppendChar(char c, std::string* out) {
  unsigned char u = static_cast<unsigned char>(c);
  if (u < 0x20 || u == 0x7F) {
    if (!out->empty() && out->back() != ' ') *out += ' ';
    return;
  }
  if (c == ' ' && (out->empty() || out->back() == ' ')) return;
  *out += c;
}

}  // namespace

std::string PageAsUtf8(std::string_view bytes) {
  platform::WString wide;
  if (!DecodeBytes(bytes.data(), bytes.size(), wide, u"index.html")) wide.clear();
  std::string decoded = platform::WideToUtf8(wide);
  if (decoded.rfind("\xEF\xBB\xBF", 0) == 0) decoded.erase(0, 3);
  return decoded;
}

std::string PageTextFromHtml(std::string_view bytes) {
  std::string decoded = PageAsUtf8(bytes);
  std::string_view text = decoded;
  std::string out;
  out.reserve(text.size() / 2);
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '<') {
      if (text.compare(i, 4, "<!--") == 0) {
        size_t end = text.find("-->", i + 4);
        i = end == std::string_view::npos ? text.size() : end + 3;
        continue;
      }
      std::string name = TagName(text, i);
      bool closing = i + 1 < text.size() && text[i + 1] == '/';
      bool is_tag = !name.empty() || (i + 1 < text.size() && (text[i + 1] == '!' || text[i + 1] == '?'));
      if (!is_tag) {
        AppendChar(c, &out);  // a lone '<' is text
        ++i;
        continue;
      }
      i = SkipTag(text, i);
      if (!closing && IsHiddenElement(name)) i = SkipToEndTag(text, i, name);
      if (IsBreakingElement(name) || IsHiddenElement(name)) AppendChar(' ', &out);
      continue;
    }
    if (c == '&') {
      std::string decoded_ref;
      if (DecodeReference(text, &i, &decoded_ref)) {
        for (char d : decoded_ref) AppendChar(d, &out);
        continue;
      }
    }
    AppendChar(c, &out);
    ++i;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

}  // namespace qs::server
