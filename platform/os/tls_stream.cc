/*
 * Runs OpenSSL over two memory BIOs instead of the socket. Impl owns the TCP stream, the context
 * and the session, and its Drive loop does the work: it calls one SSL operation, sends the records
 * it produced with Flush, and on a want-read feeds received bytes in with Fill before trying
 * again. Connect and Accept build the context with Make, set up trust or identity, bind the
 * session with Attach and drive the handshake. SendAll, Receive and ShutdownSend use the same Impl
 * for writing, reading and the close notification. Each call makes one Deadline from its time-out,
 * and every wait in that call draws on what is left of it.
 */
#include "platform/os/tls_stream.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <utility>

#include "platform/os/internal/deadline.h"

namespace platform {

namespace {

using internal::Deadline;

// Deleters that let unique_ptr release each OpenSSL object with its own free function.
struct CtxFree {
  void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
struct SslFree {
  void operator()(SSL* s) const { SSL_free(s); }
};
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct Asn1Free {
  void operator()(ASN1_OCTET_STRING* s) const { ASN1_OCTET_STRING_free(s); }
};

// The reason of the most recent OpenSSL error of this thread, or fallback.
std::string LastError(const char* fallback) {
  // Peeking leaves the queue as it is; callers clear it before the operation whose error they
  // report, so a stale reason is not shown.
  const unsigned long e = ERR_peek_last_error();
  const char* reason = e != 0 ? ERR_reason_error_string(e) : nullptr;
  return reason != nullptr ? reason : fallback;
}

std::unique_ptr<BIO, BioFree> MemoryOf(std::string_view pem) {
  // The memory BIO reads the text in place, so the string_view's storage must outlive the BIO;
  // every caller here keeps both within one function.
  return std::unique_ptr<BIO, BioFree>(
      BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
}

}  // namespace

struct TlsStream::Impl {
  std::unique_ptr<TcpStream> tcp;
  std::unique_ptr<SSL_CTX, CtxFree> ctx;
  std::unique_ptr<SSL, SslFree> ssl;
  BIO* in = nullptr;   // records received, owned by ssl
  BIO* out = nullptr;  // records to send, owned by ssl
  // Set once the TCP stream has reported its end; it stays set, so no further network read is
  // attempted.
  bool peer_ended = false;

  // Sends every record OpenSSL has produced.
  Status Flush(const Deadline& deadline) {
    char chunk[16384];
    // Loops until the out BIO is empty, so output of one SSL call larger than a 16384-byte chunk
    // still goes out whole.
    while (BIO_ctrl_pending(out) > 0) {
      const int n = BIO_read(out, chunk, sizeof(chunk));
      if (n <= 0) break;
      // Each send gets only the time left of the whole call; a left time of 0 is taken as expiry,
      // even if records remain.
      const int32_t left = deadline.LeftMs();
      if (left == 0) return Status::IoError(kTimedOut);
      if (Status s = tcp->SendAll(std::string_view(chunk, n), left); !s.ok())
        return s;
    }
    return Status::Ok();
  }

  // Gives OpenSSL the next bytes from the network (or the end of stream).
  Status Fill(const Deadline& deadline) {
    if (peer_ended) return Status::IoError(kTlsUnexpectedEnd);
    const int32_t left = deadline.LeftMs();
    if (left == 0) return Status::IoError(kTimedOut);
    char chunk[16384];
    Result<size_t> n = tcp->Receive(chunk, sizeof(chunk), left);
    if (!n.ok()) return n.status();
    // Zero bytes received means the peer ended the TCP stream.
    if (n.value() == 0) {
      peer_ended = true;
      // An empty memory BIO otherwise reports "retry", and OpenSSL would keep asking for more
      // data.
      BIO_set_mem_eof_return(in, 0);  // OpenSSL now sees the end
      return Status::Ok();
    }
    if (BIO_write(in, chunk, static_cast<int>(n.value())) !=
        static_cast<int>(n.value())) {
      return Status::IoError(LastError("TLS: out of memory"));
    }
    return Status::Ok();
  }

