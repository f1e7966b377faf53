// The reference finder of style sheets (see css_scan.h).
#include "desktop/import/css_scan.h"

#include <algorithm>
#include <cstdint>

#include "util/utf8.h"

namespace qs::desktop {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool IsHex(char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }
bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80 || c == '\\';
}

bool StartsNoCase(std::string_view s, size_t at, std::string_view word) {
  if (s.size() - std::min(at, s.size()) < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    char c = s[at + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != word[i]) return false;
  }
  return true;
}

// `s` with its CSS escapes decoded: "\" and up to six hex digits (and one
// blank after them) is that character, "\" and a line end is nothing, "\"
// and any other character is that character.
std::string Unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 >= s.size()) {
      out.push_back(s[i]);
      continue;
    }
    ++i;
    if (IsHex(s[i])) {
      uint32_t cp = 0;
      size_t n = 0;
      for (; i < s.size() && n < 6 && IsHex(s[i]); ++i, ++n) {
        char c = static_cast<char>(s[i] | 0x20);
        cp = cp * 16 + static_cast<uint32_t>(c <= '9' ? c - '0' : c - 'a' + 10);
      }
      if (i < s.size() && IsSpace(s[i])) {
        if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
      } else {
        --i;
      }
      AppendUtf8(cp, &out);
    } else if (s[i] == '\n' || s[i] == '\f') {
      // an escaped line end continues a string
    } else if (s[i] == '\r') {
      if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

std::string Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && IsSpace(s[b])) ++b;
  while (e > b && IsSpace(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

// The end of the string whose opening quote is at `at`: after its closing
// quote, or at an unescaped line end (a bad string) or the end of the text.
size_t StringEnd(std::string_view css, size_t at) {
  char quote = css[at];
  for (size_t i = at + 1; i < css.size(); ++i) {
    if (css[i] == '\\') {
      ++i;
    } else if (css[i] == quote) {
      return i + 1;
    } else if (css[i] == '\n' || css[i] == '\r' || css[i] == '\f') {
      return i;
    }
  }
  return css.size();
}

std::string StringValue(std::string_view css, size_t begin, size_t end) {
  size_t inner_end = end > begin + 1 && css[end - 1] == css[begin] ? end - 1 : end;
  return Unescape(css.substr(begin + 1, inner_end - begin - 1));
}

}  // namespace

std::vector<QSCssReference> FindCssReferences(std::string_view css) {
  std::vector<QSCssReference> refs;
  size_t i = 0;
  bool after_import = false;  // the next url() is the one @import names
  while (i < css.size()) {
    char c = css[i];
    if (c == '/' && i + 1 < css.size() && css[i + 1] == '*') {
      size_t close = css.find("*/", i + 2);
      i = close == std::string_view::npos ? css.size() : close + 2;
    } else if (c == '"' || c == '\'') {
      i = StringEnd(css, i);
    } else if (c == '\\') {
      i += 2;
    } else if (c == '@' && StartsNoCase(css, i + 1, "import") && !(i + 7 < css.size() && IsNameChar(css[i + 7]))) {
      size_t j = i + 7;
      while (j < css.size() && (IsSpace(css[j]) || (css[j] == '/' && j + 1 < css.size() && css[j + 1] == '*'))) {
        if (css[j] == '/') {
          size_t close = css.find("*/", j + 2);
          j = close == std::string_view::npos ? css.size() : close + 2;
        } else {
          ++j;
        }
      }
      if (j < css.size() && (css[j] == '"' || css[j] == '\'')) {
        size_t end = StringEnd(css, j);
        refs.push_back({j, end, Trim(StringValue(css, j, end)), true, true});
        i = end;
      } else {
        after_import = StartsNoCase(css, j, "url(");
        i = j;
      }
    } else if ((c == 'u' || c == 'U') && StartsNoCase(css, i, "url(") && (i == 0 || !IsNameChar(css[i - 1]))) {
      size_t begin = i + 4;
      size_t j = begin;
      while (j < css.size() && IsSpace(css[j])) ++j;
      size_t end;
      std::string value;
      if (j < css.size() && (css[j] == '"' || css[j] == '\'')) {
        size_t str_end = StringEnd(css, j);
        value = StringValue(css, j, str_end);
        end = str_end;
        while (end < css.size() && IsSpace(css[end])) ++end;
        if (end >= css.size() || css[end] != ')') {
          // Not a url() with one string in it: a function of its own.
          i = str_end;
          continue;
        }
      } else {
        end = j;
        while (end < css.size() && css[end] != ')') end += css[end] == '\\' ? 2 : 1;
        end = std::min(end, css.size());
        value = Unescape(css.substr(j, end - j));
      }
      refs.push_back({begin, end, Trim(value), false, after_import});
      after_import = false;
      i = end < css.size() ? end + 1 : end;
    } else {
      ++i;
    }
  }
  return refs;
}

std::string CssReferenceText(const QSCssReference& ref, const std::string& value) {
  bool plain = !ref.import && !value.empty();
  for (char c : value) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              std::string_view("-._~/%#?=&:;,+!*@$").find(c) != std::string_view::npos;
    if (!ok) plain = false;
  }
  if (plain) return value;
  std::string out = "\"";
  for (char c : value) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (c == '\n' || c == '\r' || c == '\f') {
      out += "\\a ";
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace qs::desktop
