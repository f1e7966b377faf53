// The XML document wrapper on libxml2.
#include "xml/kel_xml.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlversion.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/com.h"
#include "util/kel_global.h"

namespace kel_xml_detail {

// A parsed document; freed when the last node or document holding it goes.
struct CParsedTree {
  explicit CParsedTree(xmlDocPtr d) : doc(d) {}
  ~CParsedTree() { xmlFreeDoc(doc); }
  CParsedTree(const CParsedTree&) = delete;
  CParsedTree& operator=(const CParsedTree&) = delete;
  xmlDocPtr doc;
};

struct CParser {
  explicit CParser(xmlParserCtxtPtr c) : ctxt(c) {}
  ~CParser() { xmlFreeParserCtxt(ctxt); }
  CParser(const CParser&) = delete;
  CParser& operator=(const CParser&) = delete;
  xmlParserCtxtPtr ctxt;
};

}  // namespace kel_xml_detail

using kel_xml_detail::CParsedTree;
using kel_xml_detail::CParser;
using platform::WString;
using platform::WStringView;

namespace {

// Safe reading: no network, no external DTD or entity loading (neither
// XML_PARSE_DTDLOAD nor XML_PARSE_NOENT), no XInclude, the library's size
// limits kept (no XML_PARSE_HUGE), and parse errors kept off the terminal.
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

// There is no message box here: the two start-up messages go to standard
// error, where a user running the program sees them, and to the log.
void ReportStartFailure(const char* format, platform::HRESULT hr) {
  char text[80];
  std::snprintf(text, sizeof text, format, static_cast<unsigned>(hr));
  std::fprintf(stderr, "%s\n", text);
  KelWriteLog(platform::AsciiToWide(text));
}

// The library this program runs with must be the major version it was
// built against, and not older.
bool LibraryIsUsable() {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
  const int running = std::atoi(xmlParserVersion);
  return running / 10000 == LIBXML_VERSION / 10000 && running >= LIBXML_VERSION / 100 * 100;
}

WString FromXml(const xmlChar* text) {
  return text ? platform::Utf8ToWide(reinterpret_cast<const char*>(text)) : WString();
}

// The DOM's nodeName for a libxml2 node.
WString DomNodeName(xmlNodePtr node) {
  switch (node->type) {
    case XML_ELEMENT_NODE:
    case XML_ATTRIBUTE_NODE: {
      WString name = FromXml(node->name);
      if (node->ns && node->ns->prefix) name = FromXml(node->ns->prefix) + u":" + name;
      return name;
    }
    case XML_TEXT_NODE:
      return u"#text";
    case XML_CDATA_SECTION_NODE:
      return u"#cdata-section";
    case XML_COMMENT_NODE:
      return u"#comment";
    case XML_DOCUMENT_NODE:
    case XML_HTML_DOCUMENT_NODE:
      return u"#document";
    case XML_DOCUMENT_FRAG_NODE:
      return u"#document-fragment";
    default:  // processing instruction (target), doctype, entity reference
      return FromXml(node->name);
  }
}

// Whether prefix:local (or local alone, without a prefix) is `wanted`.
bool QualifiedNameIs(const xmlNs* ns, const xmlChar* local, std::string_view wanted) {
  std::string_view name(reinterpret_cast<const char*>(local));
  if (ns && ns->prefix) {
    std::string_view prefix(reinterpret_cast<const char*>(ns->prefix));
    return wanted.size() == prefix.size() + 1 + name.size() && wanted.substr(0, prefix.size()) == prefix &&
           wanted[prefix.size()] == ':' && wanted.substr(prefix.size() + 1) == name;
  }
  return wanted == name;
}

// The parser pulls the file through these, so it reads the named file only
// and never decompresses on its own. Reading in pieces also lets libxml2
// drop what it has parsed, which a whole-file memory buffer does not.
int ReadFilePiece(void* context, char* buffer, int length) {
  FILE* file = static_cast<FILE*>(context);
  size_t n = std::fread(buffer, 1, static_cast<size_t>(length), file);
  if (n == 0 && std::ferror(file)) return -1;
  return static_cast<int>(n);
}
// The file belongs to LoadFromFile, which closes it.
int LeaveFileOpen(void*) { return 0; }

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};

}  // namespace

CKelXMLNode::CKelXMLNode(xmlNodePtr node, std::shared_ptr<CParsedTree> tree) : node_(node), tree_(std::move(tree)) {}

WString CKelXMLNode::GetName() const { return node_ ? DomNodeName(node_) : WString(); }

bool CKelXMLNode::GetAttributeText(WStringView name, WString* value) const {
  if (!node_ || node_->type != XML_ELEMENT_NODE || !value) return false;
  // The attribute as written ("prefix:local" for one in a namespace), as the
  // DOM's named item lookup finds it.
  const std::string wanted = platform::WideToUtf8(name);
  for (xmlAttrPtr attr = node_->properties; attr; attr = attr->next) {
    if (!QualifiedNameIs(attr->ns, attr->name, wanted)) continue;
    xmlChar* text = xmlNodeListGetString(node_->doc, attr->children, 1);
    *value = FromXml(text);
    xmlFree(text);
    return true;
  }
  return false;
}

WString CKelXMLNode::GetAttributeText(WStringView name) const {
  WString value;
  GetAttributeText(name, &value);
  return value;
}

bool CKelXMLNode::GetAttributeInt(WStringView name, int32_t* value) const {
  WString text;
  if (!value || !GetAttributeText(name, &text)) return false;
  *value = platform::WcsToL(text);
  return true;
}

bool CKelXMLNode::GetChildNodes(std::vector<CKelXMLNode>* list) const {
  if (!node_ || !list) return false;
  for (xmlNodePtr child = node_->children; child; child = child->next) list->push_back(CKelXMLNode(child, tree_));
  return true;
}

CKelXMLDocument::CKelXMLDocument() {
  if (!LibraryIsUsable()) {
    ReportStartFailure("No MSXML Installed, HRESULT=0x%08X", platform::REGDB_E_CLASSNOTREG);
    return;
  }
  xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
  if (!ctxt) {
    ReportStartFailure("Failed to create XMLDocument, HRESULT=0x%08X", platform::E_OUTOFMEMORY);
    return;
  }
  parser_ = std::make_unique<CParser>(ctxt);
}

CKelXMLDocument::~CKelXMLDocument() = default;

bool CKelXMLDocument::LoadFromFile(WStringView path) {
  if (!parser_) return false;
  const std::string path8 = platform::WideToUtf8(path);
  std::error_code ec;
  if (path8.empty() || !std::filesystem::exists(path8, ec)) return false;
  // From here on a failure leaves the document empty, as a failed load does.
  tree_.reset();
  std::unique_ptr<FILE, FileCloser> file(std::fopen(path8.c_str(), "rb"));
  if (!file) return false;
  xmlDocPtr doc = xmlCtxtReadIO(parser_->ctxt, ReadFilePiece, LeaveFileOpen, file.get(), path8.c_str(), nullptr,
                                kParseOptions);
  if (!doc) return false;
  if (!parser_->ctxt->wellFormed) {
    xmlFreeDoc(doc);
    return false;
  }
  tree_ = std::make_shared<CParsedTree>(doc);
  return true;
}

bool CKelXMLDocument::FindChildNode(WStringView name, CKelXMLNode* node) const {
  if (!tree_ || !node) return false;
  for (xmlNodePtr child = tree_->doc->children; child; child = child->next) {
    if (platform::EqualsNoCase(DomNodeName(child), name)) {
      *node = CKelXMLNode(child, tree_);
      return true;
    }
  }
  return false;
}
