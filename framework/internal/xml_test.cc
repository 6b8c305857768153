/*
 * Tests the XML writer and parser: exact compact output, round trips in both charsets, the
 * character-by-character CDATA search in ANSI, references and skipped markup, refusal of malformed
 * input, and each bound in XmlLimits.
 */
#include "framework/internal/xml.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/text/ansi_text.h"

namespace framework::internal {
namespace {

TEST(XmlTest, WritesCompactlyWithEscapes) {
  XmlNode root = XmlNode::Element("r");
  root.SetAttribute("a", "x&<>\"'\t\n\r");
  root.AddElement("empty");
  XmlNode& t = root.AddElement("t");
  t.AddText("1 < 2 & 3 > \"q\"");
  root.AddElement("c").AddCData("a]]>b<&");
  // The apostrophe stays literal because attributes are written in double quotes, and the "]]>" in
  // the CDATA value is split across two sections.
  EXPECT_EQ(WriteXml(root, XmlCharset::kUtf8),
            "<r a=\"x&amp;&lt;&gt;&quot;'&#9;&#10;&#13;\"><empty/>"
            "<t>1 &lt; 2 &amp; 3 &gt; \"q\"</t>"
            "<c><![CDATA[a]]]]><![CDATA[>b<&]]></c></r>");
}

TEST(XmlTest, WrittenDocumentReadsBack) {
  XmlNode root = XmlNode::Element("r");
  root.SetAttribute("a", "x&<>\"'\t\n\r");
  root.AddElement("t").AddText(" text\r\n with & ");
  const std::string chinese = platform::Ansi(u8"中文]]>值");
  root.AddElement("c").AddCData(chinese);
  // Each charset writes and reads back its own form; "\r\n" survives because text is not
  // normalised.
  for (XmlCharset cs : {XmlCharset::kAnsi, XmlCharset::kUtf8}) {
    auto back = ParseXml(WriteXml(root, cs), cs);
    ASSERT_TRUE(back.ok()) << back.status().message();
    EXPECT_EQ(*back.value().Attribute("a"), "x&<>\"'\t\n\r");
    EXPECT_EQ(back.value().FindChild("t")->Text(), " text\r\n with & ");
    EXPECT_EQ(back.value().FindChild("c")->Text(), chinese);
  }
}

TEST(XmlTest, AnsiCDataEndIsFoundByCharacter) {
  // 0x81 0x5D is one double-byte character whose second byte is ']'.
  const std::string value = "\x81]]>";  // character, then "]>"
  XmlNode root = XmlNode::Element("c");
  root.AddCData(value);
  const std::string text = WriteXml(root, XmlCharset::kAnsi);
  // The only "]]" begins inside the double-byte character, so no split happens; a byte search
  // would have split the value there.
  EXPECT_EQ(text, "<c><![CDATA[\x81]]>]]></c>");
  auto back = ParseXml(text, XmlCharset::kAnsi);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back.value().Text(), value);
}

TEST(XmlTest, ParsesReferencesCommentsAndDeclaration) {
  auto doc = ParseXml(
      "\xEF\xBB\xBF<?xml version=\"1.0\"?><!-- c --><r k='v&apos;'>"
      "&#65;&#x4E2D;<!-- in --><?pi x?><e/></r>\n",
      XmlCharset::kUtf8);
  ASSERT_TRUE(doc.ok()) << doc.status().message();
  EXPECT_EQ(*doc.value().Attribute("k"), "v'");
  // &#x4E2D; becomes the UTF-8 bytes E4 B8 AD, joined with "A" into one text node that ends at the
  // comment.
  EXPECT_EQ(doc.value().Text(), "A\xE4\xB8\xAD");
  auto ansi = ParseXml("<r>&#x4E2D;&#x1F600;</r>", XmlCharset::kAnsi);
  ASSERT_TRUE(ansi.ok());
  // U+1F600 has no code page 936 form, so it becomes '?'.
  EXPECT_EQ(ansi.value().Text(), platform::Ansi(u8"中") + "?");
}

TEST(XmlTest, RejectsMalformedAndUnsafeInput) {
  const char* const kBad[] = {
      "",
      "text",
      "<r>",
      "<r></s>",
      "<r a=1/>",
      "<r a=\"1\" a=\"2\"/>",
      "<r a=\"<\"/>",
      "<r>&foo;</r>",
      "<r>&#0;</r>",
      "<r>&#xD800;</r>",
      "<r>&#x110000;</r>",
      "<r>&amp</r>",
      "<r><![CDATA[x</r>",
      "<r><!-- x</r>",
      "<!DOCTYPE r [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><r>&e;</r>",
      "<r><!ENTITY e \"x\"></r>",
      "<r/><s/>",
      "<r/>trailing",
      "<r a=\"1\"b=\"2\"/>",
  };
  // The DOCTYPE case fails at its "<!" before any entity is read, and the last case fails for the
  // missing space between the attributes.
  for (const char* bad : kBad) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseXml(bad, XmlCharset::kUtf8).ok());
  }
}

TEST(XmlTest, LimitsAreEnforced) {
  XmlLimits limits;
  limits.max_depth = 8;
  std::string deep;
  for (int i = 0; i < 9; ++i) deep += "<a>";
  for (int i = 0; i < 9; ++i) deep += "</a>";
  // Nine nested elements exceed max_depth 8; substr(3, size - 7) drops one "<a>" and one "</a>",
  // leaving eight, which pass.
  EXPECT_FALSE(ParseXml(deep, XmlCharset::kUtf8, limits).ok());
  EXPECT_TRUE(
      ParseXml(deep.substr(3, deep.size() - 7), XmlCharset::kUtf8, limits)
          .ok());

  // Far deeper than the stack would allow without the bound.
  std::string very_deep(300000, '<');
  for (size_t i = 0; i < very_deep.size(); ++i) very_deep[i] = "<a>"[i % 3];
  // The input is 100000 nested "<a>", refused at depth 65 under the default max_depth of 64.
  EXPECT_FALSE(ParseXml(very_deep, XmlCharset::kUtf8).ok());

  limits = XmlLimits();
  limits.max_nodes = 10;
  std::string many = "<r>";
  for (int i = 0; i < 10; ++i) many += "<e/>";
  many += "</r>";
  // The root plus ten children make 11 nodes against a limit of 10.
  EXPECT_FALSE(ParseXml(many, XmlCharset::kUtf8, limits).ok());

  limits = XmlLimits();
  limits.max_attributes = 2;
  EXPECT_FALSE(
      ParseXml("<r a=\"\" b=\"\" c=\"\"/>", XmlCharset::kUtf8, limits).ok());

  limits = XmlLimits();
  limits.max_input = 8;
  // The 12-byte document is over max_input 8.
  EXPECT_FALSE(ParseXml("<r>12345</r>", XmlCharset::kUtf8, limits).ok());
}

}  // namespace
}  // namespace framework::internal
