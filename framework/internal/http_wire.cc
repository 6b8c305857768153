/*
 * Parses HTTP and HTTPS URLs, checks a SOAPAction value, builds a SOAP POST request and reads an
 * HTTP/1.x answer from a receive function. ReadHttpAnswer reads through a Reader, which keeps a
 * buffer with a read position. It parses a status line and headers, skipping 1xx answers, with the
 * head limited to kMaxHeadSize. It then takes the body as chunks, as Content-Length bytes or up to
 * the end of the stream, bounded by max_body. Malformed input becomes a Corruption status and bad
 * URLs become InvalidArgument.
 */
#include "framework/internal/http_wire.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <tuple>

#include "platform/text/string_utils.h"

namespace framework::internal {

using platform::Result;
using platform::Status;

namespace {

bool ParseDecimal(std::string_view s, uint64_t limit, uint64_t* out) {
  // At most 19 digits, so v*10 plus a digit stays below 2^64 and cannot wrap; signs, blanks and an
  // empty string fail.
  if (s.empty() || s.size() > 19) return false;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v > limit) return false;
  *out = v;
  return true;
}

// Trims only spaces and tabs, the blanks allowed around header values.
std::string_view TrimView(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
    s.remove_suffix(1);
  return s;
}

// Buffered reading over receive with a byte budget.
class Reader {
 public:
  // Keeps a reference to receive, so the function object must outlive the Reader.
  Reader(const ReceiveFn& receive) : receive_(receive) {}

  // Fills the buffer with at least one more byte; false at the end of stream.
  Result<bool> More() {
    char chunk[16384];
    Result<size_t> n = receive_(chunk, sizeof(chunk));
    if (!n.ok()) return n.status();
    // A receive of zero bytes marks the end of the stream.
    if (n.value() == 0) return false;
    buffer_.append(chunk, n.value());
    return true;
  }

  // A line ending in CR LF (returned without it), at most max_line bytes.
  Result<std::string> Line(size_t max_line) {
    for (;;) {
      const size_t end = buffer_.find("\r\n", pos_);
      if (end != std::string::npos) {
        // A line longer than max_line fails even when it is complete; Line(0) therefore accepts
        // only an empty line.
        if (end - pos_ > max_line) break;
        std::string line = buffer_.substr(pos_, end - pos_);
        pos_ = end + 2;
        return line;
      }
      // Without CR LF yet, more than max_line unread bytes already means an overlong line, so
      // reading stops before the buffer grows without bound.
      if (buffer_.size() - pos_ > max_line) break;
      // Drops the consumed part before reading more; a CR at the buffer's end stays, so a CR LF
      // split across two receives is still found.
      Compact();
      Result<bool> more = More();
      if (!more.ok()) return more.status();
      if (!more.value())
        return Status::Corruption("HTTP: answer ends inside a line");
    }
    return Status::Corruption("HTTP: line too long");
  }

  // Exactly n bytes appended to out.
  Status Bytes(size_t n, std::string& out) {
    // Hands over what the buffer holds, lowers n by that amount and reads on until the rest is
    // buffered.
    while (buffer_.size() - pos_ < n) {
      const size_t have = buffer_.size() - pos_;
      out.append(buffer_, pos_, have);
      n -= have;
      buffer_.clear();
      pos_ = 0;
      Result<bool> more = More();
      if (!more.ok()) return more.status();
      if (!more.value()) return Status::Corruption("HTTP: answer truncated");
    }
    out.append(buffer_, pos_, n);
    pos_ += n;
    return Status::Ok();
  }

  // Everything up to the end of the stream, at most max bytes.
  Status Rest(size_t max, std::string& out) {
    for (;;) {
      out.append(buffer_, pos_, std::string::npos);
      buffer_.clear();
      pos_ = 0;
      // Checked after each append, so the body can pass max by less than one receive before the
      // answer is refused.
      if (out.size() > max) return Status::Corruption("HTTP: answer too large");
      Result<bool> more = More();
      if (!more.ok()) return more.status();
      if (!more.value()) return Status::Ok();
    }
  }

 private:
  void Compact() {
    buffer_.erase(0, pos_);
    pos_ = 0;
  }
  const ReceiveFn& receive_;
  std::string buffer_;
  size_t pos_ = 0;
};

}  // namespace

