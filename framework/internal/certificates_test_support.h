// Test helper: certificates made with the OpenSSL API for loopback TLS
// servers. A TestAuthority is a self-signed certificate authority (P-256
// key, SHA-256 signatures, valid from an hour ago for a day) that issues
// server certificates for the names given.
//
//   TestAuthority ca("Test CA");
//   platform::TlsServerIdentity server = ca.Issue({"IP:127.0.0.1"});
//   ... trust ca.CertificatePem() ...
#ifndef FRAMEWORK_INTERNAL_CERTIFICATES_TEST_SUPPORT_H_
#define FRAMEWORK_INTERNAL_CERTIFICATES_TEST_SUPPORT_H_

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/os/tls_stream.h"

namespace framework::internal {

// Holds the authority's key and self-signed certificate and a serial counter; every certificate it
// issues is signed with its key and named with its subject as issuer.
class TestAuthority {
 public:
  explicit TestAuthority(const std::string& common_name)
      : key_(NewKey()), cert_(X509_new()) {
    // The authority itself takes serial 1; issued certificates count on from 2.
    Fill(cert_.get(), common_name, key_.get(), 1);
    Check(
        X509_set_issuer_name(cert_.get(), X509_get_subject_name(cert_.get())));
    // Issuer and subject context are both the authority's own certificate, which the subject key
    // identifier "hash" needs.
    Extend(cert_.get(), cert_.get(), NID_basic_constraints, "critical,CA:TRUE");
    Extend(cert_.get(), cert_.get(), NID_key_usage,
           "critical,keyCertSign,cRLSign");
    Extend(cert_.get(), cert_.get(), NID_subject_key_identifier, "hash");
    // Signed with its own key, so it is self-signed and can act as a trust anchor.
    Check(X509_sign(cert_.get(), key_.get(), EVP_sha256()) > 0);
  }

  std::string CertificatePem() const { return PemOf(cert_.get()); }

  // A server certificate for the subject alternative names given ("DNS:x",
  // "IP:a.b.c.d"), signed by this authority, with its key.
  platform::TlsServerIdentity Issue(const std::vector<std::string>& names) {
    Key key = NewKey();
    X509Ptr cert(X509_new());
    // Pre-increment gives the first issued certificate serial 2 and the next 3, never the
    // authority's 1.
    Fill(cert.get(), "loopback server", key.get(), ++serial_);
    Check(X509_set_issuer_name(cert.get(), X509_get_subject_name(cert_.get())));
    std::string san;
    for (const std::string& n : names) san += (san.empty() ? "" : ",") + n;
    if (!san.empty())
      Extend(cert.get(), cert_.get(), NID_subject_alt_name, san);
    Extend(cert.get(), cert_.get(), NID_basic_constraints, "CA:FALSE");
    Extend(cert.get(), cert_.get(), NID_ext_key_usage, "serverAuth");
    // Signed with the authority's key, not the new one, so a client that trusts CertificatePem
    // accepts it.
    Check(X509_sign(cert.get(), key_.get(), EVP_sha256()) > 0);
    // Returns the certificate PEM and the new private key's PEM.
    return {PemOf(cert.get()), PemOf(key.get())};
  }

  // A server certificate signed by its own key (trusted by nobody).
  static platform::TlsServerIdentity SelfSigned(
      const std::vector<std::string>& names) {
    Key key = NewKey();
    X509Ptr cert(X509_new());
    // A fixed serial 7 and its own subject as issuer; it carries no basic constraints or usage
    // extensions.
    Fill(cert.get(), "loopback server", key.get(), 7);
    Check(X509_set_issuer_name(cert.get(), X509_get_subject_name(cert.get())));
    std::string san;
    for (const std::string& n : names) san += (san.empty() ? "" : ",") + n;
    if (!san.empty()) Extend(cert.get(), cert.get(), NID_subject_alt_name, san);
    Check(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0);
    return {PemOf(cert.get()), PemOf(key.get())};
  }

 private:
  struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
  };
  struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
  };
  using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
  using X509Ptr = std::unique_ptr<X509, X509Free>;

  // Every OpenSSL step goes through here, so any refusal becomes a runtime_error and aborts the
  // test setup.
  static void Check(bool ok) {
    if (!ok) throw std::runtime_error("OpenSSL refused a test certificate");
  }
  static Key NewKey() {
    Key key(EVP_EC_gen("P-256"));
    Check(key != nullptr);
    return key;
  }
  static void Fill(X509* cert, const std::string& common_name, EVP_PKEY* key,
                   long serial) {
    // Version value 2 means an X.509 v3 certificate, which the extensions need.
    Check(X509_set_version(cert, 2) == 1);
    Check(ASN1_INTEGER_set(X509_get_serialNumber(cert), serial) == 1);
    // Valid from an hour before now to a day after, so small clock differences do not make it not
    // yet valid.
    Check(X509_gmtime_adj(X509_getm_notBefore(cert), -3600) != nullptr);
    Check(X509_gmtime_adj(X509_getm_notAfter(cert), 86400) != nullptr);
    Check(X509_set_pubkey(cert, key) == 1);
    X509_NAME* name = X509_get_subject_name(cert);
    Check(X509_NAME_add_entry_by_txt(
              name, "CN", MBSTRING_UTF8,
              reinterpret_cast<const unsigned char*>(common_name.c_str()), -1,
              -1, 0) == 1);
  }
  // Builds one extension from its configuration text with issuer and subject set in the context,
  // then adds it to cert.
  static void Extend(X509* cert, X509* issuer, int nid,
                     const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext =
        X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    Check(ext != nullptr);
    const int added = X509_add_ext(cert, ext, -1);
    // X509_add_ext stores its own copy, so the built extension is freed here whether adding worked
    // or not.
    X509_EXTENSION_free(ext);
    Check(added == 1);
  }
  template <typename Write>
  static std::string Pem(Write write) {
    // A memory BIO collects the PEM text and is freed when this returns.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()),
                                                  &BIO_free);
    Check(bio != nullptr && write(bio.get()) == 1);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio.get(), &data);
    // Copies the BIO's bytes into the string before the BIO is released.
    return std::string(data, static_cast<size_t>(n));
  }
  static std::string PemOf(X509* cert) {
    return Pem([cert](BIO* b) { return PEM_write_bio_X509(b, cert); });
  }
  static std::string PemOf(EVP_PKEY* key) {
    return Pem([key](BIO* b) {
      // With no cipher and no password the private key is written unencrypted, which a test server
      // can load directly.
      return PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr,
                                      nullptr);
    });
  }

  Key key_;
  X509Ptr cert_;
  // Last serial handed out; Issue increments it first.
  long serial_ = 1;
};

}  // namespace framework::internal

#endif  // FRAMEWORK_INTERNAL_CERTIFICATES_TEST_SUPPORT_H_
