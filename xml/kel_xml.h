// CKelXMLDocument and CKelXMLNode: a thin reading layer over an XML DOM
// (libxml2) that loads a file and walks its elements and attributes as wide
// strings. Node names follow the DOM: an element's qualified tag name,
// "#text", "#comment", "#cdata-section", a processing instruction's target.
//
// A document parses the whole file in LoadFromFile; nodes are values that
// share the parsed tree with the document and with each other, so a node
// stays valid after the document object that found it is gone.
//
// Parsing never touches the network and never loads external entities or
// DTDs: the only file read is the one named. A document that declares
// anything in a DTD of its own (entities above all), or refers to an entity
// other than the five predefined ones, is refused: the data read here never
// needs them, and entity expansion is how a small file becomes an unbounded
// amount of text. Attribute values are therefore the text as written, and
// reading one costs its length.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/wide.h"

namespace kel_xml_detail {
struct CParsedTree;
struct CParser;
}  // namespace kel_xml_detail

struct _xmlNode;

class CKelXMLNode {
 public:
  // A node that stands for nothing; every operation on it fails.
  CKelXMLNode() = default;
  CKelXMLNode(const CKelXMLNode&) = default;
  CKelXMLNode& operator=(const CKelXMLNode&) = default;
  virtual ~CKelXMLNode() = default;

  // The DOM node name; empty for a null node.
  platform::WString GetName() const;

  // The text of the attribute `name` (case-sensitive, as XML is). False, and
  // `value` untouched, when this is not an element or has no such attribute.
  bool GetAttributeText(platform::WStringView name, platform::WString* value) const;
  // The same; an empty text when the attribute is missing.
  platform::WString GetAttributeText(platform::WStringView name) const;

  // The attribute read as a decimal 32-bit integer with the wcstol rules
  // (leading white space, one sign, digits up to the first other
  // character, no digits give 0). True whenever the attribute exists.
  bool GetAttributeInt(platform::WStringView name, int32_t* value) const;

  // Appends every child node (elements, text, comments alike) in document
  // order. False for a null node.
  bool GetChildNodes(std::vector<CKelXMLNode>* list) const;

  bool IsNull() const { return node_ == nullptr; }

 private:
  friend class CKelXMLDocument;
  CKelXMLNode(_xmlNode* node, std::shared_ptr<kel_xml_detail::CParsedTree> tree);

  _xmlNode* node_ = nullptr;
  // Keeps the tree that owns node_ alive for as long as this value lives.
  std::shared_ptr<kel_xml_detail::CParsedTree> tree_;
};

class CKelXMLDocument {
 public:
  // Starts the parser. A parser that cannot be started is reported on
  // standard error and in the diagnostics log; the document then fails
  // every operation.
  CKelXMLDocument();
  CKelXMLDocument(const CKelXMLDocument&) = delete;
  CKelXMLDocument& operator=(const CKelXMLDocument&) = delete;
  virtual ~CKelXMLDocument();

  // Parses the whole file at `path`. False when there is no parser or no
  // such file (the document keeps what it had), or when the file cannot be
  // read, is not well-formed XML or is refused for its DTD declarations or
  // entity references (the document is then empty).
  bool LoadFromFile(platform::WStringView path);

  // The top-level element (the root) when its name equals `name` ignoring
  // case, stored in `node`. Other top-level nodes (the doctype, which
  // carries the root's name, comments, processing instructions) are passed
  // over. False when there is none.
  bool FindChildNode(platform::WStringView name, CKelXMLNode* node) const;

 private:
  std::unique_ptr<kel_xml_detail::CParser> parser_;
  std::shared_ptr<kel_xml_detail::CParsedTree> tree_;
};
