// A page's A and AREA links in one pass (see link_scan.h).
#include "desktop/link_scan.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "desktop/page_scan.h"

namespace qs::desktop {

namespace {

constexpr size_t kEnd = std::string_view::npos;

// The tokenizer's white space once CR is read as LF.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// True when `s` at `at` holds `lower` in any ASCII letter case.
bool MatchesAt(std::string_view s, size_t at, std::string_view lower) {
  if (at > s.size() || s.size() - at < lower.size()) return false;
  for (size_t k = 0; k < lower.size(); ++k)
    if (Lower(s[at + k]) != lower[k]) return false;
  return true;
}

struct Attribute {
  std::string name;  // lower case
  std::string_view raw;  // as written, quotes included; empty without a value
};

// Reads a tag's attributes from `i` (just after its name) to its '>'. Returns
// where the tag ends, or kEnd when the page ends first (the tag is then no
// tag at all). A repeated attribute name keeps its first value.
size_t ReadAttributes(std::string_view s, size_t i, std::vector<Attribute>* attributes, bool* self_closing = nullptr) {
  const size_t n = s.size();
  if (attributes) attributes->clear();
  if (self_closing) *self_closing = false;
  auto add = [&](std::string name, std::string_view raw) {
    if (!attributes) return;
    for (const Attribute& a : *attributes)
      if (a.name == name) return;
    attributes->push_back({std::move(name), raw});
  };
  for (;;) {
    while (i < n && IsSpace(s[i])) ++i;  // before the attribute's name
    if (i >= n) return kEnd;
    if (s[i] == '>') return i + 1;
    if (s[i] == '/') {  // a self-closing mark, else nothing
      if (++i >= n) return kEnd;
      if (s[i] == '>') {
        if (self_closing) *self_closing = true;
        return i + 1;
      }
      continue;
    }
    // The name: its first character may be anything but the above, even '='.
    std::string name(1, Lower(s[i++]));
    while (i < n && !IsSpace(s[i]) && s[i] != '/' && s[i] != '>' && s[i] != '=') name.push_back(Lower(s[i++]));
    while (i < n && IsSpace(s[i])) ++i;  // after the name
    if (i >= n) return kEnd;
    if (s[i] != '=') {
      add(std::move(name), {});
      continue;  // '/', '>' or the next attribute's name
    }
    ++i;
    while (i < n && IsSpace(s[i])) ++i;  // before the value
    if (i >= n) return kEnd;
    if (s[i] == '>') {
      add(std::move(name), {});
      return i + 1;
    }
    const size_t begin = i;
    if (s[i] == '"' || s[i] == '\'') {
      size_t close = s.find(s[i], i + 1);
      if (close == kEnd) return kEnd;
      i = close + 1;  // what follows a quoted value is read as before a name
    } else {
      while (i < n && !IsSpace(s[i]) && s[i] != '>') ++i;
    }
    add(std::move(name), s.substr(begin, i - begin));
  }
}

// When `s` at `at` (just after "</") holds the end tag of `name`: where that
// end tag ends (kEnd when the page ends inside it) in `end`.
bool EndTagAt(std::string_view s, size_t at, std::string_view name, size_t* end) {
  if (!MatchesAt(s, at, name) || at + name.size() >= s.size()) return false;
  const char c = s[at + name.size()];
  if (!IsSpace(c) && c != '/' && c != '>') return false;
  *end = ReadAttributes(s, at + name.size(), nullptr);
  return true;
}

// Past the text of a raw-text or RCDATA element named `name` and its end
// tag, from `i`; kEnd when the text runs to the end of the page.
size_t SkipRawText(std::string_view s, size_t i, std::string_view name) {
  for (size_t lt = s.find("</", i); lt != kEnd; lt = s.find("</", lt + 1)) {
    size_t end = 0;
    if (EndTagAt(s, lt + 2, name, &end)) return end;
  }
  return kEnd;
}

// Past a script's text and its end tag, from `i`, through the tokenizer's
// script states: inside "<!--" a "<script" starts a double-escaped stretch
// in which "</script>" does not end the script, until "-->" or the matching
// "</script".
size_t SkipScript(std::string_view s, size_t i) {
  enum class State { kData, kEscaped, kEscapedDash, kEscapedDashDash, kDouble, kDoubleDash, kDoubleDashDash };
  State st = State::kData;
  const size_t n = s.size();
  // Letters from `at` up to a terminator (white space, '/', '>'): whether
  // they spell "script", and where reading goes on.
  auto script_word = [&](size_t at, size_t* next) {
    size_t k = at;
    while (k < n && IsAlpha(s[k])) ++k;
    if (k >= n || !(IsSpace(s[k]) || s[k] == '/' || s[k] == '>')) {
      *next = k;  // not terminated: the character is read again
      return false;
    }
    *next = k + 1;
    return k - at == 6 && MatchesAt(s, at, "script");
  };
  while (i < n) {
    const char c = s[i];
    switch (st) {
      case State::kData:
        if (c == '<') {
          size_t end = 0;
          if (i + 1 < n && s[i + 1] == '/' && EndTagAt(s, i + 2, "script", &end)) return end;
          if (s.compare(i + 1, 3, "!--") == 0) {
            st = State::kEscapedDashDash;
            i += 4;
            continue;
          }
        }
        ++i;
        break;
      case State::kEscaped:
      case State::kEscapedDash:
      case State::kEscapedDashDash:
        if (c == '-') {
          st = st == State::kEscaped ? State::kEscapedDash : State::kEscapedDashDash;
          ++i;
        } else if (c == '>' && st == State::kEscapedDashDash) {
          st = State::kData;
          ++i;
        } else if (c == '<') {
          st = State::kEscaped;
          ++i;
          if (i < n && s[i] == '/') {
            size_t end = 0;
            if (EndTagAt(s, i + 1, "script", &end)) return end;
            ++i;
          } else if (i < n && IsAlpha(s[i])) {
            size_t next = 0;
            if (script_word(i, &next)) st = State::kDouble;
            i = next;
          }
        } else {
          st = State::kEscaped;
          ++i;
        }
        break;
      case State::kDouble:
      case State::kDoubleDash:
      case State::kDoubleDashDash:
        if (c == '-') {
          st = st == State::kDouble ? State::kDoubleDash : State::kDoubleDashDash;
          ++i;
        } else if (c == '>' && st == State::kDoubleDashDash) {
          st = State::kData;
          ++i;
        } else if (c == '<') {
          st = State::kDouble;
          ++i;
          if (i < n && s[i] == '/') {
            size_t next = 0;
            if (script_word(i + 1, &next)) st = State::kEscaped;
            i = next;
          }
        } else {
          st = State::kDouble;
          ++i;
        }
        break;
    }
  }
  return kEnd;
}

// Where a comment that starts at `lt` ("<!--") ends: at the first "-->"
// (which may use the opening's dashes, as in "<!-->") or "--!>" after the
// opening.
size_t SkipComment(std::string_view s, size_t lt) {
  for (size_t p = s.find("--", lt + 2); p != kEnd; p = s.find("--", p + 1)) {
    if (p + 2 < s.size() && s[p + 2] == '>') return p + 3;
    if (p >= lt + 4 && s.compare(p + 2, 2, "!>") == 0) return p + 4;
  }
  return kEnd;
}

// SVG elements read inside an SVG element without leaving the pass's
// reach: none of them is an HTML integration point (foreignObject, desc,
// title) nor makes the tree builder close the SVG element (p, div, span,
// font ...), and none switches the tokenizer (in SVG, style and script
// text is read as markup).
bool IsPlainSvgElement(const std::string& name) {
  static const char* const kNames[] = {
      "a", "circle", "clippath", "defs", "ellipse", "g", "image", "line", "lineargradient", "marker", "mask",
      "metadata", "path", "pattern", "polygon", "polyline", "radialgradient", "rect", "stop", "style", "svg",
      "symbol", "text", "textpath", "tspan", "use", "view"};
  return std::any_of(std::begin(kNames), std::end(kNames), [&](const char* k) { return name == k; });
}

bool ScanBytes(std::string_view s, uint32_t code_page, std::vector<std::string>* links) {
  links->clear();
  const size_t n = s.size();
  std::vector<Attribute> attributes;
  // The open elements of the SVG element being read, lower case; empty in
  // HTML content.
  std::vector<std::string> svg;
  size_t i = 0;
  while (i < n) {
    const size_t lt = s.find('<', i);
    if (lt == kEnd || lt + 1 >= n) break;
    const char c = s[lt + 1];
    if (c == '!') {
      if (!svg.empty() && s.compare(lt + 2, 7, "[CDATA[") == 0) {  // text in foreign content
        i = s.find("]]>", lt + 9);
        if (i != kEnd) i += 3;
      } else if (s.compare(lt + 2, 2, "--") == 0) {
        i = SkipComment(s, lt);
      } else {  // a doctype or another declaration, up to its first '>'
        i = s.find('>', lt + 2);
        if (i != kEnd) ++i;
      }
    } else if (c == '?') {
      i = s.find('>', lt + 2);
      if (i != kEnd) ++i;
    } else if (c == '/') {
      if (lt + 2 >= n) break;
      if (IsAlpha(s[lt + 2])) {
        size_t k = lt + 2;
        std::string name;
        while (k < n && !IsSpace(s[k]) && s[k] != '/' && s[k] != '>') name.push_back(Lower(s[k++]));
        i = ReadAttributes(s, k, nullptr);
        if (i != kEnd && !svg.empty()) {
          // Only the element just opened may end here; any other end tag
          // makes the tree builder look further up.
          if (name != svg.back()) return false;
          svg.pop_back();
        }
      } else if (s[lt + 2] == '>') {
        i = lt + 3;
      } else {  // "</" and no name: a comment up to the next '>'
        i = s.find('>', lt + 2);
        if (i != kEnd) ++i;
      }
    } else if (IsAlpha(c)) {
      size_t k = lt + 1;
      std::string name;
      while (k < n && !IsSpace(s[k]) && s[k] != '/' && s[k] != '>') name.push_back(Lower(s[k++]));
      bool self_closing = false;
      const size_t end = ReadAttributes(s, k, &attributes, &self_closing);
      if (end == kEnd) break;
      // Where the tree builder drops tags or reads them in another
      // namespace than plain SVG, only the full parse can tell which links
      // are there.
      if (name == "select" || name == "frameset" || name == "math") return false;
      if (!svg.empty() && !IsPlainSvgElement(name)) return false;
      if (name == "a" || name == "area") {
        for (const Attribute& a : attributes)
          if ((a.name == "href" || a.name == "xlink:href") && !a.raw.empty())
            links->push_back(DecodeAttributeValue(a.raw, code_page));
      }
      if (!svg.empty() || name == "svg") {
        // In SVG a self-closing tag ends its element at once.
        if (!self_closing) svg.push_back(name);
        i = end;
      } else if (name == "script") {
        i = SkipScript(s, end);
      } else if (name == "style" || name == "title" || name == "textarea" || name == "xmp" || name == "iframe" ||
                 name == "noembed" || name == "noframes") {
        i = SkipRawText(s, end, name);
      } else if (name == "plaintext") {
        break;
      } else {
        i = end;
      }
    } else {
      i = lt + 1;  // a '<' that opens nothing is text
    }
    if (i == kEnd) break;
  }
  return true;
}

// Each value once, sorted, without the empty one.
void MakeDistinct(std::vector<std::string>* links) {
  std::sort(links->begin(), links->end());
  links->erase(std::unique(links->begin(), links->end()), links->end());
  if (!links->empty() && links->front().empty()) links->erase(links->begin());
}

}  // namespace

bool ScanPageLinks(std::string_view html, std::vector<std::string>* links) {
  const QSPageEncoding e = PageEncoding(html);
  const bool scanned = e.ascii_compatible ? ScanBytes(html, e.code_page, links) : ScanBytes(PageToUtf8(html), 65001, links);
  if (scanned) MakeDistinct(links);
  return scanned;
}

std::vector<std::string> FindPageLinks(std::string_view html) {
  std::vector<std::string> links;
  if (ScanPageLinks(html, &links)) return links;
  links.clear();
  for (QSPageReference& ref : FindPageReferences(html))
    if ((ref.tag == "a" || ref.tag == "area") && ref.attribute == "href") links.push_back(std::move(ref.value));
  MakeDistinct(&links);
  return links;
}

}  // namespace qs::desktop
