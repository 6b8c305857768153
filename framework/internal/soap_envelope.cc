/*
 * Builds the SOAP 1.1 request envelope as an XmlNode tree written out in UTF-8, and reads an
 * answer envelope by walking its parsed tree. Answers are matched by local name only, so any
 * namespace prefix the server uses for Envelope, Body and Fault is accepted.
 */
#include "framework/internal/soap_envelope.h"

#include "framework/internal/xml.h"

namespace framework::internal {

using platform::Result;
using platform::Status;

std::string BuildSoapRequest(std::string_view ns, std::string_view method,
                             const SoapArguments& arguments) {
  XmlNode envelope = XmlNode::Element("SOAP-ENV:Envelope");
  envelope.SetAttribute("xmlns:SOAP-ENV", kSoapEnvelopeNamespace);
  XmlNode& body = envelope.AddElement("SOAP-ENV:Body");
  XmlNode& call = body.AddElement(std::string(method));
  call.SetAttribute("xmlns", std::string(ns));
  // Arguments keep the order they are given in, and an empty value yields an element with no text
  // child.
  for (const auto& [name, value] : arguments) {
    XmlNode& arg = call.AddElement(name);
    if (!value.empty()) arg.AddText(value);
  }
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" +
         WriteXml(envelope, XmlCharset::kUtf8);
}

namespace {

// Skips every child that is not an element, such as text.
const XmlNode* FirstElement(const XmlNode& node) {
  for (const XmlNode& c : node.children) {
    if (c.kind == XmlNode::Kind::kElement) return &c;
  }
  return nullptr;
}

// Looks only at direct children and compares each name without its prefix.
const XmlNode* FindLocal(const XmlNode& node, std::string_view local) {
  for (const XmlNode& c : node.children) {
    if (c.kind == XmlNode::Kind::kElement && c.LocalName() == local) return &c;
  }
  return nullptr;
}

}  // namespace

Result<SoapAnswer> ParseSoapAnswer(std::string_view body) {
  Result<XmlNode> doc = ParseXml(body, XmlCharset::kUtf8);
  if (!doc.ok()) return doc.status();
  const XmlNode& envelope = doc.value();
  if (envelope.LocalName() != "Envelope") {
    return Status::Corruption("SOAP: the answer is not a SOAP envelope");
  }
  const XmlNode* soap_body = FindLocal(envelope, "Body");
  if (soap_body == nullptr)
    return Status::Corruption("SOAP: the answer has no Body");
  SoapAnswer answer;
  const XmlNode* response = FirstElement(*soap_body);
  if (response == nullptr) return answer;
  // A Fault without a faultstring child still reports a fault, with the fixed text "SOAP fault".
  if (response->LocalName() == "Fault") {
    answer.fault = true;
    const XmlNode* text = FindLocal(*response, "faultstring");
    answer.fault_string = text != nullptr ? text->Text() : "SOAP fault";
    return answer;
  }
  // Only the first child element of the response counts; its Text is the result and any later
  // children are ignored.
  if (const XmlNode* result = FirstElement(*response))
    answer.result = result->Text();
  return answer;
}

}  // namespace framework::internal
