// Hashes of the coding framework: THash (base), THash_MD4 (16-byte digest)
// and THash_RipeMD256 (32-byte digest, shares MD4's buffering and padding),
// and TMAC, which keys a hash it is chained to with a password.
//
// Both hashes count the input length in 64 bits, so inputs of any length
// get the standard padding (a 32-bit byte counter would corrupt the length
// field above 512 MB).
//
// Coding actions on a hash (ProcessChunk; the chained protection gets the
// chunk first, or last for decode):
//   calculate     feeds the chunk into the hash;
//   digest coding replaces each digest-sized piece by the hash of it;
//   wipe          the same, after the digest is scrambled from the clock;
//   encode/decode xor each digest-sized piece with the digest obtained by
//                 hashing the current digest (a hash-generated key stream).
//
// After HashFinish the digest stays the chaining value: further HashUpdate
// calls hash a new message from it (HashStart restarts from the initial
// values).
#ifndef CONTAINER_HASH_H_
#define CONTAINER_HASH_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "container/protection.h"

namespace container {

class THash : public TProtection {
 public:
  explicit THash(std::shared_ptr<TProtection> protection = nullptr)
      : TProtection(std::move(protection)) {}

  // Restarts from the initial values; a chained TMAC then keys the hash.
  virtual void HashStart() = 0;
  virtual void HashUpdate(const void* data, size_t size) = 0;
  // Pads and finishes; a chained TMAC or other protection then codes the
  // digest with digest coding.
  virtual void HashFinish() = 0;
  virtual const uint8_t* Digest() const = 0;
  virtual int32_t DigestSize() const = 0;
  // The digest of "abc" (a self-test value).
  virtual std::string HashTestVector() const = 0;
  // A fresh object of the same class (the class constructor).
  virtual std::shared_ptr<THash> NewInstance(
      std::shared_ptr<TProtection> protection) const = 0;

  // The digest as bytes.
  std::string DigestString() const {
    return std::string(reinterpret_cast<const char*>(Digest()),
                       static_cast<size_t>(DigestSize()));
  }

  // Xors key into the chaining values (used by TMAC).
  virtual void XorChainingValues(const uint8_t* key, int32_t size) = 0;
  // Codes the digest in place with chained protection (used by TMAC).
  virtual uint8_t* MutableDigest() = 0;

  void ProcessStart(TPAction action) override;
  void ProcessFinish(TPAction action) override;
  void ProcessChunk(void* buffer, int32_t size, TPAction action) override;
  std::string ClassName() const override { return "THash"; }

 protected:
  // To be called by HashStart / HashFinish of derived classes.
  void NotifyStarted();
  void NotifyFinished();
};

class THash_MD4 : public THash {
 public:
  static constexpr int32_t kDigestSize = 16;

  explicit THash_MD4(std::shared_ptr<TProtection> protection = nullptr);
  ~THash_MD4() override;

  void HashStart() override;
  void HashUpdate(const void* data, size_t size) override;
  void HashFinish() override;
  const uint8_t* Digest() const override { return digest_; }
  int32_t DigestSize() const override { return kDigestSize; }
  std::string HashTestVector() const override;
  std::shared_ptr<THash> NewInstance(
      std::shared_ptr<TProtection> protection) const override;
  void XorChainingValues(const uint8_t* key, int32_t size) override;
  uint8_t* MutableDigest() override { return digest_; }
  std::string ClassName() const override { return "THash_MD4"; }

  // Hashes text (all its bytes) with a new object of this class chained to
  // protection, and returns the digest in text format `format`.
  static std::string HashString(std::string_view text,
                                std::shared_ptr<TProtection> protection,
                                int32_t format);

 protected:
  // Compresses one 64-byte block into the chaining values.
  virtual void HashBlock(const uint8_t* block);
  // Loads the initial chaining values.
  virtual void InitialValues();

  uint8_t digest_[32] = {};  // chaining values, little-endian words
  uint8_t buffer_[64] = {};
  size_t buffered_ = 0;
  uint64_t count_ = 0;  // bytes hashed since start
};

class THash_RipeMD256 : public THash_MD4 {
 public:
  static constexpr int32_t kDigestSize = 32;

  explicit THash_RipeMD256(std::shared_ptr<TProtection> protection = nullptr);

  int32_t DigestSize() const override { return kDigestSize; }
  std::string HashTestVector() const override;
  std::shared_ptr<THash> NewInstance(
      std::shared_ptr<TProtection> protection) const override;
  std::string ClassName() const override { return "THash_RipeMD256"; }

  static std::string HashString(std::string_view text,
                                std::shared_ptr<TProtection> protection,
                                int32_t format);

 protected:
  void HashBlock(const uint8_t* block) override;
  void InitialValues() override;
};

// Keys the hash it is chained to: when the hash starts and the password is
// not empty, the password is hashed with a fresh object of the same class
// (chained to this TMAC's own chained protection) and that digest is xored
// into the hash's chaining values; when the hash finishes and this TMAC has
// a chained protection, it codes the digest with digest coding.
// The password is overwritten with 0xAA, 0x55 and 0x00 before it is freed.
class TMAC : public TProtection {
 public:
  explicit TMAC(std::string password,
                std::shared_ptr<TProtection> protection = nullptr);
  ~TMAC() override;

  virtual void HashStarted(THash& hash);
  virtual void HashFinished(THash& hash);
  std::string ClassName() const override { return "TMAC"; }

 private:
  std::string password_;
};

// Overwrites n bytes with 0xAA, 0x55 and then 0x00 in a way the compiler
// keeps.
void WipeBytes(void* data, size_t n);

}  // namespace container

#endif  // CONTAINER_HASH_H_
