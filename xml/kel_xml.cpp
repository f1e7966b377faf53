// The XML document wrapper on libxml2.
#include "xml/kel_xml.h"

#include <libxml/entities.h>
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
#include "platform/native_path.h"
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
  // Set by the parser's callbacks when the document declares something in
  // its DTD or refers to an entity of its own; the parse is then stopped
  // and its result thrown away, whatever the parser made of the rest.
  bool refused = false;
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

// A document read here is plain data: it never needs a DTD of its own.
// Declarations are refused as soon as the parser meets them, and so is any
// reference to an entity other than the five predefined ones (possible
// without a declaration when the doctype names an external DTD, which is
// never loaded). Entities are where a few kilobytes of XML become gigabytes
// of text: a reference left unexpanded in the tree is expanded again at
// every read, with no bound. Without them, every value is the text written
// in the file, and reading it costs its length.
void Refuse(void* context) {
  xmlParserCtxtPtr ctxt = static_cast<xmlParserCtxtPtr>(context);
  static_cast<CParser*>(ctxt->_private)->refused = true;
  xmlStopParser(ctxt);
}
void RefuseEntityDecl(void* ctx, const xmlChar*, int, const xmlChar*, const xmlChar*, xmlChar*) { Refuse(ctx); }
void RefuseUnparsedEntityDecl(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*, const xmlChar*) {
  Refuse(ctx);
}
void RefuseElementDecl(void* ctx, const xmlChar*, int, xmlElementContentPtr) { Refuse(ctx); }
void RefuseAttributeDecl(void* ctx, const xmlChar*, const xmlChar*, int, int, const xmlChar*, xmlEnumerationPtr tree) {
  // The callback owns the enumeration of allowed values.
  xmlFreeEnumeration(tree);
  Refuse(ctx);
}
void RefuseNotationDecl(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) { Refuse(ctx); }
xmlEntityPtr OnlyPredefinedEntities(void* ctx, const xmlChar* name) {
  if (xmlEntityPtr predefined = xmlGetPredefinedEntity(name)) return predefined;
  Refuse(ctx);
  return nullptr;
}

void InstallRefusals(CParser* parser) {
  parser->ctxt->_private = parser;
  xmlSAXHandler* sax = parser->ctxt->sax;
  sax->entityDecl = RefuseEntityDecl;
  sax->unparsedEntityDecl = RefuseUnparsedEntityDecl;
  sax->elementDecl = RefuseElementDecl;
  sax->attributeDecl = RefuseAttributeDecl;
  sax->notationDecl = RefuseNotationDecl;
  sax->getEntity = OnlyPredefinedEntities;
  sax->getParameterEntity = OnlyPredefinedEntities;
}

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
    // The value is the attribute's text as parsed (character and predefined
    // references already replaced). Nothing is expanded here: documents
    // that could hold other references are refused at load.
    std::string text;
    for (xmlNodePtr part = attr->children; part; part = part->next)
      if (part->type == XML_TEXT_NODE && part->content) text += reinterpret_cast<const char*>(part->content);
    *value = platform::Utf8ToWide(text);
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
  InstallRefusals(parser_.get());
}

CKelXMLDocument::~CKelXMLDocument() = default;

bool CKelXMLDocument::LoadFromFile(WStringView path) {
  if (!parser_) return false;
  const std::string path8 = platform::PathToNative(path);
  std::error_code ec;
  if (path8.empty() || !std::filesystem::exists(path8, ec)) return false;
  // From here on a failure leaves the document empty, as a failed load does.
  tree_.reset();
  std::unique_ptr<FILE, FileCloser> file(std::fopen(path8.c_str(), "rb"));
  if (!file) return false;
  parser_->refused = false;
  xmlDocPtr doc = xmlCtxtReadIO(parser_->ctxt, ReadFilePiece, LeaveFileOpen, file.get(), path8.c_str(), nullptr,
                                kParseOptions);
  if (!doc) return false;
  auto parsed = std::make_shared<CParsedTree>(doc);
  if (parser_->refused || !parser_->ctxt->wellFormed) return false;
  tree_ = std::move(parsed);
  return true;
}

bool CKelXMLDocument::FindChildNode(WStringView name, CKelXMLNode* node) const {
  if (!tree_ || !node) return false;
  // Elements only: the doctype is a top-level node too, and it carries the
  // root element's name.
  for (xmlNodePtr child = tree_->doc->children; child; child = child->next) {
    if (child->type == XML_ELEMENT_NODE && platform::EqualsNoCase(DomNodeName(child), name)) {
      *node = CKelXMLNode(child, tree_);
      return true;
    }
  }
  return false;
}
