// A page's A and AREA links in one pass (see link_scan.h).
#include "html5/link_scan.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include <gumbo.h>

#include "html5/page_scan.h"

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

// Past a declaration, comment or processing instruction that starts at `lt`
// ("<!" or "<?"): a doctype or other declaration ends at its first '>'; a
// CDATA section is text only in foreign (SVG) content, elsewhere a bogus
// comment up to '>'.
size_t SkipDeclaration(std::string_view s, size_t lt, bool in_foreign_content) {
  if (s[lt + 1] == '!') {
    if (in_foreign_content && s.compare(lt + 2, 7, "[CDATA[") == 0) {
      const size_t end = s.find("]]>", lt + 9);
      return end == kEnd ? kEnd : end + 3;
    }
    if (s.compare(lt + 2, 2, "--") == 0) return SkipComment(s, lt);
  }
  const size_t close = s.find('>', lt + 2);
  return close == kEnd ? kEnd : close + 1;
}

// A tag's name from `*k` up to a space, '/' or '>', in lower case; `*k`
// moves past it.
std::string ReadTagName(std::string_view s, size_t* k) {
  std::string name;
  while (*k < s.size() && !IsSpace(s[*k]) && s[*k] != '/' && s[*k] != '>') name.push_back(Lower(s[(*k)++]));
  return name;
}

// Whether a name holds a byte the parser would decode (NUL, or >= 0x80 in
// the page's character set), so that names may match each other otherwise
// than byte for byte.
bool HasOddBytes(std::string_view name) {
  return std::any_of(name.begin(), name.end(), [](char c) { return c == '\0' || static_cast<unsigned char>(c) >= 0x80; });
}

// A start tag as both passes read it.
struct StartTag {
  std::string name;  // lower case
  bool self_closing = false;
  size_t end = kEnd;  // just after its '>'; kEnd when the page ends inside it
  bool odd_names = false;  // HasOddBytes of its name or an attribute's
};

