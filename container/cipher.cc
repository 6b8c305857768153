/*
 * Implements the block-cipher framework and its AES cipher. TCipher keeps a starting vector, a
 * feedback register, a one-block buffer and a word working area, and runs one of eight chaining
 * modes over caller buffers; TCipher_Rijndael supplies key expansion and single-block AES on top
 * of tables computed at compile time. Keying runs InitKey, then Init, which calls Wipe, SetupKey
 * and FinishInit in that order. Coding runs EncryptBuffer or DecryptBuffer, then Encode or Decode,
 * then the block calls, and the feedback register carries the chain from call to call until
 * ResetFeedback. The Process* overrides hook the cipher into TProtection coding runs, and a
 * mutex-guarded, process-wide list maps cipher names to factories.
 */
#include "container/cipher.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "container/protection_messages.h"
#include "platform/base/library_lifetime.h"

namespace container {
namespace {

// ---- Rijndael tables, computed at compile time ---------------------------

constexpr uint8_t Xtime(uint8_t x) {
  // Multiplies by x in GF(2^8): shift left and, when the top bit falls out, reduce by xoring 0x1B
  // (the low byte of the AES polynomial 0x11B); e.g. 0x80 becomes 0x00 ^ 0x1B = 0x1B.
  return static_cast<uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1B : 0x00));
}

// Shift-and-add multiplication: for each set bit of b, lowest first, the current a (the original
// times a power of x) is xored in, then a is doubled by Xtime; e.g. GfMul(s, 3) = Xtime(s) ^ s.
constexpr uint8_t GfMul(uint8_t a, uint8_t b) {
  uint8_t r = 0;
  while (b != 0) {
    if (b & 1) r ^= a;
    a = Xtime(a);
    b >>= 1;
  }
  return r;
}

// Inverse by square-and-multiply over the bits of 254, since every nonzero element satisfies a^255
// = 1; zero has no inverse and maps to zero, as the S-box construction needs.
constexpr uint8_t GfInverse(uint8_t a) {
  if (a == 0) return 0;
  // a^254 = a^-1 in GF(2^8).
  uint8_t result = 1;
  uint8_t base = a;
  int e = 254;
  while (e > 0) {
    if (e & 1) result = GfMul(result, base);
    base = GfMul(base, base);
    e >>= 1;
  }
  return result;
}

// Left rotation of a byte; it is only called here with s from 1 to 4.
constexpr uint8_t Rotl8(uint8_t x, int s) {
  return static_cast<uint8_t>((x << s) | (x >> (8 - s)));
}

// s and si are the S-box and its inverse; te[k] and td[k] are the encryption and decryption round
// tables, each rotated 8 bits further right than the one before, so a round needs one lookup per
// state byte and no run-time rotation.
struct Tables {
  uint8_t s[256];
  uint8_t si[256];
  uint32_t te[4][256];
  uint32_t td[4][256];
};

// The s == 0 branch is needed because shifting a 32-bit value by 32 is undefined behaviour;
// MakeTables calls this with s = 0 for te[0] and td[0].
constexpr uint32_t Rotr32(uint32_t x, int s) {
  return s == 0 ? x : (x >> s) | (x << (32 - s));
}

// Evaluated entirely at compile time, so the tables need no run-time initialisation and have no
// start-up ordering or threading concerns.
constexpr Tables MakeTables() {
  Tables t{};
  for (int i = 0; i < 256; ++i) {
    const uint8_t inv = GfInverse(static_cast<uint8_t>(i));
    // Affine step: the inverse xored with its rotations by 1 to 4 and the constant 0x63; for i = 0
    // the inverse is 0, so s[0] is the constant alone.
    const uint8_t s =
        static_cast<uint8_t>(inv ^ Rotl8(inv, 1) ^ Rotl8(inv, 2) ^
                             Rotl8(inv, 3) ^ Rotl8(inv, 4) ^ 0x63);
    t.s[i] = s;
    // Filling si by inverting the mapping covers every index because the S-box is a permutation of
    // 0..255.
    t.si[s] = static_cast<uint8_t>(i);
  }
  for (int i = 0; i < 256; ++i) {
    const uint8_t s = t.s[i];
    // One MixColumns column for S-box output s, packed big-endian: bytes 2s, s, s, 3s.
    const uint32_t e = (static_cast<uint32_t>(GfMul(s, 2)) << 24) |
                       (static_cast<uint32_t>(s) << 16) |
                       (static_cast<uint32_t>(s) << 8) | GfMul(s, 3);
    const uint8_t si = t.si[i];
    // The matching InvMixColumns column for the inverse S-box value: 14, 9, 13 and 11 times it, so
    // one td lookup does InvSubBytes and InvMixColumns together.
    const uint32_t d = (static_cast<uint32_t>(GfMul(si, 14)) << 24) |
                       (static_cast<uint32_t>(GfMul(si, 9)) << 16) |
                       (static_cast<uint32_t>(GfMul(si, 13)) << 8) |
                       GfMul(si, 11);
    // te[0] and td[0] are unrotated; te[1..3] and td[1..3] serve the state bytes in rows 1 to 3.
    for (int k = 0; k < 4; ++k) {
      t.te[k][i] = Rotr32(e, 8 * k);
      t.td[k][i] = Rotr32(d, 8 * k);
    }
  }
  return t;
}

