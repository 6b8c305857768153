/*
 * Builds, writes and parses trees of XmlNode values. Nodes are assembled with the Add and Set
 * methods and queried with Find, Attribute and Text. Write walks the tree recursively, escaping
 * text and attribute values and splitting CDATA values around "]]>". Parser reads a document in
 * one forward pass: pos_ is the single cursor shared by every step, and nodes_ counts nodes over
 * the whole document. ParseElement recurses once per nested element and checks the depth first,
 * and every failure goes through Fail, which tags it with the offset reached.
 */
#include "framework/internal/xml.h"

#include <cstdint>

#include "platform/text/ansi_text.h"

namespace framework::internal {

using platform::Result;
using platform::Status;

// The returned reference points into children, so a later push_back on the same node may move it.
XmlNode& XmlNode::AddElement(std::string child_name) {
  children.push_back(Element(std::move(child_name)));
  return children.back();
}

// Setting an existing key replaces its value in place, so attributes keep the order of their first
// setting and a key never appears twice.
void XmlNode::SetAttribute(std::string key, std::string value) {
  for (auto& a : attributes) {
    if (a.first == key) {
      a.second = std::move(value);
      return;
    }
  }
  attributes.emplace_back(std::move(key), std::move(value));
}

void XmlNode::AddText(std::string value) {
  XmlNode n;
  n.kind = Kind::kText;
  n.text = std::move(value);
  children.push_back(std::move(n));
}

void XmlNode::AddCData(std::string value) {
  XmlNode n;
  n.kind = Kind::kCData;
  n.text = std::move(value);
  children.push_back(std::move(n));
}

const XmlNode* XmlNode::FindChild(std::string_view child_name) const {
  for (const XmlNode& c : children) {
    if (c.kind == Kind::kElement && c.name == child_name) return &c;
  }
  return nullptr;
}

const std::string* XmlNode::Attribute(std::string_view key) const {
  for (const auto& a : attributes) {
    if (a.first == key) return &a.second;
  }
  return nullptr;
}

// Only direct text and CDATA children count: for <t>a<e>b</e>c</t> the result is "ac", without the
// text inside e.
std::string XmlNode::Text() const {
  std::string out;
  for (const XmlNode& c : children) {
    if (c.kind != Kind::kElement) out += c.text;
  }
  return out;
}

// Splits at the first colon, so "soap:Body" gives "Body"; the view points into name and lasts only
// while name is unchanged.
std::string_view XmlNode::LocalName() const {
  const size_t colon = name.find(':');
  return colon == std::string::npos ? std::string_view(name)
                                    : std::string_view(name).substr(colon + 1);
}

namespace {

// Position of the first "]]>" in s at or after from, stepping by characters
// for ANSI text; npos when absent.
size_t FindCDataEnd(std::string_view s, size_t from, XmlCharset charset) {
  // UTF-8 can be searched byte by byte because every byte of a multi-byte character is 0x80 or
  // above and never equals ']' or '>'.
  if (charset == XmlCharset::kUtf8) return s.find("]]>", from);
  for (size_t i = from; i < s.size();) {
    if (s.compare(i, 3, "]]>") == 0) return i;
    // Stepping a whole character at a time keeps a ']' that ends a double-byte character from
    // starting a match. In "\x81]]>" the pair 0x81 0x5D is one character, so the search resumes at
    // index 2, where only "]>" remains, and npos is returned.
    i += platform::AnsiCharLength(s, i);
  }
  return std::string_view::npos;
}

// Values are always written inside double quotes, so the apostrophe is never escaped. In
// attributes, tab, LF and CR become character references because an XML reader turns literal ones
// in attribute values into spaces.
void EscapeText(std::string_view s, bool attribute, std::string& out) {
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += attribute ? "&quot;" : "\"";
        break;
      case '\t':
        out += attribute ? "&#9;" : "\t";
        break;
      case '\n':
        out += attribute ? "&#10;" : "\n";
        break;
      case '\r':
        out += attribute ? "&#13;" : "\r";
        break;
      default:
        out += c;
    }
  }
}

