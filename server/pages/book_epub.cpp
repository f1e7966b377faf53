// Making a web book's EPUB: the articles made XHTML, the package files,
// the ZIP (the mimetype entry stored, the rest deflated).
#include "server/pages/book_epub.h"

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>
#include <libxml/xmlsave.h>
#include <zlib.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string_view>
#include <vector>

#include "server/files/content_types.h"
#include "server/files/gzip_variant.h"
#include "server/text/form_text.h"
#include "server/text/markup_escape.h"
#include "server/text/page_text.h"

namespace qs::server {
namespace {

namespace fs = std::filesystem;

constexpr char kXhtmlNs[] = "http://www.w3.org/1999/xhtml";
constexpr char kSvgNs[] = "http://www.w3.org/2000/svg";
constexpr char kMathNs[] = "http://www.w3.org/1998/Math/MathML";

// The media types a reading system must take without a fallback; an
// article's other files (scripts, documents of other kinds) stay out.
bool IsCoreMediaType(const std::string& type) {
  static const std::set<std::string> kCore = {"image/png", "image/jpeg", "image/gif",  "image/webp",
                                              "image/svg+xml", "text/css", "font/woff", "font/woff2",
                                              "font/ttf",  "font/otf"};
  return kCore.count(type.substr(0, type.find(';'))) != 0;
}

std::string MediaType(const std::string& name) {
  std::string type = ContentTypeForName(name);
  return type.substr(0, type.find(';'));
}

// Elements whose whole subtree goes: what runs, what frames another
// document, what a reading system has no use for.
bool IsDroppedElement(std::string_view name) {
  static const std::set<std::string_view> kDropped = {"script", "noscript", "iframe", "frame", "frameset",
                                                      "applet", "base",     "form",   "input", "button",
                                                      "select", "textarea", "template", "embed", "portal"};
  return kDropped.count(name) != 0;
}

// Elements HTML no longer has, and what they become.
const char* CurrentName(std::string_view name) {
  static const std::map<std::string_view, const char*> kRenamed = {
      {"tt", "code"},   {"font", "span"},    {"center", "div"}, {"big", "span"},  {"strike", "s"},
      {"acronym", "abbr"}, {"dir", "ul"},    {"listing", "pre"}, {"xmp", "pre"}, {"nobr", "span"},
      {"blink", "span"}, {"marquee", "span"}, {"basefont", "span"}};
  auto it = kRenamed.find(name);
  return it == kRenamed.end() ? nullptr : it->second;
}

// Attributes HTML no longer has (presentational ones, mostly), which a
// validator refuses; the page's stylesheets carry its look.
bool IsObsoleteAttribute(std::string_view element, std::string_view name) {
  static const std::set<std::string_view> kAnywhere = {
      "align", "valign", "bgcolor", "cellpadding", "cellspacing", "summary", "frame", "rules", "char", "charoff",
      "nowrap", "axis", "compact", "clear", "hspace", "vspace", "language", "background", "text", "link", "vlink",
      "alink", "marginwidth", "marginheight", "frameborder", "scrolling", "longdesc", "datafld", "dataformatas",
      "datasrc", "rev", "charset", "scheme", "profile", "version", "noshade", "size", "face", "color", "archive",
      "classid", "codebase", "codetype", "declare", "standby", "valuetype", "event", "for", "urn", "methods",
      "abbr", "scope", "target", "border"};
  if (name == "width" || name == "height")
    return !(element == "img" || element == "video" || element == "canvas" || element == "object" ||
             element == "svg" || element == "source");
  if (name == "type") return element == "ul" || element == "li" || element == "a" || element == "link";
  if (name == "border") return element != "table";
  if (name == "scope" || name == "abbr") return element != "th";
  // A label's control is a form field, and those are not kept.
  if (name == "for") return element != "output";
  if (name == "size") return element != "input" && element != "select";
  if (name == "color") return element != "link";
  return kAnywhere.count(name) != 0;
}

bool IsXmlName(std::string_view name) {
  if (name.empty()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    bool other = (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (!(letter || (i > 0 && other))) return false;
  }
  return true;
}

std::string_view Name(const xmlNode* n) { return reinterpret_cast<const char*>(n->name); }

std::string Attr(xmlNode* n, const char* name) {
  xmlChar* v = xmlGetProp(n, BAD_CAST name);
  if (!v) return {};
  std::string s = reinterpret_cast<const char*>(v);
  xmlFree(v);
  return s;
}

bool IsRelative(const std::string& url) {
  if (url.empty() || url[0] == '/' || url[0] == '#') return false;
  size_t colon = url.find(':');
  size_t slash = url.find('/');
  return colon == std::string::npos || (slash != std::string::npos && slash < colon);
}

// One article while its page is made XHTML.
struct QSArticleFiles {
  std::string node;
  std::set<std::string> files;  // relative to the node's folder, decoded, in the package
};

bool IsIdValue(const std::string& v) {
  if (v.empty()) return false;
  for (char c : v) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') return false;
  }
  return true;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

class CXhtmlWriter {
 public:
  CXhtmlWriter(const CBookView& view, const QSArticleFiles& article) : view_(view), article_(article) {}

  // The page's bytes as XHTML; empty when it cannot be parsed.
  std::string Convert(const std::string& page, const std::string& title, bool* has_svg) {
    // Decoded first, as the search index reads it; the page's own
    // declaration of its character set is then stale and ignored.
    std::string html = PageAsUtf8(page);
    htmlDocPtr doc = htmlReadMemory(html.data(), static_cast<int>(html.size()), "index.html", "UTF-8",
                                    HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET |
                                        HTML_PARSE_IGNORE_ENC);
    if (!doc) return {};
    std::unique_ptr<xmlDoc, void (*)(xmlDocPtr)> hold(doc, xmlFreeDoc);
    xmlNode* root = xmlDocGetRootElement(doc);
    if (!root) return {};
    xmlNodeSetName(root, BAD_CAST "html");
    html_ns_ = xmlNewNs(root, BAD_CAST kXhtmlNs, nullptr);
    svg_ns_ = xmlNewNs(root, BAD_CAST kSvgNs, BAD_CAST "svg");
    math_ns_ = xmlNewNs(root, BAD_CAST kMathNs, BAD_CAST "m");
    xmlSetNs(root, html_ns_);
    for (xmlAttr* a = root->properties; a;) {
      xmlAttr* next = a->next;
      if (Lower(reinterpret_cast<const char*>(a->name)) != "lang") xmlRemoveProp(a);
      a = next;
    }
    CleanChildren(root, html_ns_);
    EnsureHead(root, title);
    *has_svg = has_svg_;
    xmlBufferPtr buffer = xmlBufferCreate();
    xmlSaveCtxtPtr save = xmlSaveToBuffer(buffer, "UTF-8", XML_SAVE_AS_XML | XML_SAVE_NO_DECL);
    xmlSaveTree(save, root);
    xmlSaveClose(save);
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE html>\n";
    out.append(reinterpret_cast<const char*>(xmlBufferContent(buffer)), xmlBufferLength(buffer));
    xmlBufferFree(buffer);
    return out;
  }

 private:
  // The address `url` (of an attribute of this article) has in the
  // package, or empty when what it names is not in it.
  std::string Resolve(const std::string& url, bool navigation) {
    if (url.empty() || url[0] == '#') return navigation ? url : std::string();
    if (!IsRelative(url)) {
      // Other sites stay links; nothing is loaded from them.
      bool web = url.rfind("http:", 0) == 0 || url.rfind("https:", 0) == 0 || url.rfind("mailto:", 0) == 0;
      return navigation && web ? url : std::string();
    }
    size_t cut = url.find_first_of("?#");
    std::string path = url.substr(0, cut);
    size_t hash = url.find('#');
    std::string fragment = hash == std::string::npos ? "" : url.substr(hash);
    std::string decoded = DecodePercentEscapes(path);
    if (decoded.rfind("../", 0) == 0) {
      // Another article of the book: ../<node>/ or ../<node>/index.html.
      std::string rest = decoded.substr(3);
      size_t slash = rest.find('/');
      std::string node = rest.substr(0, slash);
      std::string file = slash == std::string::npos ? "" : rest.substr(slash + 1);
      size_t at = view_.outline().Find(node);
      if (!navigation || at == CBookOutline::npos || !view_.outline().IsReadable(view_.outline().order()[at].node) ||
          !(file.empty() || file == "index.html"))
        return {};
      if (node == article_.node) return fragment.empty() ? "index.xhtml" : fragment;
      return "../" + node + "/index.xhtml" + fragment;
    }
    if (decoded.empty() || decoded == "index.html") return fragment.empty() ? "index.xhtml" : fragment;
    if (decoded.find("..") != std::string::npos || !article_.files.count(decoded)) return {};
    return EscapeUrlPath(decoded) + fragment;
  }

  void CleanChildren(xmlNode* parent, xmlNs* ns) {
    for (xmlNode* n = parent->children; n;) {
      xmlNode* next = n->next;
      bool keep = n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE ||
                  (n->type == XML_ELEMENT_NODE && CleanElement(n, ns));
      if (!keep) {
        xmlUnlinkNode(n);
        xmlFreeNode(n);
      }
      n = next;
    }
  }

  // False when the element goes. `ns` is the parent's namespace: inside
  // SVG and MathML names are kept as they are.
  bool CleanElement(xmlNode* n, xmlNs* ns) {
    bool foreign = ns != html_ns_;
    std::string name(reinterpret_cast<const char*>(n->name));
    if (!IsXmlName(name)) return false;
    if (!foreign) {
      name = Lower(name);
      if (IsDroppedElement(name)) return false;
      if (name == "meta" && (!Attr(n, "http-equiv").empty() || !Attr(n, "charset").empty())) return false;
      if (name == "link") {
        std::string href = Resolve(Attr(n, "href"), false);
        if (Lower(Attr(n, "rel")).find("stylesheet") == std::string::npos || href.empty()) return false;
      }
      if (const char* current = CurrentName(name)) name = current;
      xmlNodeSetName(n, BAD_CAST name.c_str());
    } else if (Lower(name) == "script" || Lower(name) == "foreignobject") {
      return false;
    }
    xmlNs* own = ns;
    if (!foreign && name == "svg") {
      own = svg_ns_;
      has_svg_ = true;
    } else if (!foreign && name == "math") {
      own = math_ns_;
    }
    xmlSetNs(n, own);
    for (xmlAttr* a = n->properties; a;) {
      xmlAttr* next = a->next;
      std::string attr(reinterpret_cast<const char*>(a->name));
      std::string lower = Lower(attr);
      bool drop = !IsXmlName(attr) || lower.rfind("on", 0) == 0 || lower == "srcset" || a->ns != nullptr;
      if (!drop && !foreign && IsObsoleteAttribute(name, lower)) drop = true;
      std::string value = drop ? std::string() : Attr(n, attr.c_str());
      // A size in HTML is a number of pixels; "100%" belongs to CSS.
      if (!drop && !foreign && (lower == "width" || lower == "height"))
        drop = value.empty() || value.find_first_not_of("0123456789") != std::string::npos;
      if (!drop && !foreign && lower == "name" && name == "a") {
        // An anchor's name is its id now.
        if (!xmlHasProp(n, BAD_CAST "id") && IsIdValue(value) && ids_.insert(value).second)
          xmlSetProp(n, BAD_CAST "id", BAD_CAST value.c_str());
        drop = true;
      } else if (!drop && lower == "id") {
        // One id, one place: a later one goes.
        drop = !IsIdValue(value) || !ids_.insert(value).second;
      } else if (!drop && !foreign && (lower == "href" || lower == "src" || lower == "data" || lower == "poster")) {
        std::string resolved = Resolve(value, lower == "href");
        if (resolved.empty()) {
          if (lower != "href") return false;  // a picture that is not in the package
          drop = true;
        } else {
          xmlSetProp(n, a->name, BAD_CAST resolved.c_str());
        }
      } else if (!drop && lower.find("javascript:") != std::string::npos) {
        drop = true;
      }
      if (drop) xmlRemoveProp(a);
      a = next;
    }
    if (!foreign) {
      if ((name == "img" && !xmlHasProp(n, BAD_CAST "src")) || (name == "object" && !xmlHasProp(n, BAD_CAST "data")))
        return false;
      if (name == "img" && !xmlHasProp(n, BAD_CAST "alt")) xmlSetProp(n, BAD_CAST "alt", BAD_CAST "");
    }
    CleanChildren(n, own);
    if (!foreign && name == "dl") {
      // A list of terms needs a description, if an empty one.
      bool terms = false, descriptions = false;
      for (xmlNode* c = n->children; c; c = c->next) {
        if (c->type != XML_ELEMENT_NODE) continue;
        terms = terms || Name(c) == std::string_view("dt");
        descriptions = descriptions || Name(c) == std::string_view("dd");
      }
      if (terms && !descriptions) xmlAddChild(n, xmlNewNode(html_ns_, BAD_CAST "dd"));
    }
    return true;
  }

  // XHTML needs a head with a title, and a body.
  void EnsureHead(xmlNode* root, const std::string& title) {
    xmlNode* head = nullptr;
    xmlNode* body = nullptr;
    for (xmlNode* c = root->children; c; c = c->next) {
      if (c->type != XML_ELEMENT_NODE) continue;
      if (Name(c) == std::string_view("head") && !head) head = c;
      if (Name(c) == std::string_view("body") && !body) body = c;
    }
    if (!head) {
      head = xmlNewNode(html_ns_, BAD_CAST "head");
      if (root->children) xmlAddPrevSibling(root->children, head);
      else xmlAddChild(root, head);
    }
    xmlNode* existing = nullptr;
    for (xmlNode* c = head->children; c; c = c->next)
      if (c->type == XML_ELEMENT_NODE && Name(c) == std::string_view("title")) existing = c;
    bool titled = false;
    if (existing) {
      xmlChar* text = xmlNodeGetContent(existing);
      titled = text && text[0];
      xmlFree(text);
    }
    if (!titled) {
      xmlNode* t = xmlNewNode(html_ns_, BAD_CAST "title");
      xmlNodeAddContent(t, BAD_CAST title.c_str());
      if (existing) {
        xmlReplaceNode(existing, t);
        xmlFreeNode(existing);
      } else if (head->children) {
        xmlAddPrevSibling(head->children, t);
      } else {
        xmlAddChild(head, t);
      }
    }
    if (!body) xmlAddChild(root, xmlNewNode(html_ns_, BAD_CAST "body"));
  }

  const CBookView& view_;
  const QSArticleFiles& article_;
  xmlNs* html_ns_ = nullptr;
  xmlNs* svg_ns_ = nullptr;
  xmlNs* math_ns_ = nullptr;
  bool has_svg_ = false;
  std::set<std::string> ids_;
};

// The ZIP being written, entry by entry: local headers without extra
// fields (a reading system finds "mimetype" and its bytes at fixed
// offsets, which is why the first entry is stored), deflated or stored
// data, then the central directory. No ZIP64: a book's EPUB past 4 GiB is
// refused.
class CEpubArchive {
 public:
  explicit CEpubArchive(const std::string& path) : out_(path, std::ios::binary | std::ios::trunc) {}

  bool Add(const std::string& name, std::string_view bytes, bool stored = false) {
    if (!out_) return false;
    std::string data;
    uint16_t method = 0;
    if (!stored) {
      data = DeflateBytes(bytes, Z_DEFAULT_COMPRESSION, -15);
      method = 8;
      if (data.empty() && !bytes.empty()) return Fail("cannot compress " + name);
    }
    std::string_view written = stored ? bytes : std::string_view(data);
    uint32_t crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(bytes.data()),
                                               static_cast<uInt>(bytes.size())));
    if (offset_ + 30 + name.size() + written.size() > 0xFFFFFFFFull || bytes.size() > 0xFFFFFFFFull)
      return Fail("the book is too large for an EPUB");
    Entry e{name, crc, static_cast<uint32_t>(written.size()), static_cast<uint32_t>(bytes.size()), method,
            static_cast<uint32_t>(offset_)};
    std::string head;
    Put32(head, 0x04034b50);
    Put16(head, 20);
    Put16(head, 0x0800);  // names in UTF-8
    Put16(head, method);
    Put16(head, kDosTime);
    Put16(head, kDosDate);
    Put32(head, crc);
    Put32(head, e.compressed);
    Put32(head, e.size);
    Put16(head, static_cast<uint16_t>(name.size()));
    Put16(head, 0);
    head += name;
    out_.write(head.data(), static_cast<std::streamsize>(head.size()));
    out_.write(written.data(), static_cast<std::streamsize>(written.size()));
    offset_ += head.size() + written.size();
    entries_.push_back(std::move(e));
    return out_.good() || Fail("cannot write " + name);
  }