constexpr Tables kT = MakeTables();
// Compile-time check of a few S-box entries and of one inverse entry, so a table error fails the
// build.
static_assert(kT.s[0x00] == 0x63 && kT.s[0x53] == 0xED && kT.si[0x63] == 0);

// Big-endian: p[0] becomes the most significant byte, so the 16 block bytes map onto four state
// words in AES column order.
inline uint32_t GetU32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) |
         (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

inline void PutU32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// Applies the S-box to each of the four bytes of a word; used only by the key expansion.
inline uint32_t SubWord(uint32_t w) {
  return (static_cast<uint32_t>(kT.s[w >> 24]) << 24) |
         (static_cast<uint32_t>(kT.s[(w >> 16) & 0xFF]) << 16) |
         (static_cast<uint32_t>(kT.s[(w >> 8) & 0xFF]) << 8) |
         static_cast<uint32_t>(kT.s[w & 0xFF]);
}

// A function-local static is built once on first use, and thread-safely, so the mutex exists
// before any registry call whatever the static-initialisation order.
std::mutex& RegistryMutex() {
  static std::mutex mu;
  return mu;
}

// Built on first use with one entry, "Rijndael=", whose factory makes a TCipher_Rijndael from the
// given text key (an empty key leaves it uninitialised). Every caller in this code holds
// RegistryMutex while it uses the list.
std::vector<TCipherRegistration>& Registry() {
  static auto* list =
      platform::KeepUntilUnload(new std::vector<TCipherRegistration>{
          {"Rijndael=", [](std::string_view key) -> std::shared_ptr<TCipher> {
             return std::make_shared<TCipher_Rijndael>(key);
           }}});
  return *list;
}

}  // namespace

// ---- TCipher ---------------------------------------------------------------

TCipher::TCipher(int32_t block_size, int32_t key_size, int32_t work_size,
                 std::shared_ptr<TProtection> protection)
    : TProtection(std::move(protection)),
      key_size_(key_size),
      block_size_(block_size),
      work_size_(work_size),
      buffer_(static_cast<size_t>(block_size)),
      vector_(static_cast<size_t>(block_size)),
      feedback_(static_cast<size_t>(block_size)),
      work_(static_cast<size_t>((work_size + 3) / 4)) {
  // kMaxBlockSize also bounds the fixed stack arrays in Decode, so a larger block would overrun
  // them.
  if (block_size < 1 || block_size > kMaxBlockSize) {
    throw EProtection("block size out of range");
  }
  // The object starts wiped: no flags, and vector and feedback all 0xFF. The working area was
  // rounded up to whole words, e.g. (480 + 3) / 4 = 120 words.
  Wipe();
}

// Clears the key material when the object is destroyed.
TCipher::~TCipher() { Wipe(); }

// Sets or clears every bit of flag at once, so a single call can change both state flags.
void TCipher::SetStateFlag(uint8_t flag, bool on) {
  if (on) {
    flags_ |= flag;
  } else {
    flags_ &= static_cast<uint8_t>(~flag);
  }
}

void TCipher::Wipe() {
  // The flags are cleared first, so a wiped cipher fails CheckInitialized until it is keyed again.
  SetStateFlag(kFlagKeySet | kFlagInitialized, false);
  // work_ holds 32-bit words, so its byte count is the word count times 4 (120 words give 480
  // bytes).
  const size_t work_bytes = work_.size() * sizeof(uint32_t);
  WipeBytes(buffer_.data(), buffer_.size());
  WipeBytes(vector_.data(), vector_.size());
  WipeBytes(feedback_.data(), feedback_.size());
  WipeBytes(work_.data(), work_bytes);
  // After wiping, vector and feedback are left at 0xFF; this is the block FinishInit encrypts when
  // no starting vector is given.
  std::fill(vector_.begin(), vector_.end(), 0xFF);
  std::fill(feedback_.begin(), feedback_.end(), 0xFF);
}

// Drops the cached hash instance so the next InitKey makes one from the new prototype; a null
// prototype falls back to RIPEMD-256.
void TCipher::SetKeyHashClass(std::shared_ptr<THash> prototype) {
  key_hash_class_ = std::move(prototype);
  key_hash_.reset();
}

