// Block ciphers of the coding framework: TCipher (key set-up from a text
// key through a hash, starting vector, feedback register and the eight
// chaining modes) and TCipher_Rijndael (AES, 128-bit block).
//
// State: a cipher starts wiped (no flags). Init sets the initialised flag
// (InitKey also the key-set flag); Wipe, run by Init first and when the
// object is freed, clears both. Encrypting, decrypting and starting a coding
// run need the initialised flag, else ECipherException code 3
// "%s is not initialized call Init() or InitKey() before.". The feedback
// register carries the chain from one call to the next and returns to the
// starting vector on ResetFeedback.
//
// Mode 0 (the container's): for each whole block P, C := E(P xor F) and
// F := C xor F; a final partial block of r bytes is xored with the first r
// bytes of K := E(F), and F := K xor F; decryption inverts the whole blocks
// (P := D(C) xor F, F := C xor F) and codes the tail the same way. Output is
// never longer than input. The starting vector is E(FF x 16) unless given.
//
// Partial final blocks in the other modes: modes 1 and 4 code them as mode 0
// does; the authentication modes 5 and 6 fold them into the value (F ^= the
// tail bytes, then one more block step) rather than leave them out, so no
// byte of the data goes unauthenticated. Decryption in modes 3 and 5-7 runs
// the encryption path.
#ifndef CONTAINER_CIPHER_H_
#define CONTAINER_CIPHER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "container/hash.h"
#include "container/protection.h"

namespace container {

// Chaining modes (stored as one byte; the system always uses 0).
enum class TCipherMode : uint8_t {
  kXorFeedback = 0,     // C := E(P xor F); F := C xor F
  kCbc = 1,             // C := E(P xor F); F := C
  kCfb8 = 2,            // byte-wise cipher feedback
  kOfb8 = 3,            // byte-wise output feedback
  kEcb = 4,             // each block alone
  kXorFeedbackMac = 5,  // authentication value over mode 0; data unchanged
  kCbcMac = 6,          // authentication value over mode 1; data unchanged
  kCfb8Mac = 7,         // authentication value over mode 2; data unchanged
};
static_assert(static_cast<uint8_t>(TCipherMode::kCfb8Mac) == 7);

class TCipher : public TProtection {
 public:
  // State flag bits.
  static constexpr uint8_t kFlagKeySet = 1;
  static constexpr uint8_t kFlagInitialized = 2;

  ~TCipher() override;

  TCipherMode Mode() const { return mode_; }
  void SetMode(TCipherMode mode) { mode_ = mode; }

  // The class's sizes: block, key and working area in bytes.
  struct Sizes {
    int32_t block;
    int32_t key;
    int32_t work;
  };
  Sizes CipherSizes() const { return {block_size_, key_size_, work_size_}; }
  static constexpr int32_t kMaxBlockSize = 64;

  int32_t BlockSize() const { return block_size_; }
  int32_t KeySize() const { return key_size_; }
  int32_t WorkSize() const { return work_size_; }
  bool Initialized() const { return flags_ & kFlagInitialized; }
  bool KeySet() const { return flags_ & kFlagKeySet; }

  // Key set-up from a text key: the key's bytes (all of them, zero bytes
  // included) are hashed with the key hash (RIPEMD-256 unless changed), the
  // digest cut to the key size keys the cipher (Init), and the digest is
  // then encrypted in place so it does not stay in memory, and the feedback
  // reset. vector null: the derived starting vector.
  void InitKey(std::string_view key, const uint8_t* vector = nullptr);
  // Key set-up from raw key bytes; a negative size counts as 0, a size above
  // the key size is cut to it. vector null: E(FF x block size).
  virtual void Init(const void* key, int32_t size, const uint8_t* vector);

  // Code size bytes in the current mode; source and dest may be the same.
  void EncryptBuffer(const void* source, void* dest, int32_t size);
  void DecryptBuffer(const void* source, void* dest, int32_t size);

  // When the feedback differs from the starting vector, copies the feedback
  // into the block buffer and the starting vector into the feedback.
  virtual void ResetFeedback();
  // Clears both flags and overwrites the buffers with 0xAA, then 0x55;
  // leaves the starting vector and feedback 0xFF, block buffer and working
  // area 0x00.
  virtual void Wipe();

