// Saved pages read with gumbo (see page_scan.h).
#include "html5/page_scan.h"

#include <gumbo.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "platform/wide.h"
#include "util/charset.h"
#include "util/text_decode.h"
#include "util/url.h"

namespace qs::desktop {

namespace {

constexpr uint32_t kUtf8 = 65001;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && IsSpace(s[b])) ++b;
  while (e > b && IsSpace(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

// White space runs made single blanks, the ends trimmed.
std::string CollapseSpace(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (IsSpace(c)) {
      if (!out.empty() && out.back() != ' ') out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return Trim(out);
}

bool HasHighBytes(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// Code pages in which ASCII characters are not always single ASCII bytes,
// or ASCII bytes are not always ASCII characters.
bool IsAsciiIncompatible(uint32_t cp) {
  switch (cp) {
    case 1200: case 1201: case 12000: case 12001:  // UTF-16, UTF-32
    case 65000:                                    // UTF-7
    case 50220: case 50221: case 50222: case 50225: case 50227: case 50229:  // ISO-2022
    case 52936:                                    // HZ
    case 37: case 500: case 875: case 1026: case 1047:  // EBCDIC
      return true;
    default:
      return cp >= 1140 && cp <= 1149;  // EBCDIC with the euro sign
  }
}

// The whole parse, released with the object.
class CGumboDocument {
 public:
  explicit CGumboDocument(std::string_view bytes)
      : output_(gumbo_parse_with_options(&kGumboDefaultOptions, bytes.data(), bytes.size())) {}
  ~CGumboDocument() {
    if (output_) gumbo_destroy_output(&kGumboDefaultOptions, output_);
  }
  CGumboDocument(const CGumboDocument&) = delete;
  CGumboDocument& operator=(const CGumboDocument&) = delete;
  const GumboNode* Root() const { return output_ ? output_->document : nullptr; }

 private:
  GumboOutput* output_;
};

// Visits every element and template of the tree in document order, without
// recursion, so a deeply nested page cannot exhaust the stack.
template <typename F>
void ForEachElement(const GumboNode* root, F&& visit) {
  if (!root) return;
  std::vector<std::pair<const GumboNode*, unsigned>> stack{{root, 0}};
  while (!stack.empty()) {
    auto& [node, index] = stack.back();
    const GumboVector* children = node->type == GUMBO_NODE_DOCUMENT ? &node->v.document.children
                                  : (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE)
                                      ? &node->v.element.children
                                      : nullptr;
    if (!children || index >= children->length) {
      stack.pop_back();
      continue;
    }
    const auto* child = static_cast<const GumboNode*>(children->data[index++]);
    if (child->type == GUMBO_NODE_ELEMENT || child->type == GUMBO_NODE_TEMPLATE) {
      visit(child);
      stack.emplace_back(child, 0);
    }
  }
}

std::string TagName(const GumboElement& e) {
  if (e.tag != GUMBO_TAG_UNKNOWN) return Lower(gumbo_normalized_tagname(e.tag));
  GumboStringPiece name = e.original_tag;
  gumbo_tag_from_original_text(&name);
  return Lower(std::string(name.data ? name.data : "", name.length));
}

std::string AttributeValue(const GumboElement& e, const char* name) {
  const GumboAttribute* a = gumbo_get_attribute(&e.attributes, name);
  return a ? CollapseSpace(Lower(a->value)) : std::string();
}

// The text of the first element named `tag` in a document parsed from `html`.
// Used to decode character references in text taken from a page in another
// encoding once its bytes are UTF-8: the same parser decodes them the same
// way it would have in the page.
const GumboElement* FirstElement(const GumboNode* root, GumboTag tag) {
  const GumboElement* found = nullptr;
  ForEachElement(root, [&](const GumboNode* n) {
    if (!found && n->v.element.tag == tag) found = &n->v.element;
  });
  return found;
}

std::string DecodedAttributeText(const std::string& utf8_with_quotes) {
  CGumboDocument doc("<a x=" + utf8_with_quotes + ">");
  const GumboElement* a = FirstElement(doc.Root(), GUMBO_TAG_A);
  const GumboAttribute* x = a ? gumbo_get_attribute(&a->attributes, "x") : nullptr;
  return x ? x->value : std::string();
}

std::string ElementText(const GumboElement& e) {
  std::string text;
  for (unsigned i = 0; i < e.children.length; ++i) {
    const auto* c = static_cast<const GumboNode*>(e.children.data[i]);
    if (c->type == GUMBO_NODE_TEXT || c->type == GUMBO_NODE_WHITESPACE || c->type == GUMBO_NODE_CDATA)
      text += c->v.text.text;
  }
  return text;
}

std::string DecodedTitleText(const std::string& utf8) {
  CGumboDocument doc("<title>" + utf8 + "</title>");
  const GumboElement* t = FirstElement(doc.Root(), GUMBO_TAG_TITLE);
  return t ? ElementText(*t) : std::string();
}

std::string ToUtf8(std::string_view bytes, uint32_t code_page) {
  return platform::WideToUtf8(BytesToText(bytes, code_page));
}

}  // namespace

bool IsCollectedAttribute(const std::string& tag, const std::string& attribute) {
  if (attribute == "href")
    return tag == "a" || tag == "area" || tag == "link" || tag == "base" || tag == "image" || tag == "use";
  if (attribute == "data") return tag == "object";
  if (attribute == "action") return tag == "form";
  return attribute == "src" || attribute == "srcset" || attribute == "poster" || attribute == "background" ||
         attribute == "formaction" || attribute == "style";
}

QSPageEncoding PageEncoding(std::string_view bytes) {
  QSPageEncoding e;
  auto starts = [&](std::string_view mark) { return bytes.substr(0, mark.size()) == mark; };
  if (starts("\xFF\xFE") || starts("\xFE\xFF")) {
    e.code_page = starts("\xFF\xFE") ? 1200 : 1201;
    e.ascii_compatible = false;
    return e;
  }
  if (starts("\xEF\xBB\xBF")) return e;
  platform::WString charset = GetHtmlCharset(bytes);
  uint32_t cp = charset.empty() ? 0 : CharsetToCodePage(charset);
  e.code_page = cp ? cp : GuessTextCodePage(bytes);
  e.ascii_compatible = !IsAsciiIncompatible(e.code_page);
  return e;
}

std::string PageToUtf8(std::string_view bytes) {
  std::string buffer(bytes);
  // The worker reads UTF-16 by its little-endian mark; a big-endian page is
  // turned around first so it is read at all.
  if (buffer.size() >= 2 && buffer.compare(0, 2, "\xFE\xFF") == 0)
    for (size_t i = 0; i + 1 < buffer.size(); i += 2) std::swap(buffer[i], buffer[i + 1]);
  size_t size = buffer.size();
  buffer.append(4, '\0');
  platform::WString text;
  DecodeText(buffer.data(), size, text, u"index.html");
  return "\xEF\xBB\xBF" + platform::WideToUtf8(text);
}

std::string EncodeForPage(const std::string& utf8, uint32_t code_page) {
  if (code_page == kUtf8 || code_page == 0 || !HasHighBytes(utf8)) return utf8;
  return TextToBytes(platform::Utf8ToWide(utf8), code_page);
}

void ParsePage(std::string_view bytes, uint32_t code_page, QSParsedPage* out) {
  *out = QSParsedPage();
  const bool utf8 = code_page == 0 || code_page == kUtf8;
  CGumboDocument doc(bytes);
  const char* const first = bytes.data();
  const char* const last = bytes.data() + bytes.size();
  auto inside = [&](const GumboStringPiece& p) { return p.data && p.data >= first && p.data + p.length <= last; };
  bool have_title = false, have_base = false;
  ForEachElement(doc.Root(), [&](const GumboNode* node) {
    const GumboElement& e = node->v.element;
    const std::string tag = TagName(e);
    if (tag == "title" && !have_title && e.tag_namespace == GUMBO_NAMESPACE_HTML) {
      have_title = true;
      std::string raw;
      for (unsigned i = 0; i < e.children.length; ++i) {
        const auto* c = static_cast<const GumboNode*>(e.children.data[i]);
        if (c->type == GUMBO_NODE_TEXT || c->type == GUMBO_NODE_WHITESPACE)
          raw.append(c->v.text.original_text.data, c->v.text.original_text.length);
      }
      out->title = CollapseSpace(!utf8 && HasHighBytes(raw) ? DecodedTitleText(ToUtf8(raw, code_page)) : ElementText(e));
    }
    if (tag == "style") {
      for (unsigned i = 0; i < e.children.length; ++i) {
        const auto* c = static_cast<const GumboNode*>(e.children.data[i]);
        if ((c->type == GUMBO_NODE_TEXT || c->type == GUMBO_NODE_WHITESPACE) && inside(c->v.text.original_text)) {
          size_t begin = static_cast<size_t>(c->v.text.original_text.data - first);
          out->styles.push_back({begin, begin + c->v.text.original_text.length});
        }
      }
    }
    if (tag == "meta" && out->refresh.empty() && e.tag_namespace == GUMBO_NAMESPACE_HTML &&
        AttributeValue(e, "http-equiv") == "refresh") {
      const GumboAttribute* a = gumbo_get_attribute(&e.attributes, "content");
      if (a && inside(a->original_value)) {
        std::string_view raw(a->original_value.data, a->original_value.length);
        out->refresh = Trim(!utf8 && HasHighBytes(raw) ? DecodedAttributeText(ToUtf8(raw, code_page)) : a->value);
      }
    }
    for (unsigned i = 0; i < e.attributes.length; ++i) {
      const auto* a = static_cast<const GumboAttribute*>(e.attributes.data[i]);
      std::string name = Lower(a->name);
      if (name == "xlink:href" || (a->attr_namespace == GUMBO_ATTR_NAMESPACE_XLINK && name == "href")) name = "href";
      if (!IsCollectedAttribute(tag, name) || a->original_value.length == 0 || !inside(a->original_value)) continue;
      QSPageReference ref;
      ref.tag = tag;
      ref.attribute = name;
      ref.begin = static_cast<size_t>(a->original_value.data - first);
      ref.end = ref.begin + a->original_value.length;
      std::string_view raw(a->original_value.data, a->original_value.length);
      std::string value = !utf8 && HasHighBytes(raw) ? DecodedAttributeText(ToUtf8(raw, code_page)) : a->value;
      ref.value = name == "style" || name == "srcset" ? value : Trim(value);
      if (tag == "link" || tag == "a" || tag == "area") ref.rel = AttributeValue(e, "rel");
      if (tag == "a" || tag == "area") ref.accesskey = AttributeValue(e, "accesskey");
      if (tag == "link") ref.as = AttributeValue(e, "as");
      if (tag == "input") ref.type = AttributeValue(e, "type");
      if (tag == "base" && name == "href") {
        if (!have_base) out->base = ref.value;
        have_base = true;
      }
      out->references.push_back(std::move(ref));
    }
  });
}

namespace {

// Nothing in `raw` for the parser to decode: no character reference, CR,
// NUL or byte of a multi-byte character.
bool IsPlainText(std::string_view raw) {
  return std::none_of(raw.begin(), raw.end(), [](char c) {
    return c == '&' || c == '\r' || c == '\0' || static_cast<unsigned char>(c) >= 0x80;
  });
}

}  // namespace

std::string DecodeAttributeText(std::string_view raw, uint32_t code_page) {
  const bool utf8 = code_page == 0 || code_page == kUtf8;
  if (IsPlainText(raw)) {
    // Nothing for the parser to decode: the value is its bytes.
    if (raw.size() >= 2 && (raw.front() == '"' || raw.front() == '\'')) raw = raw.substr(1, raw.size() - 2);
    return std::string(raw);
  }
  std::string bytes(raw);
  return DecodedAttributeText(!utf8 && HasHighBytes(raw) ? ToUtf8(bytes, code_page) : bytes);
}

std::string DecodeAttributeValue(std::string_view raw, uint32_t code_page) {
  return Trim(DecodeAttributeText(raw, code_page));
}

std::string DecodeTitleText(std::string_view raw, uint32_t code_page) {
  if (IsPlainText(raw)) return CollapseSpace(raw);
  const bool utf8 = code_page == 0 || code_page == kUtf8;
  std::string bytes(raw);
  return CollapseSpace(DecodedTitleText(!utf8 && HasHighBytes(raw) ? ToUtf8(bytes, code_page) : bytes));
}

namespace {

// The page parsed as its own bytes when its encoding keeps ASCII as single
// bytes, else as its UTF-8 form.
QSParsedPage ParseByEncoding(std::string_view html) {
  QSPageEncoding e = PageEncoding(html);
  QSParsedPage page;
  if (e.ascii_compatible) {
    ParsePage(html, e.code_page, &page);
  } else {
    ParsePage(PageToUtf8(html), kUtf8, &page);
  }
  return page;
}

}  // namespace

std::vector<QSPageReference> FindPageReferences(std::string_view html) {
  return std::move(ParseByEncoding(html).references);
}

std::string PageTitle(std::string_view html) { return ParseByEncoding(html).title; }

std::string SavedFromUrl(std::string_view html) {
  std::string head = Lower(std::string(html.substr(0, std::min<size_t>(html.size(), 4096))));
  size_t at = head.find("<!-- saved from url=(");
  if (at == std::string::npos) return {};
  size_t paren = html.find(')', at);
  if (paren == std::string_view::npos) return {};
  size_t end = html.find("-->", paren);
  if (end == std::string_view::npos) return {};
  return Trim(html.substr(paren + 1, end - paren - 1));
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
