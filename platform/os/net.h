// The few network facilities the framework units need: the host name, IPv4
// resolution and a TCP stream with time-outs, standing in for the sockets
// library of the host system (TLS over it: platform/os/tls_stream.h).
#ifndef PLATFORM_OS_NET_H_
#define PLATFORM_OS_NET_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/base/status.h"
#include "platform/os/unique_fd.h"

namespace platform {

// The local host name read into a zeroed 128-byte buffer, up to the first
// zero byte; "" when the call fails.
std::string PosixHostName();

// The first IPv4 address of host in dotted decimal form; "" when the name
// does not resolve, has no IPv4 address or holds a zero byte.
std::string PosixResolveIPv4(const std::string& host);

// A time-out gives kIoError whose message starts with kTimedOut.
inline constexpr char kTimedOut[] = "The operation timed out";

// A connected byte stream (plain TCP or TLS over TCP).
class NetStream {
 public:
  virtual ~NetStream() = default;
  // Sends all of data; every wait is bounded by timeout_ms (> 0).
  virtual Status SendAll(std::string_view data, int32_t timeout_ms) = 0;
  // Receives up to n bytes (at least 1 unless the peer closed: then 0).
  virtual Result<size_t> Receive(char* buffer, size_t n,
                                 int32_t timeout_ms) = 0;
  // Stops sending (the peer sees the end of the stream).
  virtual void ShutdownSend() = 0;
};

// A connected TCP stream. Every wait is bounded by the time-out given to the
// call (milliseconds, > 0). The socket is closed on destruction.
class TcpStream : public NetStream {
 public:
  ~TcpStream() override;
  TcpStream(const TcpStream&) = delete;
  TcpStream& operator=(const TcpStream&) = delete;

  // Resolves host and connects to the first address that accepts within
  // timeout_ms per attempt.
  static Result<std::unique_ptr<TcpStream>> Connect(
      const std::string& host, uint16_t port, int32_t timeout_ms);

  Status SendAll(std::string_view data, int32_t timeout_ms) override;
  Result<size_t> Receive(char* buffer, size_t n, int32_t timeout_ms) override;
  void ShutdownSend() override;

 private:
  friend class TcpListener;
  explicit TcpStream(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

// A listening socket on 127.0.0.1 with a port chosen by the system; used by
// the loopback test servers.
class TcpListener {
 public:
  ~TcpListener();
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;

  static Result<std::unique_ptr<TcpListener>> ListenLoopback();
  uint16_t port() const { return port_; }
  Result<std::unique_ptr<TcpStream>> Accept(int32_t timeout_ms);

 private:
  TcpListener(UniqueFd fd, uint16_t port)
      : fd_(std::move(fd)), port_(port) {}
  UniqueFd fd_;
  uint16_t port_;
};

}  // namespace platform

#endif  // PLATFORM_OS_NET_H_