void TCipher::InitKey(std::string_view key, const uint8_t* vector) {
  // The hash object is created lazily and then reused by later InitKey calls.
  if (!key_hash_) {
    key_hash_ = key_hash_class_ ? key_hash_class_->NewInstance(nullptr)
                                : std::make_shared<THash_RipeMD256>();
  }
  key_hash_->HashStart();
  key_hash_->HashUpdate(key.data(), key.size());
  key_hash_->HashFinish();
  // The digest is cut to the key size; RIPEMD-256 gives 32 bytes and Rijndael takes 32, so the
  // whole digest is used and the cipher runs with 14 rounds.
  const int32_t n = std::min(key_hash_->DigestSize(), key_size_);
  Init(key_hash_->Digest(), n, vector);
  uint8_t* digest = key_hash_->MutableDigest();
  // Init has already set the initialised flag, so this call passes its check. Encrypting the
  // digest in place overwrites it inside the hash object, but it also advances the feedback, which
  // the next line undoes.
  EncryptBuffer(digest, digest, key_hash_->DigestSize());
  // Puts the feedback back to the starting vector, so coding starts exactly as after a plain Init
  // with the same key.
  ResetFeedback();
  // Set last because Init clears it through Wipe; for the same reason a raw Init leaves KeySet
  // false.
  SetStateFlag(kFlagKeySet, true);
}

void TCipher::Init(const void* key, int32_t size, const uint8_t* vector) {
  SetStateFlag(kFlagKeySet, false);
  Wipe();
  // A null key is treated as zero bytes; Rijndael then expands a zero-padded key with 10 rounds.
  if (size < 0 || key == nullptr) size = 0;
  // e.g. 40 bytes with a key size of 32: only the first 32 bytes are used.
  if (size > key_size_) size = key_size_;
  // SetupKey must come after Wipe, so it writes into a cleared working area, and before
  // FinishInit, which already encrypts with the new key.
  SetupKey(static_cast<const uint8_t*>(key), size);
  FinishInit(vector);
}

void TCipher::FinishInit(const uint8_t* vector) {
  // A given vector must hold at least block size bytes; exactly that many are copied.
  if (vector != nullptr) {
    std::memcpy(vector_.data(), vector, vector_.size());
  } else {
    // Without a vector, the 0xFF block left by Wipe is encrypted in place under the new key,
    // giving E(FF x block size).
    EncryptBlock(vector_.data());
  }
  // The feedback starts equal to the vector; ResetFeedback compares the two to see whether any
  // coding has moved the register.
  feedback_ = vector_;
  SetStateFlag(kFlagInitialized, true);
}

void TCipher::ResetFeedback() {
  // The comparison is by content; when the two are equal nothing changes, and buffer_ keeps
  // whatever it held.
  if (feedback_ != vector_) {
    // The old feedback goes into the block buffer before the register returns to the starting
    // vector.
    buffer_ = feedback_;
    feedback_ = vector_;
  }
}

void TCipher::CheckInitialized() const {
  // Only the initialised flag is tested, so a cipher keyed by raw Init passes even though KeySet
  // is false.
  if (!(flags_ & kFlagInitialized)) {
    throw ECipherException(kCipherErrorNotInitialized,
                           CipherNotInitialized(ClassName()));
  }
}

// The per-byte step of the 8-bit feedback modes: with 16 bytes, F[0] drops out, F[1..15] move down
// one place, and byte becomes F[15].
void TCipher::ShiftIn(uint8_t byte) {
  std::memmove(feedback_.data(), feedback_.data() + 1, feedback_.size() - 1);
  feedback_.back() = byte;
}

// A partial tail in modes 0, 1 and 4 (both directions): K := E(F), the r
// bytes are xored with K, F := K xor F.
void TCipher::Tail(const uint8_t* in, uint8_t* out, int32_t r) {
  // K lives in buffer_, which is exactly one block, so the whole feedback register is encrypted.
  uint8_t* k = buffer_.data();
  std::memcpy(k, feedback_.data(), buffer_.size());
  EncryptBlock(k);
  // Only r bytes are written, so output is as long as input. The step is its own inverse, which is
  // why Decode calls the same Tail.
  for (int32_t i = 0; i < r; ++i) out[i] = in[i] ^ k[i];
  // All of K is xored into F, not only r bytes, so a later call continues from a changed register.
  for (size_t i = 0; i < feedback_.size(); ++i) feedback_[i] ^= k[i];
}

// A partial tail in the authentication modes 5 and 6: unlike a plain
// truncation, the tail bytes are folded into the value (F[i] ^= byte, then
// one more block step), so no byte of the data goes unauthenticated.
void TCipher::FoldTail(const uint8_t* in, int32_t r, bool xor_back) {
  // Callers pass r below the block size, so only the first r bytes of F take the tail bytes.
  for (int32_t i = 0; i < r; ++i) feedback_[static_cast<size_t>(i)] ^= in[i];
  uint8_t* b = buffer_.data();
  std::memcpy(b, feedback_.data(), buffer_.size());
  EncryptBlock(b);
  for (size_t i = 0; i < feedback_.size(); ++i) {
    // xor_back true (mode 5) mirrors mode 0's F := E(...) xor F; false (mode 6) mirrors CBC's F :=
    // E(...).
    feedback_[i] = xor_back ? static_cast<uint8_t>(b[i] ^ feedback_[i]) : b[i];
  }
}

