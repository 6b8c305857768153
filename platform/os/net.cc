/*
 * Provides a thin POSIX socket layer: host name and IPv4 lookup as text, plus TCP streams and a
 * loopback listener whose sockets are non-blocking and close-on-exec. Every blocking step first
 * waits through WaitFor with poll, so timeout_ms bounds each wait, and a lapse comes back as an
 * IoError rather than a hang. Connect tries each resolved address in turn and keeps the last
 * error. Accept hands out streams set up the same way as connected ones.
 */
#include "platform/os/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

using platform::Result;
using platform::Status;

namespace {

// Builds the message from what and the current errno, so it must be called before anything else
// can change errno.
Status Errno(const char* what) {
  return Status::IoError(std::string(what) + ": " + std::strerror(errno));
}

// Waits until fd is ready for events; kIoError kTimedOut after timeout_ms.
Status WaitFor(int fd, short events, int32_t timeout_ms) {
  pollfd p{fd, events, 0};
  for (;;) {
    // A negative timeout_ms makes poll wait without limit; after EINTR the wait restarts with the
    // full timeout_ms.
    const int rc = ::poll(&p, 1, timeout_ms);
    if (rc > 0) return Status::Ok();
    if (rc == 0) return Status::IoError(kTimedOut);
    if (errno != EINTR) return Errno("poll");
  }
}

}  // namespace

std::string PosixHostName() {
  char buffer[128] = {};
  // One byte is held back so the buffer stays zero-terminated even when the name is truncated;
  // strnlen then bounds the copy.
  if (::gethostname(buffer, sizeof(buffer) - 1) != 0) return std::string();
  return std::string(buffer, ::strnlen(buffer, sizeof(buffer)));
}

std::string PosixResolveIPv4(const std::string& host) {
  // An embedded zero byte would cut the name short at c_str, so such names resolve to nothing, as
  // empty ones do.
  if (host.empty() || host.find('\0') != std::string::npos)
    return std::string();
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0 ||
      list == nullptr) {
    return std::string();
  }
  std::string result;
  // The first IPv4 entry that formats wins; when there is none, the result stays empty.
  for (addrinfo* a = list; a != nullptr; a = a->ai_next) {
    if (a->ai_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN] = {};
    const auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
    if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text)) != nullptr) {
      result = text;
      break;
    }
  }
  ::freeaddrinfo(list);
  return result;
}

TcpStream::~TcpStream() = default;

Result<std::unique_ptr<TcpStream>> TcpStream::Connect(const std::string& host,
                                                      uint16_t port,
                                                      int32_t timeout_ms) {
  if (host.empty() || host.find('\0') != std::string::npos) {
    return Status::InvalidArgument("empty host name");
  }
  addrinfo hints{};
  // AF_UNSPEC lets both IPv4 and IPv6 addresses be tried, in the order getaddrinfo returns them.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  const std::string service = std::to_string(port);
  if (const int rc =
          ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
      rc != 0) {
    return Status::IoError(std::string("cannot resolve host: ") +
                           gai_strerror(rc));
  }
  Status last = Status::IoError("no address");
  for (addrinfo* a = list; a != nullptr; a = a->ai_next) {
    UniqueFd owned(
        ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                 a->ai_protocol));
    if (!owned.valid()) {
      last = Errno("socket");
      continue;
    }
    const int fd = owned.get();
    // The stream owns the socket from here, so each continue below closes the failed socket as
    // stream goes out of scope.
    std::unique_ptr<TcpStream> stream(new TcpStream(std::move(owned)));
    // On a non-blocking socket, connect usually returns EINPROGRESS; the outcome is then read from
    // SO_ERROR once the socket turns writable.
    if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      if (errno != EINPROGRESS) {
        last = Errno("connect");
        continue;
      }
      last = WaitFor(fd, POLLOUT, timeout_ms);
      if (!last.ok()) continue;
      int error = 0;
      socklen_t len = sizeof(error);
      if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0 ||
          error != 0) {
        // errno is set from SO_ERROR so that Errno's text names that failure, such as a refused
        // connection.
        errno = error;
        last = Errno("connect");
        continue;
      }
    }
    ::freeaddrinfo(list);
    return stream;
  }
  ::freeaddrinfo(list);
  return last;
}

Status TcpStream::SendAll(std::string_view data, int32_t timeout_ms) {
  while (!data.empty()) {
    if (Status s = WaitFor(fd_.get(), POLLOUT, timeout_ms); !s.ok()) return s;
    // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE instead of raising SIGPIPE; the
    // loop finishes partial sends.
    const ssize_t n = ::send(fd_.get(), data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return Errno("send");
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Status::Ok();
}

Result<size_t> TcpStream::Receive(char* buffer, size_t n, int32_t timeout_ms) {
  for (;;) {
    if (Status s = WaitFor(fd_.get(), POLLIN, timeout_ms); !s.ok()) return s;
    const ssize_t got = ::recv(fd_.get(), buffer, n, 0);
    // Zero means the peer has shut down its sending side.
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
      return Errno("recv");
    }
  }
}

void TcpStream::ShutdownSend() { ::shutdown(fd_.get(), SHUT_WR); }

TcpListener::~TcpListener() = default;

Result<std::unique_ptr<TcpListener>> TcpListener::ListenLoopback() {
  UniqueFd owned(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!owned.valid()) return Errno("socket");
  const int fd = owned.get();
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port, which getsockname then reads back for the listener.
  addr.sin_port = 0;
  socklen_t len = sizeof(addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return Errno("listen");
  }
  return std::unique_ptr<TcpListener>(
      new TcpListener(std::move(owned), ntohs(addr.sin_port)));
}

Result<std::unique_ptr<TcpStream>> TcpListener::Accept(int32_t timeout_ms) {
  if (Status s = WaitFor(fd_.get(), POLLIN, timeout_ms); !s.ok()) return s;
  UniqueFd fd(
      ::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
  if (!fd.valid()) return Errno("accept");
  return std::unique_ptr<TcpStream>(new TcpStream(std::move(fd)));
}

}  // namespace platform
