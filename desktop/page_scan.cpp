// The tag and attribute scanner of saved pages (see page_scan.h).
#include "desktop/page_scan.h"

#include <algorithm>
#include <cstdint>

namespace qs::desktop {

namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

bool StartsWithNoCase(std::string_view text, size_t at, std::string_view word) {
  if (text.size() - std::min(at, text.size()) < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i)
    if (Lower(text[at + i]) != word[i]) return false;
  return true;
}

// Position of `word` (lower case) at or after `from`, ignoring ASCII case;
// the end of the text when it is not there.
size_t FindNoCase(std::string_view text, size_t from, std::string_view word) {
  for (size_t i = from; i < text.size(); ++i)
    if (StartsWithNoCase(text, i, word)) return i;
  return text.size();
}

void AppendUtf8(uint32_t cp, std::string* out) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string DecodeReferences(std::string_view s) {
  static const struct {
    const char* name;
    char c;
  } kNamed[] = {{"amp;", '&'}, {"quot;", '"'}, {"apos;", '\''}, {"lt;", '<'}, {"gt;", '>'}};
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '&') {
      out.push_back(s[i]);
      continue;
    }
    bool done = false;
    for (const auto& n : kNamed) {
      if (StartsWithNoCase(s, i + 1, n.name)) {
        out.push_back(n.c);
        i += std::string_view(n.name).size();
        done = true;
        break;
      }
    }
    if (!done && i + 2 < s.size() && s[i + 1] == '#') {
      bool hex = s[i + 2] == 'x' || s[i + 2] == 'X';
      size_t j = i + (hex ? 3 : 2);
      uint32_t cp = 0;
      size_t digits = 0;
      for (; j < s.size() && digits < 8; ++j, ++digits) {
        char c = Lower(s[j]);
        int v = c >= '0' && c <= '9' ? c - '0' : (hex && c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1);
        if (v < 0) break;
        cp = cp * (hex ? 16 : 10) + static_cast<uint32_t>(v);
      }
      if (digits > 0 && j < s.size() && s[j] == ';' && cp > 0 && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF)) {
        AppendUtf8(cp, &out);
        i = j;
        done = true;
      }
    }
    if (!done) out.push_back('&');
  }
  return out;
}

std::string Trim(std::string s) {
  size_t b = 0, e = s.size();
  while (b < e && IsSpace(s[b])) ++b;
  while (e > b && IsSpace(s[e - 1])) --e;
  return s.substr(b, e - b);
}

bool Wanted(const std::string& tag, const std::string& attribute) {
  if (attribute == "href") return tag == "a" || tag == "area" || tag == "link";
  return attribute == "src" || attribute == "background" || attribute == "poster" || attribute == "data";
}

// Reads the start tag whose name begins at `at`; returns the position after
// its '>' (or the end of the page) and reports the wanted attributes.
size_t ReadStartTag(std::string_view html, size_t at, std::vector<QSPageReference>* refs, std::string* tag_name) {
  size_t i = at;
  std::string tag;
  while (i < html.size() && !IsSpace(html[i]) && html[i] != '>' && html[i] != '/') tag.push_back(Lower(html[i++]));
  *tag_name = tag;
  for (;;) {
    while (i < html.size() && (IsSpace(html[i]) || html[i] == '/')) ++i;
    if (i >= html.size()) return i;
    if (html[i] == '>') return i + 1;
    std::string name;
    while (i < html.size() && !IsSpace(html[i]) && html[i] != '>' && html[i] != '=' && html[i] != '/')
      name.push_back(Lower(html[i++]));
    if (name.empty()) name.push_back(html[i++]);  // a stray '=' or the like
    size_t j = i;
    while (j < html.size() && IsSpace(html[j])) ++j;
    if (j >= html.size() || html[j] != '=') {
      i = j;
      continue;
    }
    ++j;
    while (j < html.size() && IsSpace(html[j])) ++j;
    size_t begin = j, end;
    std::string_view raw;
    if (j < html.size() && (html[j] == '"' || html[j] == '\'')) {
      size_t close = html.find(html[j], j + 1);
      end = close == std::string_view::npos ? html.size() : close + 1;
      raw = html.substr(begin + 1, (close == std::string_view::npos ? html.size() : close) - begin - 1);
    } else {
      end = j;
      while (end < html.size() && !IsSpace(html[end]) && html[end] != '>') ++end;
      raw = html.substr(begin, end - begin);
    }
    if (Wanted(tag, name)) refs->push_back({tag, name, begin, end, Trim(DecodeReferences(raw))});
    i = end;
  }
}

}  // namespace

std::vector<QSPageReference> FindPageReferences(std::string_view html) {
  std::vector<QSPageReference> refs;
  size_t i = 0;
  while (i < html.size()) {
    size_t lt = html.find('<', i);
    if (lt == std::string_view::npos) break;
    if (html.compare(lt, 4, "<!--") == 0) {
      size_t close = html.find("-->", lt + 4);
      i = close == std::string_view::npos ? html.size() : close + 3;
      continue;
    }
    if (lt + 1 < html.size() && ((html[lt + 1] | 0x20) >= 'a' && (html[lt + 1] | 0x20) <= 'z')) {
      std::string tag;
      i = ReadStartTag(html, lt + 1, &refs, &tag);
      if (tag == "script" || tag == "style") {
        size_t close = FindNoCase(html, i, "</" + tag);
        i = close;
      }
      continue;
    }
    i = lt + 1;
  }
  return refs;
}

std::string PageTitle(std::string_view html) {
  size_t open = FindNoCase(html, 0, "<title");
  if (open >= html.size()) return {};
  size_t start = html.find('>', open);
  if (start == std::string_view::npos) return {};
  size_t close = FindNoCase(html, start, "</title");
  std::string text = DecodeReferences(html.substr(start + 1, close - start - 1));
  std::string out;
  for (char c : text) {
    if (IsSpace(c)) {
      if (!out.empty() && out.back() != ' ') out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return Trim(out);
}

std::string SavedFromUrl(std::string_view html) {
  size_t at = FindNoCase(html.substr(0, std::min<size_t>(html.size(), 4096)), 0, "<!-- saved from url=(");
  if (at >= html.size() || at >= 4096) return {};
  size_t paren = html.find(')', at);
  if (paren == std::string_view::npos) return {};
  size_t end = html.find("-->", paren);
  if (end == std::string_view::npos) return {};
  return Trim(std::string(html.substr(paren + 1, end - paren - 1)));
}

std::string QuoteAttributeValue(const std::string& value) {
  std::string out = "\"";
  for (char c : value) {
    if (c == '&')
      out += "&amp;";
    else if (c == '"')
      out += "&quot;";
    else
      out.push_back(c);
  }
  out.push_back('"');
  return out;
}

}  // namespace qs::desktop