  bool Close() {
    std::string dir;
    for (const auto& e : entries_) {
      Put32(dir, 0x02014b50);
      Put16(dir, 20);
      Put16(dir, 20);
      Put16(dir, 0x0800);
      Put16(dir, e.method);
      Put16(dir, kDosTime);
      Put16(dir, kDosDate);
      Put32(dir, e.crc);
      Put32(dir, e.compressed);
      Put32(dir, e.size);
      Put16(dir, static_cast<uint16_t>(e.name.size()));
      Put16(dir, 0);
      Put16(dir, 0);
      Put16(dir, 0);
      Put16(dir, 0);
      Put32(dir, 0);
      Put32(dir, e.offset);
      dir += e.name;
    }
    if (entries_.size() > 0xFFFF || offset_ + dir.size() > 0xFFFFFFFFull) return Fail("the book is too large for an EPUB");
    std::string end;
    Put32(end, 0x06054b50);
    Put16(end, 0);
    Put16(end, 0);
    Put16(end, static_cast<uint16_t>(entries_.size()));
    Put16(end, static_cast<uint16_t>(entries_.size()));
    Put32(end, static_cast<uint32_t>(dir.size()));
    Put32(end, static_cast<uint32_t>(offset_));
    Put16(end, 0);
    out_.write(dir.data(), static_cast<std::streamsize>(dir.size()));
    out_.write(end.data(), static_cast<std::streamsize>(end.size()));
    out_.close();
    return !out_.fail() || Fail("cannot finish the file");
  }
  const std::string& Error() const { return error_; }