Result<HttpUrl> ParseHttpUrl(std::string_view url) {
  HttpUrl out;
  std::string_view rest;
  // The scheme is matched without regard to case and sets TLS and the default port, 80 or 443.
  for (const auto& [scheme, tls, port] :
       {std::tuple<std::string_view, bool, uint16_t>{"http://", false, 80},
        std::tuple<std::string_view, bool, uint16_t>{"https://", true, 443}}) {
    if (url.size() >= scheme.size() &&
        platform::SameText(url.substr(0, scheme.size()), scheme)) {
      rest = url.substr(scheme.size());
      out.tls = tls;
      out.port = port;
      break;
    }
  }
  if (rest.data() == nullptr) {
    return Status::InvalidArgument(
        "URL: only http:// and https:// addresses are supported");
  }
  // The authority ends at the first '/', '?' or '#'; without one the path is "/".
  const size_t slash = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, slash);
  out.path =
      slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  if (!out.path.empty() && out.path[0] != '/') {
    std::string rooted(1, '/');
    rooted.append(out.path);
    out.path = std::move(rooted);
  }
  if (const size_t hash = out.path.find('#'); hash != std::string::npos) {
    out.path.resize(hash);
  }
  for (char c : out.path) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) {
      return Status::InvalidArgument("URL: invalid character in the path");
    }
  }
  if (authority.find('@') != std::string_view::npos) {
    return Status::InvalidArgument("URL: user information is not supported");
  }
  std::string_view port_text;
  // A bracketed IPv6 host: "[::1]:8080" gives host "::1" and port text "8080".
  if (!authority.empty() && authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos)
      return Status::InvalidArgument("URL: bad host");
    out.host = std::string(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return Status::InvalidArgument("URL: bad host");
      port_text = after.substr(1);
    }
  } else {
    // The last colon splits host and port: "h:81" gives host "h" and port 81, while "h:" leaves
    // the default port.
    const size_t colon = authority.rfind(':');
    out.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos)
      port_text = authority.substr(colon + 1);
  }
  if (out.host.empty()) return Status::InvalidArgument("URL: no host");
  for (char c : out.host) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' ||
          c == '_' || c == ':')) {
      return Status::InvalidArgument("URL: invalid character in the host");
    }
  }
  if (!port_text.empty()) {
    uint64_t port = 0;
    // Port 0 and values above 65535 are refused.
    if (!ParseDecimal(port_text, 65535, &port) || port == 0) {
      return Status::InvalidArgument("URL: bad port");
    }
    out.port = static_cast<uint16_t>(port);
  }
  return out;
}

Status CheckSoapAction(std::string_view soap_action) {
  for (char c : soap_action) {
    // Control characters, DEL and '"' are refused because the value is sent between double quotes
    // in a header line; spaces pass.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == '"') {
      return Status::InvalidArgument("SOAPAction: invalid character");
    }
  }
  return Status::Ok();
}

std::string BuildHttpPost(const HttpUrl& url, std::string_view content_type,
                          std::string_view soap_action, std::string_view body) {
  // Built by appending pieces (GCC 12 warns falsely about chains of +).
  std::string out;
  auto line = [&out](std::initializer_list<std::string_view> parts) {
    for (std::string_view p : parts) out.append(p);
    out.append("\r\n");
  };
  // A colon in the host marks an IPv6 address, which the Host header needs in brackets.
  const bool bracket = url.host.find(':') != std::string::npos;
  std::string port;
  // The port is written only when it differs from the scheme's default: https on 443 gives "Host:
  // h", http on 8080 gives "Host: h:8080".
  if (url.port != (url.tls ? 443 : 80)) {
    port.append(1, ':').append(std::to_string(url.port));
  }
  line({"POST ", url.path, " HTTP/1.1"});
  line({"Host: ", bracket ? "[" : "", url.host, bracket ? "]" : "", port});
  line({"Content-Type: ", content_type});
  line({"SOAPAction: \"", soap_action, "\""});
  line({"Content-Length: ", std::to_string(body.size())});
  // Asks the server to close after the answer, so an answer without a length can be read to the
  // end of the stream.
  line({"Connection: close"});
  line({"Cache-Control: no-cache"});
  out.append("\r\n");
  out.append(body);
  return out;
}