// Each block mode loops over whole blocks from pos and leaves any remainder to Tail or FoldTail;
// the byte modes step one byte at a time and have no tail. b and f point into buffer_ and
// feedback_, so every step updates the register kept for the next call.
void TCipher::Encode(const uint8_t* in, uint8_t* out, int32_t size) {
  const int32_t bs = block_size_;
  uint8_t* b = buffer_.data();
  uint8_t* f = feedback_.data();
  int32_t pos = 0;
  switch (mode_) {
    case TCipherMode::kXorFeedback:
      for (; pos + bs <= size; pos += bs) {
        // Each input block is read into b in full before out is written, so in and out may be the
        // same buffer.
        for (int32_t i = 0; i < bs; ++i) b[i] = in[pos + i] ^ f[i];
        EncryptBlock(b);
        for (int32_t i = 0; i < bs; ++i) {
          out[pos + i] = b[i];
          // F := C xor F, using the ciphertext block just written.
          f[i] ^= b[i];
        }
      }
      if (pos < size) Tail(in + pos, out + pos, size - pos);
      break;
    case TCipherMode::kCbc:
      for (; pos + bs <= size; pos += bs) {
        for (int32_t i = 0; i < bs; ++i) b[i] = in[pos + i] ^ f[i];
        EncryptBlock(b);
        std::memcpy(out + pos, b, static_cast<size_t>(bs));
        // CBC: the ciphertext block becomes the new feedback.
        std::memcpy(f, b, static_cast<size_t>(bs));
      }
      if (pos < size) Tail(in + pos, out + pos, size - pos);
      break;
    case TCipherMode::kCfb8:
      for (; pos < size; ++pos) {
        std::memcpy(b, f, static_cast<size_t>(bs));
        EncryptBlock(b);
        // CFB8: the first key-stream byte codes the data byte, and the resulting ciphertext byte
        // is shifted into the register.
        out[pos] = in[pos] ^ b[0];
        ShiftIn(out[pos]);
      }
      break;
    case TCipherMode::kOfb8:
      for (; pos < size; ++pos) {
        std::memcpy(b, f, static_cast<size_t>(bs));
        EncryptBlock(b);
        out[pos] = in[pos] ^ b[0];
        // OFB8 shifts in the key-stream byte instead, so the key stream never depends on the data
        // and decryption is the same operation.
        ShiftIn(b[0]);
      }
      break;
    case TCipherMode::kEcb:
      // ECB leaves the feedback untouched for whole blocks; only a partial tail uses and changes
      // it.
      for (; pos + bs <= size; pos += bs) {
        std::memcpy(b, in + pos, static_cast<size_t>(bs));
        EncryptBlock(b);
        std::memcpy(out + pos, b, static_cast<size_t>(bs));
      }
      if (pos < size) Tail(in + pos, out + pos, size - pos);
      break;
    case TCipherMode::kXorFeedbackMac:
      // MAC modes leave the data as it is: out receives a copy, and only f changes. When in ==
      // out, no copy is needed.
      if (in != out) std::memmove(out, in, static_cast<size_t>(size));
      for (; pos + bs <= size; pos += bs) {
        // Reads in, which holds the same bytes as out after the copy.
        for (int32_t i = 0; i < bs; ++i) b[i] = in[pos + i] ^ f[i];
        EncryptBlock(b);
        for (int32_t i = 0; i < bs; ++i) f[i] ^= b[i];
      }
      if (pos < size) FoldTail(in + pos, size - pos, /*xor_back=*/true);
      break;
    case TCipherMode::kCbcMac:
      if (in != out) std::memmove(out, in, static_cast<size_t>(size));
      for (; pos + bs <= size; pos += bs) {
        for (int32_t i = 0; i < bs; ++i) b[i] = in[pos + i] ^ f[i];
        EncryptBlock(b);
        std::memcpy(f, b, static_cast<size_t>(bs));
      }
      if (pos < size) FoldTail(in + pos, size - pos, /*xor_back=*/false);
      break;
    case TCipherMode::kCfb8Mac:
      if (in != out) std::memmove(out, in, static_cast<size_t>(size));
      for (; pos < size; ++pos) {
        std::memcpy(b, f, static_cast<size_t>(bs));
        EncryptBlock(b);
        // Shifts in the byte CFB8 would have output, so the register ends as the last block size
        // bytes of a CFB8 ciphertext.
        ShiftIn(in[pos] ^ b[0]);
      }
      break;
  }
}