 private:
  struct Entry {
    std::string name;
    uint32_t crc, compressed, size;
    uint16_t method;
    uint32_t offset;
  };
  // 1 January 2000, 00:00: the entries' time says nothing the package
  // does not.
  static constexpr uint16_t kDosTime = 0;
  static constexpr uint16_t kDosDate = ((2000 - 1980) << 9) | (1 << 5) | 1;

  static void Put16(std::string& s, uint16_t v) {
    s += static_cast<char>(v & 0xff);
    s += static_cast<char>(v >> 8);
  }
  static void Put32(std::string& s, uint32_t v) {
    Put16(s, static_cast<uint16_t>(v & 0xffff));
    Put16(s, static_cast<uint16_t>(v >> 16));
  }
  bool Fail(const std::string& why) {
    if (error_.empty()) error_ = why;
    return false;
  }

  std::ofstream out_;
  uint64_t offset_ = 0;
  std::vector<Entry> entries_;
  std::string error_;
};

bool ReadWhole(const fs::path& file, std::string* out) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// An SVG file without what could run in it.
std::string CleanSvg(const std::string& bytes) {
  xmlDocPtr doc = xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), "figure.svg", nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (!doc) return {};
  std::unique_ptr<xmlDoc, void (*)(xmlDocPtr)> hold(doc, xmlFreeDoc);
  std::vector<xmlNode*> stack{xmlDocGetRootElement(doc)};
  std::vector<xmlNode*> dropped;
  while (!stack.empty()) {
    xmlNode* n = stack.back();
    stack.pop_back();
    for (xmlNode* c = n ? n->children : nullptr; c; c = c->next) {
      if (c->type != XML_ELEMENT_NODE) continue;
      std::string name = Lower(reinterpret_cast<const char*>(c->name));
      if (name == "script" || name == "foreignobject") dropped.push_back(c);
      else stack.push_back(c);
    }
    for (xmlAttr* a = n ? n->properties : nullptr; a;) {
      xmlAttr* next = a->next;
      if (Lower(reinterpret_cast<const char*>(a->name)).rfind("on", 0) == 0) xmlRemoveProp(a);
      a = next;
    }
    // A gradient stop's offset is 0 when left out; a validator wants it
    // written.
    if (n && Name(n) == std::string_view("stop") && !xmlHasProp(n, BAD_CAST "offset"))
      xmlSetProp(n, BAD_CAST "offset", BAD_CAST "0");
  }
  for (xmlNode* n : dropped) {
    xmlUnlinkNode(n);
    xmlFreeNode(n);
  }
  xmlChar* text = nullptr;
  int size = 0;
  xmlDocDumpMemoryEnc(doc, &text, &size, "UTF-8");
  std::string out(reinterpret_cast<const char*>(text), static_cast<size_t>(size));
  xmlFree(text);
  return out;
}