// Reads the start tag whose '<' is at `lt` (a letter follows it) with its
// attributes into `attributes`.
StartTag ReadStartTag(std::string_view s, size_t lt, std::vector<Attribute>* attributes) {
  StartTag tag;
  size_t k = lt + 1;
  tag.name = ReadTagName(s, &k);
  tag.end = ReadAttributes(s, k, attributes, &tag.self_closing);
  tag.odd_names = HasOddBytes(tag.name) || std::any_of(attributes->begin(), attributes->end(),
                                                       [](const Attribute& a) { return HasOddBytes(a.name); });
  return tag;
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
    if (c == '!' || c == '?') {
      i = SkipDeclaration(s, lt, !svg.empty());
    } else if (c == '/') {
      if (lt + 2 >= n) break;
      if (IsAlpha(s[lt + 2])) {
        size_t k = lt + 2;
        const std::string name = ReadTagName(s, &k);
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
      const StartTag tag = ReadStartTag(s, lt, &attributes);
      const std::string& name = tag.name;
      const size_t end = tag.end;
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
        if (!tag.self_closing) svg.push_back(name);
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

// Where the text of a raw-text or RCDATA element named `name` that starts
// at `i` ends (`content_end`: its end tag's '<', or the end of the page) and
// where reading goes on (kEnd when the text runs to the end of the page).
size_t SkipRawTextContent(std::string_view s, size_t i, std::string_view name, size_t* content_end) {
  for (size_t lt = s.find("</", i); lt != kEnd; lt = s.find("</", lt + 1)) {
    size_t end = 0;
    if (EndTagAt(s, lt + 2, name, &end)) {
      *content_end = lt;
      return end;
    }
  }
  *content_end = s.size();
  return kEnd;
}

bool IsOneOf(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool IsVoidElement(std::string_view n) {
  return IsOneOf(n, {"area", "base", "basefont", "bgsound", "br", "col", "embed", "frame", "hr", "img", "input",
                     "keygen", "link", "meta", "param", "source", "track", "wbr"});
}

bool IsFormattingElement(std::string_view n) {
  return IsOneOf(n, {"a", "b", "big", "code", "em", "font", "i", "nobr", "s", "small", "strike", "strong", "tt", "u"});
}

// The tree builder's "special" elements: an end tag of another element
// never reaches past one of them. (This parser closes a P at MAIN but does
// not count it as special.)
bool IsSpecialElement(std::string_view n) {
  return IsOneOf(n, {"address", "applet", "area", "article", "aside", "base", "basefont", "bgsound", "blockquote",
                     "body", "br", "button", "caption", "center", "col", "colgroup", "dd", "details", "dir", "div", "dl", "dt", "embed", "fieldset", "figcaption", "figure", "footer", "form",
                     "frame", "frameset", "h1", "h2", "h3", "h4", "h5", "h6", "head", "header", "hgroup", "hr",
                     "html", "iframe", "img", "input", "isindex", "keygen", "li", "link", "listing",
                     "marquee", "menu", "meta", "nav", "noembed", "noframes", "noscript", "object", "ol",
                     "p", "param", "plaintext", "pre", "script", "section", "select", "source", "style",
                     "summary", "table", "tbody", "td", "template", "textarea", "tfoot", "th", "thead", "title",
                     "tr", "track", "ul", "wbr", "xmp"});
}

// A name the parser has no tag of its own for: it takes the end tag of any
// such element for that of any other.
bool IsUnknownElement(const std::string& n) { return gumbo_tag_enum(n.c_str()) == GUMBO_TAG_UNKNOWN; }

bool IsHeading(std::string_view n) { return IsOneOf(n, {"h1", "h2", "h3", "h4", "h5", "h6"}); }

// Start tags that close an open P element first (in the parser this page
// is checked against; TABLE too, but not in quirks mode).
bool ClosesParagraph(std::string_view n) {
  return IsHeading(n) || IsOneOf(n, {"address", "article", "aside", "blockquote", "center", "details", "dir", "div",
                                     "dl", "fieldset", "figcaption", "figure", "footer", "header", "hgroup", "main", "menu",
                                     "nav", "ol", "p", "section", "summary", "ul", "pre", "listing", "form", "li",
                                     "dd", "dt", "plaintext", "hr", "xmp"});
}

// Elements whose content is the table's own structure: other content met
// there is moved out of the table by the tree builder.
bool IsTableContext(std::string_view n) { return IsOneOf(n, {"table", "tbody", "thead", "tfoot", "tr", "colgroup"}); }

bool IsTablePart(std::string_view n) {
  return IsOneOf(n, {"caption", "col", "colgroup", "tbody", "thead", "tfoot", "tr", "td", "th"});
}

// Elements that may come before BODY without starting it.
bool IsHeadElement(std::string_view n) {
  return IsOneOf(n, {"base", "basefont", "bgsound", "link", "meta", "noframes", "script", "style", "title"});
}

// The tree builder's stack of open HTML elements as the pass can follow it,
// and the checks that tell when it cannot: then the page's tree may hold
// elements in another order than their tags, copies of them, or lack some.
// The stack may keep an element the parser has closed (that only makes the
// checks stricter), never lose one the parser keeps, and it knows whether
// the current element is a table's own structure.
class CTreeModel {
 public:
  // A start tag (outside SVG) with its attributes; false when the pass
  // cannot follow it. Raw-text elements are not kept, as their text and
  // end tag are skipped by the caller.
  bool Start(const std::string& name, const std::vector<Attribute>& attributes) {
    if (open_.size() > kMaxDepth) return false;
    if (IsOneOf(name, {"select", "frameset", "frame", "math", "template", "isindex", "menuitem"})) return false;
    // HTML, HEAD and BODY are kept where the document starts them; met
    // later, their attributes go to the element made earlier (or nowhere),
    // which matters only when they hold references.
    if (name == "html" && started_) return false;  // its attributes are merged
    if (name == "html" || name == "head" || name == "body") {
      const bool in_place = name == "html" ? !started_ : name == "head" ? !past_html_ && !in_body_ : !in_body_;
      if (name != "html") past_html_ = true;
      if (name == "body") in_body_ = true;
      started_ = true;
      return in_place || std::none_of(attributes.begin(), attributes.end(),
                                      [&](const Attribute& a) { return IsCollectedAttribute(name, a.name); });
    }
    started_ = past_html_ = true;
    if (!IsHeadElement(name)) in_body_ = true;
    if (!open_.empty() && IsTableContext(open_.back())) return StartInTable(name, attributes);
    if (IsTablePart(name)) {
      // In a cell or caption: that closes first; elsewhere the tag is dropped.
      for (size_t k = open_.size(); k-- > 0;) {
        const std::string& e = open_[k];
        if (e == "td" || e == "th" || e == "caption") {
          open_.resize(k);
          return !open_.empty() && IsTableContext(open_.back()) && StartInTable(name, attributes);
        }
        if (IsTableContext(e)) return false;
      }
      return false;
    }
    if (name == "table") return ParagraphMayClose() && Push(name);  // kept open: quirks mode would
    if (name == "li" || name == "dd" || name == "dt") {
      for (size_t k = open_.size(); k-- > 0;) {
        const std::string& e = open_[k];
        if (name == "li" ? e == "li" : (e == "dd" || e == "dt")) {
          if (FormattingAbove(k)) return false;
          open_.resize(k);
          break;
        }
        if (IsSpecialElement(e) && e != "address" && e != "div" && e != "p") break;
      }
    }
    if (ClosesParagraph(name) && !CloseParagraph()) return false;
    if (IsHeading(name) && !open_.empty() && IsHeading(open_.back())) open_.pop_back();
    if (name == "form") {
      if (form_) return false;  // a form inside a form is dropped
      form_ = true;
    }
    // A second A, NOBR or BUTTON closes the first; a NOSCRIPT in the head's
    // NOSCRIPT is dropped.
    if ((name == "a" || name == "nobr" || name == "button" || name == "noscript") && Has(name)) return false;
    if ((name == "option" || name == "optgroup") && !open_.empty() && open_.back() == "option") open_.pop_back();
    if (IsVoidElement(name) || IsRawText(name)) return true;
    return Push(name);
  }

  // An end tag outside SVG; false when the pass cannot follow it.
  bool End(const std::string& name) {
    if (name == "html" || name == "body" || name == "head" || name == "br") {
      // Before the body these end tags make the elements they imply, the
      // body too (all but HEAD's); </br> is a BR.
      started_ = past_html_ = true;
      if (name != "head") in_body_ = true;
      return true;
    }
    if (name == "form") {
      form_ = false;
      // Only the form leaves the stack; what it holds stays open.
      const size_t k = InScope(name, {});
      if (k != kEnd) open_.erase(open_.begin() + static_cast<std::ptrdiff_t>(k));
      return true;
    }
    if (IsTablePart(name) || name == "table") {
      for (size_t k = open_.size(); k-- > 0;) {
        if (open_[k] == name) {
          open_.resize(k);  // cells close their formatting elements with them
          return true;
        }
        if (open_[k] == "table") break;
      }
      // Not open (or only implied, as a row or body the parser made): where
      // the parser is left is not known.
      return false;
    }
    if (IsFormattingElement(name)) {
      const size_t k = Find(name);
      if (k == kEnd) return true;
      for (size_t j = k + 1; j < open_.size(); ++j)
        if (IsSpecialElement(open_[j]) || IsFormattingElement(open_[j])) return false;
      open_.resize(k);
      return true;
    }
    if (IsOneOf(name, {"applet", "marquee", "object"})) {
      // Closed in table scope, with the formatting elements opened inside.
      const size_t k = Find(name);
      if (k == kEnd) return true;
      if (k + 1 != open_.size()) return false;
      open_.pop_back();
      return true;
    }
    if (IsSpecialElement(name) || name == "main") {
      size_t k = kEnd;
      if (IsHeading(name)) {
        for (size_t j = open_.size(); j-- > 0 && k == kEnd;) {
          if (IsHeading(open_[j])) k = j;
          else if (IsScopeBoundary(open_[j])) break;
        }
      } else {
        k = InScope(name, name == "p" ? std::initializer_list<std::string_view>{"button"}
                          : name == "li" ? std::initializer_list<std::string_view>{"ol", "ul"}
                                         : std::initializer_list<std::string_view>{});
      }
      if (k == kEnd) return true;  // not in scope: ignored (</p> adds an empty P)
      if (FormattingAbove(k)) return false;
      open_.resize(k);
      return true;
    }
    // Any other element: closed when no special element is open inside it.
    const bool unknown = IsUnknownElement(name);
    for (size_t k = open_.size(); k-- > 0;) {
      if (open_[k] == name || (unknown && IsUnknownElement(open_[k]))) {
        if (FormattingAbove(k)) return false;
        open_.resize(k);
        return true;
      }
      if (IsSpecialElement(open_[k])) return true;
    }
    return true;
  }

  // Text between tags: text that is not white space starts the body.
  void Text(std::string_view text) {
    if (in_body_) return;
    if (std::any_of(text.begin(), text.end(), [](char c) { return !IsSpace(c); })) in_body_ = started_ = past_html_ = true;
  }

 private:
  static constexpr size_t kMaxDepth = 512;

  static bool IsRawText(std::string_view n) {
    return IsOneOf(n, {"script", "style", "title", "textarea", "xmp", "iframe", "noembed", "noframes", "plaintext"});
  }
  static bool IsScopeBoundary(std::string_view n) {
    return IsOneOf(n, {"applet", "caption", "html", "table", "td", "th", "marquee", "object", "template"});
  }

  bool Push(const std::string& name) {
    open_.push_back(name);
    return true;
  }
  bool Has(std::string_view name) const { return Find(name) != kEnd; }
  size_t Find(std::string_view name) const {
    for (size_t k = open_.size(); k-- > 0;)
      if (open_[k] == name) return k;
    return kEnd;
  }
  size_t InScope(std::string_view name, std::initializer_list<std::string_view> more) const {
    for (size_t k = open_.size(); k-- > 0;) {
      if (open_[k] == name) return k;
      if (IsScopeBoundary(open_[k]) || IsOneOf(open_[k], more)) return kEnd;
    }
    return kEnd;
  }
  bool FormattingAbove(size_t k) const {
    for (size_t j = k + 1; j < open_.size(); ++j)
      if (IsFormattingElement(open_[j])) return true;
    return false;
  }
  // A P open in button scope would close, with the formatting elements
  // inside it, which the parser then opens again as copies.
  bool ParagraphMayClose() const {
    const size_t k = InScope("p", {"button"});
    return k == kEnd || !FormattingAbove(k);
  }
  bool CloseParagraph() {
    const size_t k = InScope("p", {"button"});
    if (k == kEnd) return true;
    if (FormattingAbove(k)) return false;
    open_.resize(k);
    return true;
  }

  // A start tag met where the current element is a table's structure.
  bool StartInTable(const std::string& name, const std::vector<Attribute>& attributes) {
    if (IsOneOf(name, {"caption", "colgroup", "tbody", "thead", "tfoot", "tr", "td", "th"})) return Push(name);
    if (IsOneOf(name, {"col", "style", "script"})) return true;
    if (name == "input") {
      for (const Attribute& a : attributes) {
        if (a.name != "type") continue;
        std::string type = DecodeAttributeText(a.raw, 65001);
        for (char& c : type) c = Lower(c);
        return type == "hidden";
      }
      return false;
    }
    if (name == "form") {  // made and closed at once
      if (form_) return false;
      form_ = true;
      return true;
    }
    return false;  // moved in front of the table
  }

  std::vector<std::string> open_;
  bool started_ = false;    // a start tag or text met
  bool past_html_ = false;  // a start tag other than HTML met
  bool in_body_ = false;  // BODY started, by its tag or by content
  bool form_ = false;     // a FORM is open (the parser's form element pointer)
};

// White space runs made single blanks, the ends trimmed, A-Z lowered: a
// rel, as or type value as ParsePage keeps it.
std::string Words(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (IsSpace(c)) {
      if (!out.empty() && out.back() != ' ') out.push_back(' ');
    } else {
      out.push_back(Lower(c));
    }
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::string WordsOf(const std::vector<Attribute>& attributes, std::string_view name) {
  for (const Attribute& a : attributes)
    if (a.name == name) return Words(DecodeAttributeText(a.raw, 65001));
  return {};
}

// The references ParsePage takes from one element, added to `out`.
void CollectReferences(std::string_view s, const std::string& tag, const std::vector<Attribute>& attributes,
                       uint32_t code_page, bool* have_base, QSParsedPage* out) {
  if (tag == "meta" && out->refresh.empty() && WordsOf(attributes, "http-equiv") == "refresh") {
    for (const Attribute& a : attributes) {
      if (a.name != "content") continue;
      out->refresh = DecodeAttributeValue(a.raw, code_page);
      break;
    }
  }
  for (const Attribute& a : attributes) {
    const std::string name = a.name == "xlink:href" ? "href" : a.name;
    if (a.raw.empty() || !IsCollectedAttribute(tag, name)) continue;
    QSPageReference ref;
    ref.tag = tag;
    ref.attribute = name;
    ref.begin = static_cast<size_t>(a.raw.data() - s.data());
    ref.end = ref.begin + a.raw.size();
    ref.value = name == "style" || name == "srcset" ? DecodeAttributeText(a.raw, code_page)
                                                    : DecodeAttributeValue(a.raw, code_page);
    if (tag == "link" || tag == "a" || tag == "area") ref.rel = WordsOf(attributes, "rel");
    if (tag == "a" || tag == "area") ref.accesskey = WordsOf(attributes, "accesskey");
    if (tag == "link") ref.as = WordsOf(attributes, "as");
    if (tag == "input") ref.type = WordsOf(attributes, "type");
    if (tag == "base" && name == "href") {
      if (!*have_base) out->base = ref.value;
      *have_base = true;
    }
    out->references.push_back(std::move(ref));
  }
}

bool ScanPageBytes(std::string_view s, uint32_t code_page, QSParsedPage* out) {
  *out = QSParsedPage();
  const size_t n = s.size();
  CTreeModel tree;
  std::vector<Attribute> attributes;
  std::vector<std::string> svg;  // as in ScanBytes
  bool have_title = false, have_base = false;
  size_t i = 0;
  while (i < n) {
    const size_t lt = s.find('<', i);
    if (svg.empty()) tree.Text(s.substr(i, (lt == kEnd ? n : lt) - i));
    if (lt == kEnd || lt + 1 >= n) {
      if (lt != kEnd) tree.Text("<");
      break;
    }
    const char c = s[lt + 1];
    if (c == '!' || c == '?') {
      i = SkipDeclaration(s, lt, !svg.empty());
    } else if (c == '/') {
      if (lt + 2 >= n) {
        tree.Text("<");
        break;
      }
      if (IsAlpha(s[lt + 2])) {
        size_t k = lt + 2;
        const std::string name = ReadTagName(s, &k);
        i = ReadAttributes(s, k, nullptr);
        if (i != kEnd) {
          if (!svg.empty()) {
            if (name != svg.back()) return false;
            svg.pop_back();
          } else if (!tree.End(name)) {
            return false;
          }
        }
      } else if (s[lt + 2] == '>') {
        i = lt + 3;
      } else {
        i = s.find('>', lt + 2);
        if (i != kEnd) ++i;
      }
    } else if (IsAlpha(c)) {
      StartTag tag = ReadStartTag(s, lt, &attributes);
      std::string& name = tag.name;
      const size_t end = tag.end;
      if (end == kEnd) break;
      // Names the parser would decode may match each other differently.
      if (tag.odd_names) return false;
      if (!svg.empty()) {
        // SVG's STYLE text is read as markup, into text and elements.
        if (!IsPlainSvgElement(name) || name == "style") return false;
      } else {
        if (name == "image") name = "img";  // as the tree builder names it
        if (!tree.Start(name, attributes)) return false;
      }
      CollectReferences(s, name, attributes, code_page, &have_base, out);
      if (!svg.empty() || name == "svg") {
        if (!tag.self_closing) svg.push_back(name);
        i = end;
      } else if (name == "script") {
        i = SkipScript(s, end);
      } else if (name == "style" || name == "title" || name == "textarea" || name == "xmp" || name == "iframe" ||
                 name == "noembed" || name == "noframes") {
        size_t content_end = 0;
        i = SkipRawTextContent(s, end, name, &content_end);
        if (name == "title" && !have_title) {
          out->title = DecodeTitleText(s.substr(end, content_end - end), code_page);
          have_title = true;
        }
        if (name == "style" && content_end > end) out->styles.push_back({end, content_end});
      } else if (name == "plaintext") {
        break;
      } else {
        i = end;
      }
    } else {
      tree.Text("<");
      i = lt + 1;
    }
    if (i == kEnd) break;
  }
  return true;
}

}  // namespace

bool ScanPage(std::string_view bytes, uint32_t code_page, QSParsedPage* out) {
  return ScanPageBytes(bytes, code_page, out);
}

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