void TCipher::Decode(const uint8_t* in, uint8_t* out, int32_t size) {
  const int32_t bs = block_size_;
  uint8_t* b = buffer_.data();
  uint8_t* f = feedback_.data();
  // Sized for the largest allowed block and wiped before returning, since they hold ciphertext
  // copies and deciphered blocks.
  uint8_t c[kMaxBlockSize];      // one ciphertext block
  uint8_t d[2 * kMaxBlockSize];  // two deciphered blocks
  int32_t pos = 0;
  switch (mode_) {
    case TCipherMode::kXorFeedback:
      // Pairs of blocks: D(C) does not depend on the feedback, so two
      // blocks are deciphered together and then unchained in order.
      for (; pos + 2 * bs <= size; pos += 2 * bs) {
        // c keeps the first ciphertext block, because writing out may overwrite in when the two
        // share memory.
        std::memcpy(c, in + pos, static_cast<size_t>(bs));
        std::memcpy(d, in + pos, static_cast<size_t>(2 * bs));
        // D(C) depends only on the key, so both blocks are deciphered before unchaining. The
        // second block then uses the feedback already updated by the first, e.g. P2 = D(C2) xor (F
        // xor C1).
        DecryptTwoBlocks(d, d + bs);
        for (int32_t i = 0; i < bs; ++i) {
          out[pos + i] = d[i] ^ f[i];
          f[i] ^= c[i];
        }
        for (int32_t i = 0; i < bs; ++i) {
          const uint8_t cb = in[pos + bs + i];  // read before out may alias it
          out[pos + bs + i] = d[bs + i] ^ f[i];
          f[i] ^= cb;
        }
      }
      // At most one whole block is left here after the pairs.
      for (; pos + bs <= size; pos += bs) {
        std::memcpy(c, in + pos, static_cast<size_t>(bs));
        std::memcpy(b, c, static_cast<size_t>(bs));
        DecryptBlock(b);
        for (int32_t i = 0; i < bs; ++i) {
          out[pos + i] = b[i] ^ f[i];
          f[i] ^= c[i];
        }
      }
      // The tail is coded as on encryption: K := E(F), with F already updated by the last whole
      // ciphertext block, so both sides produce the same key stream.
      if (pos < size) Tail(in + pos, out + pos, size - pos);
      break;
    case TCipherMode::kCbc:
      for (; pos + bs <= size; pos += bs) {
        std::memcpy(c, in + pos, static_cast<size_t>(bs));
        std::memcpy(b, c, static_cast<size_t>(bs));
        DecryptBlock(b);
        // CBC decryption: P := D(C) xor F, then F := the saved C, which was copied before out
        // could overwrite it.
        for (int32_t i = 0; i < bs; ++i) out[pos + i] = b[i] ^ f[i];
        std::memcpy(f, c, static_cast<size_t>(bs));
      }
      if (pos < size) Tail(in + pos, out + pos, size - pos);
      break;
    case TCipherMode::kCfb8:
      for (; pos < size; ++pos) {
        std::memcpy(b, f, static_cast<size_t>(bs));
        // CFB8 decryption also encrypts the register; the ciphertext byte is saved before out,
        // which may be the same memory, is written.
        EncryptBlock(b);
        const uint8_t cb = in[pos];
        out[pos] = cb ^ b[0];
        ShiftIn(cb);
      }
      break;
    case TCipherMode::kOfb8:
      // OFB8 is symmetric, so decryption simply runs Encode.
      Encode(in, out, size);
      break;
    case TCipherMode::kEcb:
      for (; pos + bs <= size; pos += bs) {
        std::memcpy(b, in + pos, static_cast<size_t>(bs));
        DecryptBlock(b);
        std::memcpy(out + pos, b, static_cast<size_t>(bs));
      }
      if (pos < size) Tail(in + pos, out + pos, size - pos);
      break;
    case TCipherMode::kXorFeedbackMac:
    case TCipherMode::kCbcMac:
    case TCipherMode::kCfb8Mac:
      // The MAC modes leave the data unchanged and compute the same value in either direction, so
      // decrypting also recomputes the value over the received data.
      Encode(in, out, size);
      break;
  }
  // Every case ends with break, so these arrays are cleared on every mode's path, including the
  // ones that delegate to Encode.
  WipeBytes(c, sizeof(c));
  WipeBytes(d, sizeof(d));
}

void TCipher::EncryptBuffer(const void* source, void* dest, int32_t size) {
  CheckInitialized();
  // The initialisation check comes before the argument checks, so an uninitialised cipher throws
  // even for a null pointer or size 0; once it is initialised, such calls do nothing.
  if (source == nullptr || dest == nullptr || size <= 0) return;
  Encode(static_cast<const uint8_t*>(source), static_cast<uint8_t*>(dest),
         size);
}

void TCipher::DecryptBuffer(const void* source, void* dest, int32_t size) {
  CheckInitialized();
  // Same order as EncryptBuffer: throw first if uninitialised, then return quietly on null
  // pointers or a size that is not positive.
  if (source == nullptr || dest == nullptr || size <= 0) return;
  Decode(static_cast<const uint8_t*>(source), static_cast<uint8_t*>(dest),
         size);
}

void TCipher::StartOrFinish(TPAction action) {
  // kCalculate leaves the feedback where it is. kWipe replaces it with a clock-seeded scramble, so
  // the run codes from a register tied to the clock rather than to the vector, and decoding from
  // the vector does not undo it. Every other action starts from the starting vector.
  if (action == TPAction::kCalculate) return;
  if (action == TPAction::kWipe) {
    ScrambleBytes(ClockSeed(), feedback_.data(), feedback_.size());
  } else {
    ResetFeedback();
  }
}

void TCipher::ProcessStart(TPAction action) {
  // Checks initialisation first, so a run on an unkeyed cipher throws before any state changes;
  // the cipher's own reset happens before the base class starts.
  CheckInitialized();
  StartOrFinish(action);
  TProtection::ProcessStart(action);
}