// The files of an article's folder (relative names) that go into the
// package with its page.
std::vector<std::string> ArticleFiles(const fs::path& folder) {
  std::vector<std::string> files;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
    std::string relative = fs::relative(it->path(), folder, ec).generic_string();
    if (ec || relative == "index.html") continue;
    if (IsCoreMediaType(MediaType(relative))) files.push_back(relative);
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::string XmlText(const std::string& text) { return EscapeMarkup(text); }

// The navigation document: the tree as nested lists, folders as headings
// of the lists below them; branches without articles left out.
std::string NavDocument(const CBookView& view) {
  const CBookOutline& outline = view.outline();
  const auto& order = outline.order();
  // Whether each entry has an article at or below it.
  std::vector<bool> reads(order.size(), false);
  for (size_t k = order.size(); k-- > 0;) {
    if (outline.IsReadable(order[k].node)) reads[k] = true;
    if (reads[k] && order[k].parent != CBookOutline::npos) reads[outline.PositionOf(order[k].parent)] = true;
  }
  std::string html =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE html>\n<html xmlns=\"http://www.w3.org/1999/xhtml\" "
      "xmlns:epub=\"http://www.idpf.org/2007/ops\" lang=\"en\" xml:lang=\"en\"><head><title>Contents</title></head>\n"
      "<body><nav epub:type=\"toc\" id=\"toc\"><h1>" +
      XmlText(view.book().title.empty() ? "Contents" : view.book().title) + "</h1>\n<ol>\n";
  std::vector<int> open;  // depths of the lists opened below entries
  int depth = 0;
  auto close_to = [&](int d) {
    while (depth > d) {
      html += "</ol></li>\n";
      --depth;
    }
  };
  bool first = true;
  for (size_t k = 0; k < order.size(); ++k) {
    if (!reads[k]) continue;
    const auto& e = order[k];
    close_to(e.depth);
    (void)first;
    const QSNodeRecord& n = outline.nodes()[e.node];
    std::string title = XmlText(outline.ShortTitle(e.node));
    std::string label = n.has_content ? "<a href=\"a/" + n.guid + "/index.xhtml\">" + title + "</a>"
                                      : "<span>" + title + "</span>";
    // Children with articles follow as a nested list.
    bool children = false;
    for (size_t j = k + 1; j < order.size() && order[j].depth > e.depth; ++j) {
      if (reads[j]) {
        children = true;
        break;
      }
    }
    if (children) {
      html += "<li>" + label + "\n<ol>\n";
      depth = e.depth + 1;
    } else {
      html += "<li>" + label + "</li>\n";
    }
  }
  close_to(0);
  return html + "</ol>\n</nav></body></html>\n";
}

std::string NowStamp() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

}  // namespace