  // Runs op (an SSL call) until it completes. Its positive result; 0 when
  // the peer closed the session cleanly; else the failure, which on_error
  // turns into a status (the records OpenSSL produced, alerts included,
  // are sent first).
  Result<int> Drive(const std::function<int()>& op, const Deadline& deadline,
                    const std::function<Status()>& on_error) {
    for (;;) {
      // SSL_get_error and LastError both read this thread's queue, so clearing it first keeps an
      // earlier call's error from being blamed on this one.
      ERR_clear_error();
      const int r = op();
      const int err = r > 0 ? SSL_ERROR_NONE : SSL_get_error(ssl.get(), r);
      // Flushing happens on every outcome, before the result is examined, so handshake messages
      // and alerts are sent even when op failed. A flush failure is reported only where the loop
      // would otherwise succeed or go on.
      const Status flushed = Flush(deadline);
      switch (err) {
        case SSL_ERROR_NONE:
          if (!flushed.ok()) return flushed;
          return r;
        // The peer's close notification returns 0 whatever the flush did.
        case SSL_ERROR_ZERO_RETURN:
          return 0;
        case SSL_ERROR_WANT_WRITE:  // the memory buffer took everything
          if (!flushed.ok()) return flushed;
          continue;
        case SSL_ERROR_WANT_READ: {
          if (!flushed.ok()) return flushed;
          // Waits for the peer's next bytes and then retries op. Every pass draws on the same
          // deadline, so a handshake of several round trips is bounded as a whole.
          if (Status s = Fill(deadline); !s.ok()) return s;
          continue;
        }
        default:
          // Once the TCP stream has ended, a failure is reported as the cut connection rather than
          // as OpenSSL's reason.
          if (peer_ended) return Status::IoError(kTlsUnexpectedEnd);
          return on_error();
      }
    }
  }

  // The minimum version is set on the context, which each session made from it later takes on, so
  // nothing older than TLS 1.2 is spoken.
  static Result<std::unique_ptr<Impl>> Make(std::unique_ptr<TcpStream> tcp,
                                            bool server) {
    auto impl = std::make_unique<Impl>();
    impl->tcp = std::move(tcp);
    impl->ctx.reset(
        SSL_CTX_new(server ? TLS_server_method() : TLS_client_method()));
    if (impl->ctx == nullptr ||
        SSL_CTX_set_min_proto_version(impl->ctx.get(), TLS1_2_VERSION) != 1) {
      return Status::IoError(LastError("TLS: cannot create a context"));
    }
    return impl;
  }