void TCipher::ProcessFinish(TPAction action) {
  // The reverse of ProcessStart's order: the base class finishes first, then the feedback is reset
  // or scrambled again.
  TProtection::ProcessFinish(action);
  StartOrFinish(action);
}

void TCipher::ProcessChunk(void* buffer, int32_t size, TPAction action) {
  // Null or empty chunks are ignored entirely. An action missing from Actions() is still passed to
  // the base class, but this cipher does not code it.
  if (buffer == nullptr || size <= 0) return;
  if (action == TPAction::kDecode) {
    // On decode this cipher decrypts before the base class handles the chunk; for every other
    // action the base class goes first and the cipher codes afterwards, so a chain is undone in
    // reverse order.
    if (Actions().Contains(action)) DecryptBuffer(buffer, buffer, size);
    TProtection::ProcessChunk(buffer, size, action);
    return;
  }
  TProtection::ProcessChunk(buffer, size, action);
  if (!Actions().Contains(action)) return;
  if (action == TPAction::kCalculate) {
    // Reads only: the feedback advances over a scratch copy.
    std::vector<uint8_t> scratch(static_cast<const uint8_t*>(buffer),
                                 static_cast<const uint8_t*>(buffer) + size);
    // Encrypting a copy advances the feedback over the data while the caller's buffer stays
    // unchanged; the copy is wiped afterwards.
    EncryptBuffer(scratch.data(), scratch.data(), size);
    WipeBytes(scratch.data(), scratch.size());
  } else {
    // Encode and Wipe both encrypt the chunk in place; they differ only in the feedback
    // StartOrFinish set up for the run.
    EncryptBuffer(buffer, buffer, size);
  }
}

// ---- TCipher_Rijndael -----------------------------------------------------

TCipher_Rijndael::TCipher_Rijndael(std::string_view key,
                                   std::shared_ptr<TProtection> protection)
    : TCipher(kBlockSize, kKeySize, kWorkSize, std::move(protection)) {
  // A non-empty key keys the cipher through InitKey with the derived starting vector; an empty key
  // leaves it wiped and uninitialised.
  if (!key.empty()) InitKey(key, nullptr);
}

void TCipher_Rijndael::SetupKey(const uint8_t* key, int32_t size) {
  // Up to 16 bytes gives 10 rounds, up to 24 gives 12, anything longer 14; so size 0 gives 10 and
  // size 32 gives 14.
  rounds_ = size <= 16 ? 10 : (size <= 24 ? 12 : 14);
  uint8_t padded[32] = {};
  // Zero padding means, for example, a 20-byte key is expanded as a 24-byte key whose last 4 bytes
  // are zero.
  if (size > 0) std::memcpy(padded, key, static_cast<size_t>(size));
  // nk is 4, 6 or 8 key words for 10, 12 or 14 rounds, and total is 44, 52 or 60 words; the most,
  // 60, fill the first half of the 120-word working area.
  const int nk = rounds_ - 6;
  const int total = 4 * (rounds_ + 1);
  uint32_t* w = EncKeys();
  for (int i = 0; i < nk; ++i) w[i] = GetU32(padded + 4 * i);
  uint32_t rcon = 0x01;
  for (int i = nk; i < total; ++i) {
    uint32_t t = w[i - 1];
    if (i % nk == 0) {
      // Every nk-th word gets RotWord (a rotation left by 8), SubWord and the round constant in
      // its top byte; rcon doubles in GF(2^8) each time: 01, 02, …, 80, 1B, 36.
      t = SubWord((t << 8) | (t >> 24)) ^ (rcon << 24);
      rcon = Xtime(static_cast<uint8_t>(rcon));
    } else if (nk > 6 && i % nk == 4) {
      // With 8 key words, the word four after each nk-th word also passes through SubWord.
      t = SubWord(t);
    }
    // Each new word is the word nk places back xored with the transformed previous word.
    w[i] = w[i - nk] ^ t;
  }
  // Decryption keys: the round keys in reverse order, InvMixColumns applied
  // to all but the first and last.
  uint32_t* d = DecKeys();
  // Decryption round r uses encryption round key rounds - r, so DecryptBlock can walk its keys
  // forward.
  for (int r = 0; r <= rounds_; ++r) {
    for (int k = 0; k < 4; ++k) d[4 * r + k] = w[4 * (rounds_ - r) + k];
  }
  // Words 4 to 4*rounds - 1 are the inner round keys. td[k][s[x]] cancels the inverse S-box built
  // into td (si[s[x]] = x), so the xor of the four lookups is InvMixColumns of v alone, as the
  // equivalent inverse cipher needs.
  for (int i = 4; i < 4 * rounds_; ++i) {
    const uint32_t v = d[i];
    d[i] = kT.td[0][kT.s[v >> 24]] ^ kT.td[1][kT.s[(v >> 16) & 0xFF]] ^
           kT.td[2][kT.s[(v >> 8) & 0xFF]] ^ kT.td[3][kT.s[v & 0xFF]];
  }
  // The padded copy held the raw key.
  WipeBytes(padded, sizeof(padded));
}

