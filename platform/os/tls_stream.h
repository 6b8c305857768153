// TLS over a TCP stream (OpenSSL), for https:// web-service calls.
//
// A client verifies the server: the certificate chain must lead to a
// certificate of the system's trust store or of the extra certificates the
// caller passes, and the certificate must name the host (a DNS name, or an
// IP address for an address literal). There is no way to switch the checks
// off, and a failed check ends the connection: nothing is ever sent without
// TLS once TLS was asked for. TLS 1.2 is the oldest version spoken.
//
// Every step is bounded by the time-out of its call: Connect and Accept
// bound the whole handshake, SendAll and Receive their own call. The
// records travel through the TCP stream's own bounded waits (memory buffers
// between OpenSSL and the socket), so OpenSSL never blocks on the socket.
//
// States: handshaken (after Connect/Accept) -> closed for sending
// (ShutdownSend sent the close notification) ; the peer's close notification
// makes Receive return 0. A connection that ends without the peer's close
// notification is an error, so a cut answer is never taken for a whole one.
#ifndef PLATFORM_OS_TLS_STREAM_H_
#define PLATFORM_OS_TLS_STREAM_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/base/status.h"
#include "platform/os/net.h"

namespace platform {

// Messages of the failures a caller can tell apart (kIoError);
// kTlsUntrusted and kTlsHandshakeFailed are followed by the reason in
// parentheses.
inline constexpr char kTlsUntrusted[] =
    "TLS: the server's certificate is not trusted";
inline constexpr char kTlsNameMismatch[] =
    "TLS: the server's certificate does not match the host name";
inline constexpr char kTlsHandshakeFailed[] = "TLS: the handshake failed";
inline constexpr char kTlsNoCertificate[] =
    "TLS: the CA file holds no certificate";
inline constexpr char kTlsUnexpectedEnd[] =
    "TLS: the connection ended without the server's close notification";

struct TlsClientOptions {
  // Certificates in PEM form trusted besides the system's trust store
  // (empty: none). Text that holds no certificate is an error.
  std::string extra_ca_pem;
};

// A server's certificate and private key in PEM form (loopback servers of
// the tests).
struct TlsServerIdentity {
  std::string certificate_pem;
  std::string private_key_pem;
};

class TlsStream : public NetStream {
 public:
  ~TlsStream() override;
  TlsStream(const TlsStream&) = delete;
  TlsStream& operator=(const TlsStream&) = delete;

  // The client handshake over tcp for host, within timeout_ms. Failures:
  // kTlsUntrusted (...), kTlsNameMismatch, kTimedOut + " (TLS handshake)",
  // kTlsNoCertificate, kTlsHandshakeFailed (...).
  static Result<std::unique_ptr<TlsStream>> Connect(
      std::unique_ptr<TcpStream> tcp, const std::string& host,
      const TlsClientOptions& options, int32_t timeout_ms);
  // The server handshake over tcp within timeout_ms.
  static Result<std::unique_ptr<TlsStream>> Accept(
      std::unique_ptr<TcpStream> tcp, const TlsServerIdentity& identity,
      int32_t timeout_ms);

  Status SendAll(std::string_view data, int32_t timeout_ms) override;
  Result<size_t> Receive(char* buffer, size_t n, int32_t timeout_ms) override;
  // Sends the close notification, then ends the TCP stream's sending.
  void ShutdownSend() override;

 private:
  struct Impl;
  explicit TlsStream(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform

#endif  // PLATFORM_OS_TLS_STREAM_H_