Result<HttpAnswer> ReadHttpAnswer(const ReceiveFn& receive, size_t max_body) {
  Reader reader(receive);
  HttpAnswer answer;
  bool chunked = false;
  bool has_length = false;
  uint64_t length = 0;
  // Each pass reads one whole answer head; chunked and has_length start over for each one.
  for (;;) {  // interim 1xx answers are skipped
    size_t head = 0;
    Result<std::string> status_line = reader.Line(kMaxHeadSize);
    if (!status_line.ok()) return status_line.status();
    head += status_line.value().size();
    const std::string& s = status_line.value();
    uint64_t code = 0;
    // Needs "HTTP/1." then a space at index 8, three digits at 9 to 11 and then the end or a
    // space: "HTTP/1.1 200 OK" gives 200.
    if (s.size() < 12 || s.compare(0, 7, "HTTP/1.") != 0 || s[8] != ' ' ||
        !ParseDecimal(std::string_view(s).substr(9, 3), 999, &code) ||
        (s.size() > 12 && s[12] != ' ')) {
      return Status::Corruption("HTTP: bad status line");
    }
    answer.status = static_cast<int>(code);
    chunked = false;
    has_length = false;
    for (;;) {
      Result<std::string> line = reader.Line(kMaxHeadSize);
      if (!line.ok()) return line.status();
      // Counts each header line with its CR LF; the status line is counted without it.
      head += line.value().size() + 2;
      if (head > kMaxHeadSize)
        return Status::Corruption("HTTP: head too large");
      if (line.value().empty()) break;
      const std::string_view l = line.value();
      const size_t colon = l.find(':');
      if (colon == std::string_view::npos || colon == 0) {
        return Status::Corruption("HTTP: bad header line");
      }
      const std::string_view name = l.substr(0, colon);
      const std::string_view value = TrimView(l.substr(colon + 1));
      if (platform::SameText(name, "Content-Length")) {
        uint64_t v = 0;
        // The limit max_body makes a too-large declared length fail here, before any body is read.
        if (!ParseDecimal(value, max_body, &v)) {
          return Status::Corruption("HTTP: bad or too large Content-Length");
        }
        // Repeated Content-Length headers are allowed only when they agree.
        if (has_length && v != length) {
          return Status::Corruption("HTTP: conflicting Content-Length");
        }
        has_length = true;
        length = v;
      } else if (platform::SameText(name, "Transfer-Encoding")) {
        if (!platform::SameText(value, "chunked")) {
          return Status::Corruption("HTTP: unsupported transfer coding");
        }
        chunked = true;
      } else if (platform::SameText(name, "Content-Type")) {
        answer.content_type = std::string(value);
      }
    }
    // 1xx answers are followed by another head; anything from 200 up, or below 100, is final.
    if (answer.status >= 200 || answer.status < 100) break;
  }

  // Chunked coding takes precedence over any Content-Length.
  if (chunked) {
    for (;;) {
      Result<std::string> line = reader.Line(1024);
      if (!line.ok()) return line.status();
      std::string_view size_text = line.value();
      // Chunk extensions after ';' are dropped; at most eight hex digits, so a chunk size stays at
      // most 0xFFFFFFFF.
      size_text = TrimView(size_text.substr(0, size_text.find(';')));
      if (size_text.empty() || size_text.size() > 8) {
        return Status::Corruption("HTTP: bad chunk size");
      }
      uint64_t size = 0;
      for (char c : size_text) {
        const int d =
            std::isxdigit(static_cast<unsigned char>(c))
                ? (std::isdigit(static_cast<unsigned char>(c))
                       ? c - '0'
                       : (std::tolower(static_cast<unsigned char>(c)) - 'a' +
                          10))
                : -1;
        if (d < 0) return Status::Corruption("HTTP: bad chunk size");
        size = size * 16 + static_cast<uint64_t>(d);
      }
      // Compares the chunk with the budget left: with max_body 1000 and 900 bytes read, a chunk of
      // more than 100 bytes fails; min keeps the subtraction from wrapping.
      if (size > max_body - std::min(max_body, answer.body.size())) {
        return Status::Corruption("HTTP: answer too large");
      }
      if (size == 0) break;
      if (Status st = reader.Bytes(static_cast<size_t>(size), answer.body);
          !st.ok()) {
        return st;
      }
      // The chunk data must be followed directly by CR LF, as Line(0) accepts only an empty line.
      Result<std::string> end = reader.Line(0);
      if (!end.ok()) return Status::Corruption("HTTP: bad chunk end");
    }
    for (size_t trailer = 0;; ++trailer) {  // trailer lines up to an empty one
      Result<std::string> line = reader.Line(kMaxHeadSize);
      if (!line.ok()) return line.status();
      if (line.value().empty()) break;
      // Checked after a non-empty line, so at most 101 trailer lines pass; their content is
      // ignored.
      if (trailer > 100) return Status::Corruption("HTTP: too many trailers");
    }
  } else if (has_length) {
    if (Status st = reader.Bytes(static_cast<size_t>(length), answer.body);
        !st.ok()) {
      return st;
    }
  } else if (answer.status != 204 && answer.status != 304) {
    // Without length or chunking the body runs to the end of the stream, bounded by max_body.
    if (Status st = reader.Rest(max_body, answer.body); !st.ok()) return st;
  }
  return answer;
}

}  // namespace framework::internal