// T-table AES: xor the first round key, then run rounds - 1 rounds that each fold SubBytes,
// ShiftRows and MixColumns into four lookups per word, then a last round without MixColumns.
void TCipher_Rijndael::EncryptBlock(uint8_t* block) {
  const uint32_t* rk = EncKeys();
  const auto& te = kT.te;
  uint32_t s0 = GetU32(block) ^ rk[0];
  uint32_t s1 = GetU32(block + 4) ^ rk[1];
  uint32_t s2 = GetU32(block + 8) ^ rk[2];
  uint32_t s3 = GetU32(block + 12) ^ rk[3];
  for (int r = 1; r < rounds_; ++r) {
    rk += 4;
    // Taking the top byte from s0, the next from s1, then s2, then s3 is ShiftRows: row i of each
    // new column comes from the column i places to the right.
    const uint32_t t0 = te[0][s0 >> 24] ^ te[1][(s1 >> 16) & 0xFF] ^
                        te[2][(s2 >> 8) & 0xFF] ^ te[3][s3 & 0xFF] ^ rk[0];
    const uint32_t t1 = te[0][s1 >> 24] ^ te[1][(s2 >> 16) & 0xFF] ^
                        te[2][(s3 >> 8) & 0xFF] ^ te[3][s0 & 0xFF] ^ rk[1];
    const uint32_t t2 = te[0][s2 >> 24] ^ te[1][(s3 >> 16) & 0xFF] ^
                        te[2][(s0 >> 8) & 0xFF] ^ te[3][s1 & 0xFF] ^ rk[2];
    const uint32_t t3 = te[0][s3 >> 24] ^ te[1][(s0 >> 16) & 0xFF] ^
                        te[2][(s1 >> 8) & 0xFF] ^ te[3][s2 & 0xFF] ^ rk[3];
    s0 = t0;
    s1 = t1;
    s2 = t2;
    s3 = t3;
  }
  // rk now points at the last round key, 4*rounds words into the schedule.
  rk += 4;
  const uint8_t* s = kT.s;
  // Last round: plain S-box bytes arranged in the same ShiftRows order, with no MixColumns.
  auto last = [&](uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t k) {
    return ((static_cast<uint32_t>(s[a >> 24]) << 24) |
            (static_cast<uint32_t>(s[(b >> 16) & 0xFF]) << 16) |
            (static_cast<uint32_t>(s[(c >> 8) & 0xFF]) << 8) |
            static_cast<uint32_t>(s[d & 0xFF])) ^
           k;
  };
  PutU32(block, last(s0, s1, s2, s3, rk[0]));
  PutU32(block + 4, last(s1, s2, s3, s0, rk[1]));
  PutU32(block + 8, last(s2, s3, s0, s1, rk[2]));
  PutU32(block + 12, last(s3, s0, s1, s2, rk[3]));
}

void TCipher_Rijndael::DecryptBlock(uint8_t* block) {
  // Uses the reversed, InvMixColumns-adjusted keys from SetupKey, so the rounds have the same
  // shape as encryption.
  const uint32_t* rk = DecKeys();
  const auto& td = kT.td;
  uint32_t s0 = GetU32(block) ^ rk[0];
  uint32_t s1 = GetU32(block + 4) ^ rk[1];
  uint32_t s2 = GetU32(block + 8) ^ rk[2];
  uint32_t s3 = GetU32(block + 12) ^ rk[3];
  for (int r = 1; r < rounds_; ++r) {
    rk += 4;
    // The column order s0, s3, s2, s1 is InvShiftRows: row i comes from the column i places to the
    // left.
    const uint32_t t0 = td[0][s0 >> 24] ^ td[1][(s3 >> 16) & 0xFF] ^
                        td[2][(s2 >> 8) & 0xFF] ^ td[3][s1 & 0xFF] ^ rk[0];
    const uint32_t t1 = td[0][s1 >> 24] ^ td[1][(s0 >> 16) & 0xFF] ^
                        td[2][(s3 >> 8) & 0xFF] ^ td[3][s2 & 0xFF] ^ rk[1];
    const uint32_t t2 = td[0][s2 >> 24] ^ td[1][(s1 >> 16) & 0xFF] ^
                        td[2][(s0 >> 8) & 0xFF] ^ td[3][s3 & 0xFF] ^ rk[2];
    const uint32_t t3 = td[0][s3 >> 24] ^ td[1][(s2 >> 16) & 0xFF] ^
                        td[2][(s1 >> 8) & 0xFF] ^ td[3][s0 & 0xFF] ^ rk[3];
    s0 = t0;
    s1 = t1;
    s2 = t2;
    s3 = t3;
  }
  rk += 4;
  const uint8_t* si = kT.si;
  auto last = [&](uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t k) {
    return ((static_cast<uint32_t>(si[a >> 24]) << 24) |
            (static_cast<uint32_t>(si[(b >> 16) & 0xFF]) << 16) |
            (static_cast<uint32_t>(si[(c >> 8) & 0xFF]) << 8) |
            static_cast<uint32_t>(si[d & 0xFF])) ^
           k;
  };
  PutU32(block, last(s0, s3, s2, s1, rk[0]));
  PutU32(block + 4, last(s1, s0, s3, s2, rk[1]));
  PutU32(block + 8, last(s2, s1, s0, s3, rk[2]));
  PutU32(block + 12, last(s3, s2, s1, s0, rk[3]));
}