  Status Attach() {
    // SSL_set_bio hands both BIOs to the session, which frees them with itself. On the failure
    // path they are not handed over yet, so they are freed here; BIO_free accepts null.
    ssl.reset(SSL_new(ctx.get()));
    in = BIO_new(BIO_s_mem());
    out = BIO_new(BIO_s_mem());
    if (ssl == nullptr || in == nullptr || out == nullptr) {
      BIO_free(in);
      BIO_free(out);
      in = out = nullptr;
      return Status::IoError(LastError("TLS: out of memory"));
    }
    SSL_set_bio(ssl.get(), in, out);
    return Status::Ok();
  }
};

TlsStream::TlsStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TlsStream::~TlsStream() = default;

Result<std::unique_ptr<TlsStream>> TlsStream::Connect(
    std::unique_ptr<TcpStream> tcp, const std::string& host,
    const TlsClientOptions& options, int32_t timeout_ms) {
  const Deadline deadline(timeout_ms);
  auto made = Impl::Make(std::move(tcp), false);
  if (!made.ok()) return made.status();
  std::unique_ptr<Impl> impl = std::move(made.value());
  SSL_CTX* ctx = impl->ctx.get();

  ERR_clear_error();
  // Loads the system's default trust locations into the context's store.
  if (SSL_CTX_set_default_verify_paths(ctx) != 1) {
    return Status::IoError(LastError("TLS: cannot load the trust store"));
  }
  if (!options.extra_ca_pem.empty()) {
    auto bio = MemoryOf(options.extra_ca_pem);
    X509_STORE* store = SSL_CTX_get_cert_store(ctx);
    int added = 0;
    // Reads certificates one after another until the text yields no more. A null BIO adds nothing,
    // so it ends in kTlsNoCertificate.
    while (bio != nullptr) {
      std::unique_ptr<X509, X509Free> cert(
          PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
      if (cert == nullptr) break;
      // Only certificates the store accepted are counted, so text whose certificates were all
      // refused also gives kTlsNoCertificate.
      if (X509_STORE_add_cert(store, cert.get()) == 1) ++added;
    }
    ERR_clear_error();  // the end of the text reads as an error
    if (added == 0) return Status::IoError(kTlsNoCertificate);
  }
  // With SSL_VERIFY_PEER and no callback, a chain that fails verification ends the client's
  // handshake.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  // Attach comes after the context is set up, because SSL_new copies the context's verify settings
  // into the new session.
  if (Status s = impl->Attach(); !s.ok()) return s;
  SSL* ssl = impl->ssl.get();

  // The name to check: an address literal against the certificate's IP
  // addresses, anything else against its DNS names (also sent as SNI).
  std::unique_ptr<ASN1_OCTET_STRING, Asn1Free> ip(a2i_IPADDRESS(host.c_str()));
  ERR_clear_error();
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  // A wildcard must make up a whole label; a pattern such as f*.host does not match.
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  // An address literal is checked only against the certificate's IP addresses and is not sent as
  // SNI, which carries host names. SSL_set1_host sets the DNS name that verification compares.
  const bool named =
      ip != nullptr ? X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) == 1
                    : SSL_set_tlsext_host_name(ssl, host.c_str()) == 1 &&
                          SSL_set1_host(ssl, host.c_str()) == 1;
  // An empty host is refused even if the calls above accepted it.
  if (host.empty() || !named) {
    return Status::IoError(std::string(kTlsHandshakeFailed) +
                           " (bad host name)");
  }
  // Makes SSL_do_handshake act as the client.
  SSL_set_connect_state(ssl);

  Result<int> done = impl->Drive(
      [ssl] { return SSL_do_handshake(ssl); }, deadline,
      [&]() -> Status {
        // The verify result separates a name mismatch from an untrusted chain; when verification
        // passed, OpenSSL's own reason is reported instead.
        const long verify = SSL_get_verify_result(ssl);
        if (verify == X509_V_ERR_HOSTNAME_MISMATCH ||
            verify == X509_V_ERR_IP_ADDRESS_MISMATCH) {
          return Status::IoError(kTlsNameMismatch);
        }
        if (verify != X509_V_OK) {
          return Status::IoError(std::string(kTlsUntrusted) + " (" +
                                 X509_verify_cert_error_string(verify) + ")");
        }
        return Status::IoError(std::string(kTlsHandshakeFailed) + " (" +
                               LastError("unknown reason") + ")");
      });
  if (!done.ok()) {
    // Whole messages are compared, so a time-out from Flush or Fill gets the handshake note added,
    // and a cut connection is reported as a failed handshake.
    if (done.status().message() == kTimedOut) {
      return Status::IoError(std::string(kTimedOut) + " (TLS handshake)");
    }
    if (done.status().message() == kTlsUnexpectedEnd) {
      return Status::IoError(std::string(kTlsHandshakeFailed) +
                             " (the server closed the connection)");
    }
    return done.status();
  }
  // A close notification arrived before the handshake finished.
  if (done.value() == 0) {
    return Status::IoError(std::string(kTlsHandshakeFailed) +
                           " (the server closed the session)");
  }
  return std::unique_ptr<TlsStream>(new TlsStream(std::move(impl)));
}

Result<std::unique_ptr<TlsStream>> TlsStream::Accept(
    std::unique_ptr<TcpStream> tcp, const TlsServerIdentity& identity,
    int32_t timeout_ms) {
  const Deadline deadline(timeout_ms);
  auto made = Impl::Make(std::move(tcp), true);
  if (!made.ok()) return made.status();
  std::unique_ptr<Impl> impl = std::move(made.value());
  ERR_clear_error();
  // Certificate and key come from separate PEM texts. A null BIO or unreadable text leaves the
  // pointer null, which falls into the bad-identity error below.
  auto cert_bio = MemoryOf(identity.certificate_pem);
  auto key_bio = MemoryOf(identity.private_key_pem);
  std::unique_ptr<X509, X509Free> cert(
      cert_bio ? PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr)
               : nullptr);
  std::unique_ptr<EVP_PKEY, PkeyFree> key(
      key_bio
          ? PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr)
          : nullptr);
  // SSL_CTX_check_private_key confirms that the key pairs with the certificate just installed.
  if (cert == nullptr || key == nullptr ||
      SSL_CTX_use_certificate(impl->ctx.get(), cert.get()) != 1 ||
      SSL_CTX_use_PrivateKey(impl->ctx.get(), key.get()) != 1 ||
      SSL_CTX_check_private_key(impl->ctx.get()) != 1) {
    return Status::InvalidArgument(LastError("TLS: bad server identity"));
  }
  if (Status s = impl->Attach(); !s.ok()) return s;
  SSL* ssl = impl->ssl.get();
  // Makes SSL_do_handshake act as the server.
  SSL_set_accept_state(ssl);
  Result<int> done = impl->Drive(
      [ssl] { return SSL_do_handshake(ssl); }, deadline,
      [] {
        return Status::IoError(std::string(kTlsHandshakeFailed) + " (" +
                               LastError("unknown reason") + ")");
      });
  if (!done.ok()) return done.status();
  if (done.value() == 0) return Status::IoError(kTlsHandshakeFailed);
  return std::unique_ptr<TlsStream>(new TlsStream(std::move(impl)));
}

Status TlsStream::SendAll(std::string_view data, int32_t timeout_ms) {
  const Deadline deadline(timeout_ms);
  SSL* ssl = impl_->ssl.get();
  while (!data.empty()) {
    // Data longer than INT_MAX is sent in INT_MAX slices; each pass removes what SSL_write
    // reported as written.
    const int n = static_cast<int>(std::min<size_t>(data.size(), INT_MAX));
    Result<int> sent = impl_->Drive(
        [ssl, data, n] { return SSL_write(ssl, data.data(), n); }, deadline,
        [] { return Status::IoError("TLS: " + LastError("write failed")); });
    if (!sent.ok()) return sent.status();
    // Drive returns 0 only for the peer's close notification.
    if (sent.value() == 0) {
      return Status::IoError("TLS: the peer closed the session");
    }
    data.remove_prefix(static_cast<size_t>(sent.value()));
  }
  return Status::Ok();
}

Result<size_t> TlsStream::Receive(char* buffer, size_t n, int32_t timeout_ms) {
  const Deadline deadline(timeout_ms);
  SSL* ssl = impl_->ssl.get();
  // A read asks for at most INT_MAX bytes. A result of 0 comes from Drive's close-notification
  // case, so it signals the peer's clean end.
  const int want = static_cast<int>(std::min<size_t>(n, INT_MAX));
  Result<int> got = impl_->Drive(
      [ssl, buffer, want] { return SSL_read(ssl, buffer, want); }, deadline,
      [] { return Status::IoError("TLS: " + LastError("read failed")); });
  if (!got.ok()) return got.status();
  return static_cast<size_t>(got.value());
}

void TlsStream::ShutdownSend() {
  ERR_clear_error();
  SSL_shutdown(impl_->ssl.get());  // queues the close notification
  (void)impl_->Flush(Deadline(5000));
  impl_->tcp->ShutdownSend();
  ERR_clear_error();
}

}  // namespace platform