bool WriteBookEpub(const CBookView& view, const std::string& books_root, const std::string& path,
                   std::string* error) {
  const CBookOutline& outline = view.outline();
  const QSBookRecord& book = view.book();
  CEpubArchive zip(path);
  auto fail = [&](const std::string& what) {
    *error = what + (zip.Error().empty() ? "" : ": " + zip.Error());
    return false;
  };
  if (!zip.Add("mimetype", "application/epub+zip", true)) return fail("cannot start the EPUB");
  if (!zip.Add("META-INF/container.xml",
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<container version=\"1.0\" "
               "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\"><rootfiles><rootfile "
               "full-path=\"EPUB/package.opf\" media-type=\"application/oebps-package+xml\"/></rootfiles>"
               "</container>\n"))
    return fail("cannot write the container");
  std::string manifest = "<item id=\"nav\" href=\"nav.xhtml\" media-type=\"application/xhtml+xml\" properties=\"nav\"/>\n";
  std::string spine;
  size_t item = 0;
  for (size_t k : outline.readable()) {
    const QSNodeRecord& n = outline.nodes()[outline.order()[k].node];
    fs::path folder = fs::path(books_root) / book.guid / n.guid;
    QSArticleFiles article{n.guid, {}};
    std::vector<std::string> files = ArticleFiles(folder);
    article.files.insert(files.begin(), files.end());
    std::string html;
    if (!ReadWhole(folder / "index.html", &html)) continue;  // replaced meanwhile: left out
    bool has_svg = false;
    std::string xhtml = CXhtmlWriter(view, article).Convert(html, outline.FullTitle(outline.order()[k].node), &has_svg);
    if (xhtml.empty()) continue;
    std::string base = "a/" + n.guid + "/";
    std::string id = "p" + std::to_string(++item);
    if (!zip.Add("EPUB/" + base + "index.xhtml", xhtml)) return fail("cannot write an article");
    manifest += "<item id=\"" + id + "\" href=\"" + base + "index.xhtml\" media-type=\"application/xhtml+xml\"" +
                (has_svg ? " properties=\"svg\"" : "") + "/>\n";
    spine += "<itemref idref=\"" + id + "\"/>\n";
    for (const auto& file : files) {
      std::string bytes;
      if (!ReadWhole(folder / file, &bytes)) continue;
      std::string type = MediaType(file);
      if (type == "image/svg+xml") {
        bytes = CleanSvg(bytes);
        if (bytes.empty()) continue;
      }
      if (!zip.Add("EPUB/" + base + file, bytes)) return fail("cannot write an article's file");
      manifest += "<item id=\"r" + std::to_string(++item) + "\" href=\"" + XmlText(base + EscapeUrlPath(file)) +
                  "\" media-type=\"" + type + "\"/>\n";
    }
  }
  if (!zip.Add("EPUB/nav.xhtml", NavDocument(view))) return fail("cannot write the contents");
  std::string title = book.title.empty() ? "(untitled)" : book.title;
  std::string opf =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\" "
      "unique-identifier=\"book-id\" xml:lang=\"en\">\n<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n"
      "<dc:identifier id=\"book-id\">urn:uuid:" + book.guid + "</dc:identifier>\n<dc:title>" + XmlText(title) +
      "</dc:title>\n<dc:language>en</dc:language>\n<meta property=\"dcterms:modified\">" + NowStamp() +
      "</meta>\n</metadata>\n<manifest>\n" + manifest + "</manifest>\n<spine>\n" + spine + "</spine>\n</package>\n";
  if (!zip.Add("EPUB/package.opf", opf)) return fail("cannot write the package");
  if (!zip.Close()) return fail("cannot finish the EPUB");
  return true;
}

}  // namespace qs::server