void Write(const XmlNode& node, XmlCharset charset, std::string& out) {
  switch (node.kind) {
    case XmlNode::Kind::kText:
      EscapeText(node.text, false, out);
      return;
    case XmlNode::Kind::kCData: {
      // "]]>" inside the value ends one section after "]]" and opens the
      // next with ">", the usual way to carry it.
      out += "<![CDATA[";
      size_t from = 0;
      for (;;) {
        const size_t end = FindCDataEnd(node.text, from, charset);
        if (end == std::string::npos) break;
        // Copies up to and including the "]]", leaving the '>' for the next section. For "a]]>b"
        // the end is found at 1, "a]]" is copied, a new section opens, from becomes 3 and ">b"
        // follows: "<![CDATA[a]]]]><![CDATA[>b]]>".
        out.append(node.text, from, end + 2 - from);
        out += "]]><![CDATA[";
        from = end + 2;
      }
      out.append(node.text, from, std::string::npos);
      out += "]]>";
      return;
    }
    case XmlNode::Kind::kElement:
      break;
  }
  out += '<';
  out += node.name;
  for (const auto& [key, value] : node.attributes) {
    out += ' ';
    out += key;
    out += "=\"";
    EscapeText(value, true, out);
    out += '"';
  }
  if (node.children.empty()) {
    out += "/>";
    return;
  }
  out += '>';
  for (const XmlNode& c : node.children) Write(c, charset, out);
  out += "</";
  out += node.name;
  out += '>';
}

