// Test-only helpers: the container's mode 0 composed from OpenSSL's
// AES-ECB (an outside implementation) and the RIPEMD-256 key hash. Included
// by tests only; needs BL_HAVE_OPENSSL for the AES parts.
#ifndef CONTAINER_CIPHER_TEST_ORACLE_H_
#define CONTAINER_CIPHER_TEST_ORACLE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "container/hash.h"

#if BL_HAVE_OPENSSL
#include <openssl/evp.h>
#endif

namespace container {
namespace testing_oracle {

inline std::string Ripemd(std::string_view s) {
  THash_RipeMD256 h;
  h.HashStart();
  h.HashUpdate(s.data(), s.size());
  h.HashFinish();
  return h.DigestString();
}

#if BL_HAVE_OPENSSL
class OsslAes {
 public:
  OsslAes(const std::string& key, bool decrypt) {
    ctx_ = EVP_CIPHER_CTX_new();
    const EVP_CIPHER* type = key.size() == 16   ? EVP_aes_128_ecb()
                             : key.size() == 24 ? EVP_aes_192_ecb()
                                                : EVP_aes_256_ecb();
    EVP_CipherInit_ex(ctx_, type, nullptr,
                      reinterpret_cast<const uint8_t*>(key.data()), nullptr,
                      decrypt ? 0 : 1);
    EVP_CIPHER_CTX_set_padding(ctx_, 0);
  }
  ~OsslAes() { EVP_CIPHER_CTX_free(ctx_); }
  std::string Block(const std::string& in) {
    std::string out(16, '\0');
    int len = 0;
    EVP_CipherUpdate(ctx_, reinterpret_cast<uint8_t*>(out.data()), &len,
                     reinterpret_cast<const uint8_t*>(in.data()), 16);
    return out;
  }

 private:
  EVP_CIPHER_CTX* ctx_;
};

inline std::string Xor(const std::string& a, const std::string& b) {
  std::string r = a;
  for (size_t i = 0; i < r.size(); ++i) r[i] ^= b[i];
  return r;
}

// Mode 0 built from an outside AES-ECB: key = RIPEMD-256 of the key string,
// F starts at E(FF x 16); C = E(P ^ F), F ^= C; tail ^= E(F), F ^= E(F).
struct Mode0Ref {
  explicit Mode0Ref(const std::string& key_string)
      : key(Ripemd(key_string)), enc(key, false), dec(key, true) {
    f = enc.Block(std::string(16, '\xFF'));
    iv = f;
  }
  std::string Encrypt(const std::string& p) {
    std::string out;
    size_t pos = 0;
    for (; pos + 16 <= p.size(); pos += 16) {
      const std::string c = enc.Block(Xor(p.substr(pos, 16), f));
      f = Xor(f, c);
      out += c;
    }
    return out + Tail(p.substr(pos));
  }
  std::string Decrypt(const std::string& c) {
    std::string out;
    size_t pos = 0;
    for (; pos + 16 <= c.size(); pos += 16) {
      const std::string cb = c.substr(pos, 16);
      out += Xor(dec.Block(cb), f);
      f = Xor(f, cb);
    }
    return out + Tail(c.substr(pos));
  }
  std::string Tail(const std::string& t) {
    if (t.empty()) return t;
    const std::string k = enc.Block(f);
    f = Xor(f, k);
    return Xor(t, k.substr(0, t.size()));
  }
  std::string key;
  OsslAes enc, dec;
  std::string f, iv;
};

#endif  // BL_HAVE_OPENSSL

}  // namespace testing_oracle
}  // namespace container

#endif  // CONTAINER_CIPHER_TEST_ORACLE_H_
