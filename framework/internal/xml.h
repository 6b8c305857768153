// A small XML document model with a writer and a bounded parser, made for the
// documents of the web-service call (the request and response documents and
// the SOAP envelope that carries them). Nothing more of XML is supported
// than those documents need.
//
// Parser contract: the input is untrusted. It accepts an optional XML
// declaration, comments and processing instructions (skipped), one root
// element with attributes, text, CDATA sections and child elements. A
// document type declaration is refused, so no entity is ever defined or
// fetched; references are limited to the five predefined entities and
// numeric character references. Input size, nesting depth, node count and
// attributes per element are bounded (XmlLimits); exceeding a bound or any
// malformed construct gives kCorruption with the byte offset, never a crash
// or an allocation sized by the input beyond the input itself. Text is kept
// as written (no line-end or white-space normalisation).
//
// Charset: kAnsi documents are code page 936 bytes (the system's text form):
// a character reference becomes its code page 936 form ('?' when it has
// none), and the end of a CDATA section is looked for character by
// character, because the second byte of a double-byte character may be ']'.
// kUtf8 documents keep character references as UTF-8.
#ifndef FRAMEWORK_INTERNAL_XML_H_
#define FRAMEWORK_INTERNAL_XML_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/status.h"

namespace framework::internal {

enum class XmlCharset { kAnsi, kUtf8 };

struct XmlLimits {
  size_t max_input = size_t{32} << 20;
  int max_depth = 64;
  size_t max_nodes = 200000;
  size_t max_attributes = 64;
};

struct XmlNode {
  enum class Kind { kElement, kText, kCData };

  Kind kind = Kind::kElement;
  std::string name;  // element name as written (prefix included)
  std::vector<std::pair<std::string, std::string>> attributes;
  std::string text;  // kText and kCData: the character data, decoded
  std::vector<XmlNode> children;

  static XmlNode Element(std::string name) {
    XmlNode n;
    n.name = std::move(name);
    return n;
  }
  // Appends a child element and returns it (valid until the next append).
  XmlNode& AddElement(std::string child_name);
  void SetAttribute(std::string key, std::string value);
  void AddText(std::string value);
  void AddCData(std::string value);

  // The first child element named exactly child_name, or nullptr.
  const XmlNode* FindChild(std::string_view child_name) const;
  // The value of attribute key, or nullptr.
  const std::string* Attribute(std::string_view key) const;
  // The text and CDATA children joined in document order.
  std::string Text() const;
  // The name after its namespace prefix.
  std::string_view LocalName() const;
};

// Writes node compactly: no declaration, no added white space, an element
// without children as "<name .../>". Text escapes &, < and >; attribute
// values escape &, <, >, " and tab, LF, CR (as character references). A
// CDATA value holding "]]>" is split into adjacent sections so that it
// reads back unchanged.
std::string WriteXml(const XmlNode& node, XmlCharset charset);

// Parses a whole document and returns its root element.
platform::Result<XmlNode> ParseXml(std::string_view text, XmlCharset charset,
                                   const XmlLimits& limits = XmlLimits());

}  // namespace framework::internal

#endif  // FRAMEWORK_INTERNAL_XML_H_