// Encodes one code point in 1 to 4 bytes; the parser calls it only after refusing 0, surrogates
// and values above 0x10FFFF. For 0x4E2D, 0xE0|4, 0x80|0x38 and 0x80|0x2D give E4 B8 AD.
void AppendUtf8(uint32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Every byte that is not markup or white space counts as a name character, non-ASCII bytes
// included, so a name runs up to the next delimiter without further checks.
bool IsNameChar(char c) {
  switch (c) {
    case ' ':
    case '\t':
    case '\r':
    case '\n':
    case '/':
    case '>':
    case '<':
    case '=':
    case '"':
    case '\'':
    case '&':
    case '!':
    case '?':
    case '\0':
      return false;
    default:
      return true;
  }
}

// One instance is created per ParseXml call. It reads the caller's text through a view and copies
// everything it keeps into the returned nodes, so the result does not depend on the input
// afterwards.
class Parser {
 public:
  Parser(std::string_view in, XmlCharset charset, const XmlLimits& limits)
      : in_(in), charset_(charset), limits_(limits) {}

  Result<XmlNode> Run() {
    if (in_.size() > limits_.max_input) return Fail("document too large");
    // The byte order mark is skipped only in UTF-8 mode; in ANSI mode those bytes fail as "no root
    // element".
    if (charset_ == XmlCharset::kUtf8 && in_.substr(0, 3) == "\xEF\xBB\xBF") {
      pos_ = 3;
    }
    if (Status s = SkipMisc(); !s.ok()) return s;
    if (pos_ >= in_.size() || in_[pos_] != '<') return Fail("no root element");
    XmlNode root;
    if (Status s = ParseElement(root, 1); !s.ok()) return s;
    if (Status s = SkipMisc(); !s.ok()) return s;
    if (pos_ != in_.size()) return Fail("content after the root element");
    return root;
  }

 private:
  Status Fail(const std::string& what) const {
    return Status::Corruption("XML: " + what + " at offset " +
                              std::to_string(pos_));
  }
  bool At(std::string_view s) const {
    return in_.compare(pos_, s.size(), s) == 0;
  }
  void SkipSpace() {
    while (pos_ < in_.size() && IsSpace(in_[pos_])) ++pos_;
  }
  // Called for each element, text run and CDATA section, but not for comments or processing
  // instructions; the count spans the whole document.
  Status CountNode() {
    if (++nodes_ > limits_.max_nodes) return Fail("too many nodes");
    return Status::Ok();
  }

  // White space, comments, processing instructions (the declaration too).
  Status SkipMisc() {
    for (;;) {
      SkipSpace();
      if (At("<?")) {
        const size_t end = in_.find("?>", pos_ + 2);
        if (end == std::string_view::npos) return Fail("unterminated <?");
        pos_ = end + 2;
      } else if (At("<!--")) {
        if (Status s = SkipComment(); !s.ok()) return s;
      } else if (At("<!")) {
        return Fail("document type declarations are not accepted");
      } else {
        return Status::Ok();
      }
    }
  }

  Status SkipComment() {
    const size_t end = in_.find("-->", pos_ + 4);
    if (end == std::string_view::npos) return Fail("unterminated comment");
    pos_ = end + 3;
    return Status::Ok();
  }

  Result<std::string> ParseName() {
    const size_t start = pos_;
    while (pos_ < in_.size() && IsNameChar(in_[pos_])) ++pos_;
    if (pos_ == start) return Fail("name expected");
    return std::string(in_.substr(start, pos_ - start));
  }

  // Decodes the reference at pos_ ('&') into out.
  Status ParseReference(std::string& out) {
    const size_t semi = in_.find(';', pos_);
    // A missing ';', as in "&amp</r>", or one more than 12 bytes past the '&' is refused, which
    // bounds how far a reference is looked for.
    if (semi == std::string_view::npos || semi - pos_ > 12) {
      return Fail("bad entity reference");
    }
    const std::string_view ref = in_.substr(pos_ + 1, semi - pos_ - 1);
    if (ref == "amp")
      out += '&';
    else if (ref == "lt")
      out += '<';
    else if (ref == "gt")
      out += '>';
    else if (ref == "quot")
      out += '"';
    else if (ref == "apos")
      out += '\'';
    else if (ref.size() >= 2 && ref[0] == '#') {
      const bool hex = ref[1] == 'x';
      const std::string_view digits = ref.substr(hex ? 2 : 1);
      if (digits.empty()) return Fail("bad character reference");
      uint32_t cp = 0;
      for (char c : digits) {
        uint32_t d;
        if (c >= '0' && c <= '9')
          d = static_cast<uint32_t>(c - '0');
        else if (hex && c >= 'a' && c <= 'f')
          d = static_cast<uint32_t>(c - 'a' + 10);
        else if (hex && c >= 'A' && c <= 'F')
          d = static_cast<uint32_t>(c - 'A' + 10);
        else
          return Fail("bad character reference");
        cp = cp * (hex ? 16 : 10) + d;
        // Checking after every digit keeps cp at most 0x10FFFF before the next multiply, so
        // cp*16+15 stays far below the uint32_t limit however many digits follow.
        if (cp > 0x10FFFF) return Fail("character reference out of range");
      }
      if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return Fail("character reference out of range");
      }
      std::string utf8;
      AppendUtf8(cp, utf8);
      out += charset_ == XmlCharset::kUtf8 ? utf8
                                           : platform::Utf8ToAnsiLossy(utf8);
    } else {
      return Fail("unknown entity");
    }
    // pos_ moves past the ';' only on success; callers loop with continue and rely on this to make
    // progress.
    pos_ = semi + 1;
    return Status::Ok();
  }

  Status ParseAttributes(XmlNode& node) {
    for (;;) {
      const size_t before = pos_;
      SkipSpace();
      if (pos_ >= in_.size()) return Fail("unterminated start tag");
      // Returns at '>' or '/' without consuming it; ParseElement then tells "/>" from '>'.
      if (in_[pos_] == '>' || in_[pos_] == '/') return Status::Ok();
      // before is taken ahead of the white space, so an attribute written directly after the
      // previous value, as in a="1"b="2", finds pos_ unchanged and is refused.
      if (pos_ == before) return Fail("white space expected");
      Result<std::string> key = ParseName();
      if (!key.ok()) return key.status();
      SkipSpace();
      if (pos_ >= in_.size() || in_[pos_] != '=') return Fail("'=' expected");
      ++pos_;
      SkipSpace();
      if (pos_ >= in_.size() || (in_[pos_] != '"' && in_[pos_] != '\'')) {
        return Fail("quoted value expected");
      }
      const char quote = in_[pos_++];
      std::string value;
      for (;;) {
        if (pos_ >= in_.size()) return Fail("unterminated attribute value");
        const char c = in_[pos_];
        if (c == quote) {
          ++pos_;
          break;
        }
        if (c == '<') return Fail("'<' in attribute value");
        if (c == '&') {
          if (Status s = ParseReference(value); !s.ok()) return s;
        } else {
          value += c;
          ++pos_;
        }
      }
      // Duplicates and the count limit are checked only once the value is read; with
      // max_attributes 2, the third attribute fails.
      if (node.Attribute(key.value()) != nullptr)
        return Fail("duplicate attribute");
      if (node.attributes.size() >= limits_.max_attributes) {
        return Fail("too many attributes");
      }
      node.attributes.emplace_back(std::move(key.value()), std::move(value));
    }
  }

  // Parses the element at pos_ ('<') into node; depth counts from 1.
  Status ParseElement(XmlNode& node, int depth) {
    // The depth check comes before any recursion, so nesting deeper than max_depth stops at that
    // level and the stack grows no further.
    if (depth > limits_.max_depth) return Fail("nesting too deep");
    if (Status s = CountNode(); !s.ok()) return s;
    ++pos_;
    Result<std::string> name = ParseName();
    if (!name.ok()) return name.status();
    node.kind = XmlNode::Kind::kElement;
    node.name = std::move(name.value());
    if (Status s = ParseAttributes(node); !s.ok()) return s;
    if (At("/>")) {
      pos_ += 2;
      return Status::Ok();
    }
    ++pos_;  // '>'
    std::string text;
    // Characters and decoded references collect in text until the next '<' and then become one
    // text node. A comment between two runs therefore leaves two text nodes, which Text joins.
    auto flush_text = [&]() -> Status {
      if (text.empty()) return Status::Ok();
      if (Status s = CountNode(); !s.ok()) return s;
      node.AddText(std::move(text));
      text.clear();
      return Status::Ok();
    };
    for (;;) {
      if (pos_ >= in_.size()) return Fail("unterminated element " + node.name);
      const char c = in_[pos_];
      if (c == '&') {
        if (Status s = ParseReference(text); !s.ok()) return s;
        continue;
      }
      if (c != '<') {
        text += c;
        ++pos_;
        continue;
      }
      if (Status s = flush_text(); !s.ok()) return s;
      if (At("</")) {
        pos_ += 2;
        Result<std::string> end_name = ParseName();
        if (!end_name.ok()) return end_name.status();
        // The end tag must match the start name byte for byte, prefix included; white space is
        // allowed before its '>'.
        if (end_name.value() != node.name) return Fail("mismatched end tag");
        SkipSpace();
        if (pos_ >= in_.size() || in_[pos_] != '>') return Fail("'>' expected");
        ++pos_;
        return Status::Ok();
      }
      // CDATA content is copied raw, with no reference decoding, and pos_ moves past the closing
      // "]]>".
      if (At("<![CDATA[")) {
        const size_t start = pos_ + 9;
        const size_t end = FindCDataEnd(in_, start, charset_);
        if (end == std::string_view::npos) return Fail("unterminated CDATA");
        if (Status s = CountNode(); !s.ok()) return s;
        node.AddCData(std::string(in_.substr(start, end - start)));
        pos_ = end + 3;
      } else if (At("<!--")) {
        if (Status s = SkipComment(); !s.ok()) return s;
      } else if (At("<?")) {
        const size_t end = in_.find("?>", pos_ + 2);
        if (end == std::string_view::npos) return Fail("unterminated <?");
        pos_ = end + 2;
      } else if (At("<!")) {
        return Fail("unexpected markup");
      } else {
        XmlNode child;
        if (Status s = ParseElement(child, depth + 1); !s.ok()) return s;
        node.children.push_back(std::move(child));
      }
    }
  }

  std::string_view in_;
  XmlCharset charset_;
  XmlLimits limits_;
  size_t pos_ = 0;
  size_t nodes_ = 0;
};

}  // namespace

std::string WriteXml(const XmlNode& node, XmlCharset charset) {
  std::string out;
  Write(node, charset, out);
  return out;
}

Result<XmlNode> ParseXml(std::string_view text, XmlCharset charset,
                         const XmlLimits& limits) {
  return Parser(text, charset, limits).Run();
}

}  // namespace framework::internal