// The same rounds as DecryptBlock, run on two independent states and interleaved so the lookups
// for one block can overlap those for the other; the results equal two DecryptBlock calls.
void TCipher_Rijndael::DecryptTwoBlocks(uint8_t* first, uint8_t* second) {
  const uint32_t* rk = DecKeys();
  uint32_t a0 = GetU32(first) ^ rk[0], a1 = GetU32(first + 4) ^ rk[1];
  uint32_t a2 = GetU32(first + 8) ^ rk[2], a3 = GetU32(first + 12) ^ rk[3];
  uint32_t b0 = GetU32(second) ^ rk[0], b1 = GetU32(second + 4) ^ rk[1];
  uint32_t b2 = GetU32(second + 8) ^ rk[2], b3 = GetU32(second + 12) ^ rk[3];
  auto round = [](uint32_t s0, uint32_t s1, uint32_t s2, uint32_t s3,
                  uint32_t k) {
    const auto& td = kT.td;
    return td[0][s0 >> 24] ^ td[1][(s1 >> 16) & 0xFF] ^
           td[2][(s2 >> 8) & 0xFF] ^ td[3][s3 & 0xFF] ^ k;
  };
  for (int r = 1; r < rounds_; ++r) {
    rk += 4;
    const uint32_t t0 = round(a0, a3, a2, a1, rk[0]);
    const uint32_t u0 = round(b0, b3, b2, b1, rk[0]);
    const uint32_t t1 = round(a1, a0, a3, a2, rk[1]);
    const uint32_t u1 = round(b1, b0, b3, b2, rk[1]);
    const uint32_t t2 = round(a2, a1, a0, a3, rk[2]);
    const uint32_t u2 = round(b2, b1, b0, b3, rk[2]);
    const uint32_t t3 = round(a3, a2, a1, a0, rk[3]);
    const uint32_t u3 = round(b3, b2, b1, b0, rk[3]);
    a0 = t0;
    a1 = t1;
    a2 = t2;
    a3 = t3;
    b0 = u0;
    b1 = u1;
    b2 = u2;
    b3 = u3;
  }
  rk += 4;
  const uint8_t* si = kT.si;
  auto last = [si](uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t k) {
    return ((static_cast<uint32_t>(si[a >> 24]) << 24) |
            (static_cast<uint32_t>(si[(b >> 16) & 0xFF]) << 16) |
            (static_cast<uint32_t>(si[(c >> 8) & 0xFF]) << 8) |
            static_cast<uint32_t>(si[d & 0xFF])) ^
           k;
  };
  PutU32(first, last(a0, a3, a2, a1, rk[0]));
  PutU32(first + 4, last(a1, a0, a3, a2, rk[1]));
  PutU32(first + 8, last(a2, a1, a0, a3, rk[2]));
  PutU32(first + 12, last(a3, a2, a1, a0, rk[3]));
  PutU32(second, last(b0, b3, b2, b1, rk[0]));
  PutU32(second + 4, last(b1, b0, b3, b2, rk[1]));
  PutU32(second + 8, last(b2, b1, b0, b3, rk[2]));
  PutU32(second + 12, last(b3, b2, b1, b0, rk[3]));
}

std::string TCipher_Rijndael::CipherTestVector() const {
  // Key 00 01 .. 1F, plaintext 00 11 22 .. FF (AES-256 known answer).
  return std::string(
      "\x8E\xA2\xB7\xCA\x51\x67\x45\xBF\xEA\xFC\x49\x90\x4B\x49\x60\x89", 16);
}

// ---- registry --------------------------------------------------------------

std::vector<TCipherRegistration> RegisteredCiphers() {
  // Returns a copy made under the lock, so a caller can iterate over it while other threads
  // register or unregister ciphers.
  std::lock_guard<std::mutex> lock(RegistryMutex());
  return Registry();
}

void RegisterCipher(TCipherRegistration registration) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  auto& list = Registry();
  // Names are compared exactly. An existing entry with the same name is replaced in place, keeping
  // its position; otherwise the new entry is appended.
  for (auto& r : list) {
    if (r.name == registration.name) {
      r = std::move(registration);
      return;
    }
  }
  list.push_back(std::move(registration));
}

void UnregisterCipher(const std::string& name) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  auto& list = Registry();
  // Removes every entry with that name, including the built-in one; an unknown name leaves the
  // list unchanged.
  list.erase(std::remove_if(list.begin(), list.end(),
                            [&](const auto& r) { return r.name == name; }),
             list.end());
}

}  // namespace container
