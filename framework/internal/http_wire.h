// HTTP/1.1 on the wire for the SOAP transport: URL splitting, the POST
// request text and a bounded reader of the answer. The answer comes from the
// network and is not trusted: the head is limited to kMaxHeadSize, the body
// to max_body, chunk sizes and Content-Length are parsed strictly, and every
// violation is a kCorruption error.
#ifndef FRAMEWORK_INTERNAL_HTTP_WIRE_H_
#define FRAMEWORK_INTERNAL_HTTP_WIRE_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/base/status.h"

namespace framework::internal {

struct HttpUrl {
  std::string host;  // without brackets for IPv6 literals
  uint16_t port = 80;
  std::string path;  // "/" when the URL has none; query kept
  bool tls = false;  // https: the request travels over TLS
};

// Splits "http://host[:port][/path]" (port 80 by default) and
// "https://host[:port][/path]" (port 443 by default). Other schemes, user
// information, an empty host and a bad port are kInvalidArgument; the
// message never repeats the URL (it may carry secrets).
platform::Result<HttpUrl> ParseHttpUrl(std::string_view url);

// kInvalidArgument when soap_action holds a control character or a '"'
// (either would change the request head around it).
platform::Status CheckSoapAction(std::string_view soap_action);

// The request head and body of a POST. The Host header names the port
// unless it is the scheme's default. soap_action passed CheckSoapAction.
std::string BuildHttpPost(const HttpUrl& url, std::string_view content_type,
                          std::string_view soap_action, std::string_view body);

struct HttpAnswer {
  int status = 0;
  std::string content_type;
  std::string body;
};

inline constexpr size_t kMaxHeadSize = size_t{64} << 10;

// Reads one answer through receive (which returns 0 at the end of the
// stream). Skips interim 1xx answers. The body is delimited by chunked
// transfer coding, else Content-Length, else the end of the stream.
using ReceiveFn = std::function<platform::Result<size_t>(char*, size_t)>;
platform::Result<HttpAnswer> ReadHttpAnswer(const ReceiveFn& receive,
                                            size_t max_body);

}  // namespace framework::internal

#endif  // FRAMEWORK_INTERNAL_HTTP_WIRE_H_
