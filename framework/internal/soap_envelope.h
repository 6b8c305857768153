// The SOAP 1.1 envelope of a document-style call: the request names the
// operation in the service's namespace with one element per argument; the
// answer carries the operation's response element whose first child element
// holds the result, or a Fault. Texts are UTF-8 (the wide strings of the
// invokable interface).
#ifndef FRAMEWORK_INTERNAL_SOAP_ENVELOPE_H_
#define FRAMEWORK_INTERNAL_SOAP_ENVELOPE_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/status.h"

namespace framework::internal {

inline constexpr char kSoapEnvelopeNamespace[] =
    "http://schemas.xmlsoap.org/soap/envelope/";

using SoapArguments = std::vector<std::pair<std::string, std::string>>;

// <?xml ...?><SOAP-ENV:Envelope ...><SOAP-ENV:Body><method xmlns="ns">
// <name>value</name>...</method></SOAP-ENV:Body></SOAP-ENV:Envelope>
std::string BuildSoapRequest(std::string_view ns, std::string_view method,
                             const SoapArguments& arguments);

struct SoapAnswer {
  bool fault = false;
  std::string result;        // text of the response element's first child
  std::string fault_string;  // fault: the faultstring text
};

// Reads an answer envelope (untrusted; bounded by the XML limits). A missing
// Envelope or Body is kCorruption; a Body without a response element, or a
// response element without children, gives an empty result.
platform::Result<SoapAnswer> ParseSoapAnswer(std::string_view body);

}  // namespace framework::internal

#endif  // FRAMEWORK_INTERNAL_SOAP_ENVELOPE_H_