  // One block in place (the cipher must be initialised).
  virtual void EncryptBlock(uint8_t* block) = 0;
  virtual void DecryptBlock(uint8_t* block) = 0;
  // Two independent blocks in place (the default runs DecryptBlock twice; a
  // cipher may interleave them, since mode-0 decryption of whole blocks does
  // not chain through the block cipher).
  virtual void DecryptTwoBlocks(uint8_t* first, uint8_t* second) {
    DecryptBlock(first);
    DecryptBlock(second);
  }
  // The expected encryption of the class's self-test block.
  virtual std::string CipherTestVector() const = 0;

  const uint8_t* InitVector() const { return vector_.data(); }
  // The feedback register (holds the authentication value in modes 5-7).
  const uint8_t* Feedback() const { return feedback_.data(); }

  // The hash class used by InitKey (a prototype whose NewInstance is used).
  void SetKeyHashClass(std::shared_ptr<THash> prototype);

  void ProcessStart(TPAction action) override;
  void ProcessFinish(TPAction action) override;
  void ProcessChunk(void* buffer, int32_t size, TPAction action) override;

 protected:
  // block_size must be 1..kMaxBlockSize (EProtection otherwise).
  TCipher(int32_t block_size, int32_t key_size, int32_t work_size,
          std::shared_ptr<TProtection> protection);

  virtual void SetStateFlag(uint8_t flag, bool on);
  // Sets up the working area from size key bytes (size within the key size).
  virtual void SetupKey(const uint8_t* key, int32_t size) = 0;
  // Starting vector (given, or the encryption of the wiped vector), copied
  // into the feedback; sets the initialised flag.
  virtual void FinishInit(const uint8_t* vector);

  void CheckInitialized() const;
  // The working area as words (work size / 4 of them).
  uint32_t* Work() { return work_.data(); }

 private:
  void Encode(const uint8_t* in, uint8_t* out, int32_t size);
  void Decode(const uint8_t* in, uint8_t* out, int32_t size);
  void Tail(const uint8_t* in, uint8_t* out, int32_t r);
  void FoldTail(const uint8_t* in, int32_t r, bool xor_back);
  void ShiftIn(uint8_t byte);
  void StartOrFinish(TPAction action);

  TCipherMode mode_ = TCipherMode::kXorFeedback;
  std::shared_ptr<THash> key_hash_;
  std::shared_ptr<THash> key_hash_class_;
  int32_t key_size_;
  int32_t block_size_;
  int32_t work_size_;
  std::vector<uint8_t> buffer_;
  std::vector<uint8_t> vector_;
  std::vector<uint8_t> feedback_;
  std::vector<uint32_t> work_;
  uint8_t flags_ = 0;
};

// Rijndael with a 16-byte block; keys of up to 16 bytes give 10 rounds, up
// to 24 give 12, longer 14; a shorter key is zero-padded to 32 bytes for the
// key expansion. Keyed through InitKey every container cipher is AES-256.
class TCipher_Rijndael : public TCipher {
 public:
  static constexpr int32_t kBlockSize = 16;
  static constexpr int32_t kKeySize = 32;
  static constexpr int32_t kWorkSize = 480;

  // Empty key: not initialised (call Init or InitKey before use).
  explicit TCipher_Rijndael(std::string_view key = {},
                            std::shared_ptr<TProtection> protection = nullptr);

  void EncryptBlock(uint8_t* block) override;
  void DecryptBlock(uint8_t* block) override;
  void DecryptTwoBlocks(uint8_t* first, uint8_t* second) override;
  std::string CipherTestVector() const override;
  std::string ClassName() const override { return "TCipher_Rijndael"; }
  int32_t Rounds() const { return rounds_; }

 protected:
  void SetupKey(const uint8_t* key, int32_t size) override;

 private:
  uint32_t* EncKeys() { return Work(); }
  uint32_t* DecKeys() { return Work() + 60; }
  int32_t rounds_ = 14;
};

// The process-wide cipher name list: entries "Rijndael=" with a factory.
struct TCipherRegistration {
  std::string name;
  std::function<std::shared_ptr<TCipher>(std::string_view key)> create;
};
std::vector<TCipherRegistration> RegisteredCiphers();
void RegisterCipher(TCipherRegistration registration);
void UnregisterCipher(const std::string& name);

}  // namespace container

#endif  // CONTAINER_CIPHER_H_
