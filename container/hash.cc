/*
 * Implements MD4 and RIPEMD-256 on one buffering and padding engine, the coding actions a hash
 * offers as a protection, and TMAC password keying. THash_MD4 keeps chaining values in digest_ and
 * partial input in buffer_, and feeds 64-byte blocks to the virtual HashBlock; THash_RipeMD256
 * replaces only HashBlock and InitialValues. HashStart and HashFinish notify a chained TMAC, which
 * keys the chaining values, or another protection, which codes the finished digest. ProcessChunk
 * builds every coding action from HashUpdate and HashFinish, relying on the digest staying the
 * chaining value after a finish.
 */
#include "container/hash.h"

#include <algorithm>
#include <cstring>

#include "container/string_format.h"
#include "platform/base/little_endian.h"

namespace container {
namespace {

// All shift tables here hold values from 3 to 19, so both shifts stay defined.
inline uint32_t Rol(uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }

constexpr uint32_t kMd4Init[4] = {0x67452301, 0xEFCDAB89, 0x98BADCFE,
                                  0x10325476};
constexpr uint32_t kRmd256Init[8] = {0x67452301, 0xEFCDAB89, 0x98BADCFE,
                                     0x10325476, 0x76543210, 0xFEDCBA98,
                                     0x89ABCDEF, 0x01234567};

// Message word order and rotations of the two RIPEMD-256 lines.
constexpr uint8_t kRL[64] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                             13, 14, 15, 7,  4,  13, 1,  10, 6,  15, 3,  12, 0,
                             9,  5,  2,  14, 11, 8,  3,  10, 14, 4,  9,  15, 8,
                             1,  2,  7,  0,  6,  13, 11, 5,  12, 1,  9,  11, 10,
                             0,  8,  12, 4,  13, 3,  7,  15, 14, 5,  6,  2};
constexpr uint8_t kRR[64] = {5,  14, 7,  0,  9,  2,  11, 4,  13, 6, 15, 8,  1,
                             10, 3,  12, 6,  11, 3,  7,  0,  13, 5, 10, 14, 15,
                             8,  12, 4,  9,  1,  2,  15, 5,  1,  3, 7,  14, 6,
                             9,  11, 8,  12, 2,  10, 0,  4,  13, 8, 6,  4,  1,
                             3,  11, 15, 0,  5,  12, 2,  13, 9,  7, 10, 14};
constexpr uint8_t kSL[64] = {11, 14, 15, 12, 5,  8,  7,  9,  11, 13, 14, 15, 6,
                             7,  9,  8,  7,  6,  8,  13, 11, 9,  7,  15, 7,  12,
                             15, 9,  11, 7,  13, 12, 11, 13, 6,  7,  14, 9,  13,
                             15, 14, 8,  13, 6,  5,  12, 7,  5,  11, 12, 14, 15,
                             14, 15, 9,  8,  9,  14, 5,  6,  8,  6,  5,  12};
constexpr uint8_t kSR[64] = {8,  9,  9,  11, 13, 15, 15, 5,  7,  7,  8,  11, 14,
                             14, 12, 6,  9,  13, 15, 7,  12, 8,  9,  11, 7,  7,
                             12, 7,  6,  15, 13, 11, 9,  7,  15, 11, 8,  6,  6,
                             14, 12, 13, 5,  14, 13, 13, 7,  5,  15, 5,  8,  11,
                             14, 14, 6,  14, 6,  9,  12, 9,  12, 5,  15, 8};
constexpr uint32_t kKL[4] = {0x00000000, 0x5A827999, 0x6ED9EBA1, 0x8F1BBCDC};
constexpr uint32_t kKR[4] = {0x50A28BE6, 0x5C4DD124, 0x6D703EF3, 0x00000000};

// The right line passes 3 - round, so it uses the same functions in reverse order.
inline uint32_t RmdF(int round, uint32_t x, uint32_t y, uint32_t z) {
  switch (round) {
    case 0:
      return x ^ y ^ z;
    case 1:
      return (x & y) | (~x & z);
    case 2:
      return (x | ~y) ^ z;
    default:
      return (x & z) | (y & ~z);
  }
}

}  // namespace

// Null or empty input does nothing; the last pass leaves the bytes zeroed.
void WipeBytes(void* data, size_t n) {
  if (data == nullptr || n == 0) return;
  for (int v : {0xAA, 0x55, 0x00}) {
    std::memset(data, v, n);
    // Keeps each pass: the compiler must assume the memory is read here.
    asm volatile("" : : "r"(data) : "memory");
  }
}

// ---- THash ---------------------------------------------------------------

void THash::NotifyStarted() {
  // Only a TMAC reacts to a start; any other protection leaves the initial values alone.
  if (auto* mac = dynamic_cast<TMAC*>(Protection().get())) {
    mac->HashStarted(*this);
  }
}

// A TMAC handles the finish itself; any other protection scrambles digest_ in place, which also
// changes the chaining value that later updates start from.
void THash::NotifyFinished() {
  const auto& p = Protection();
  if (!p) return;
  if (auto* mac = dynamic_cast<TMAC*>(p.get())) {
    mac->HashFinished(*this);
  } else {
    p->ProcessBuffer(MutableDigest(), DigestSize(), TPAction::kScramble);
  }
}

// The reset comes first so a chained TMAC keys the fresh values; a wipe then scrambles them with
// ClockSeed().
void THash::ProcessStart(TPAction action) {
  HashStart();
  if (action == TPAction::kWipe) {
    ScrambleBytes(ClockSeed(), MutableDigest(),
                  static_cast<size_t>(DigestSize()));
  }
  TProtection::ProcessStart(action);
}

// Only calculate pads and finishes; other actions reset the hash, so no key stream state carries
// over.
void THash::ProcessFinish(TPAction action) {
  TProtection::ProcessFinish(action);
  if (action == TPAction::kCalculate) {
    HashFinish();
  } else {
    HashStart();
  }
}

// The chained protection codes first, but on decode last, so decode undoes encode's layers in
// reverse order.
void THash::ProcessChunk(void* buffer, int32_t size, TPAction action) {
  if (buffer == nullptr || size <= 0) return;
  if (action != TPAction::kDecode)
    TProtection::ProcessChunk(buffer, size, action);
  if (Actions().Contains(action)) {
    auto* p = static_cast<uint8_t*>(buffer);
    const int32_t ds = DigestSize();
    switch (action) {
      case TPAction::kCalculate:
        HashUpdate(p, static_cast<size_t>(size));
        break;
      case TPAction::kScramble:
      case TPAction::kWipe:
        // Each piece is hashed from the previous piece's digest, since a finish keeps it as the
        // chaining value; e.g. 40 bytes with ds 32: bytes 0..31 become a full digest, bytes 32..39
        // the first 8 bytes of the next one.
        for (int32_t i = 0; i < size; i += ds) {
          const int32_t n = std::min(ds, size - i);
          HashUpdate(p + i, static_cast<size_t>(n));
          HashFinish();
          std::memcpy(p + i, Digest(), static_cast<size_t>(n));
        }
        break;
      case TPAction::kEncode:
      case TPAction::kDecode: {
        // Each step hashes the current digest and xors the new digest over up to ds bytes; 77
        // bytes with ds 32 take three digests, the last for 13 bytes. Xor undoes itself, so decode
        // from the same start restores the data. 32 bytes hold either digest size.
        uint8_t current[32];
        for (int32_t i = 0; i < size; i += ds) {
          const int32_t n = std::min(ds, size - i);
          std::memcpy(current, Digest(), static_cast<size_t>(ds));
          HashUpdate(current, static_cast<size_t>(ds));
          HashFinish();
          const uint8_t* k = Digest();
          for (int32_t j = 0; j < n; ++j) p[i + j] ^= k[j];
        }
        WipeBytes(current, sizeof(current));
        break;
      }
    }
  }
  if (action == TPAction::kDecode)
    TProtection::ProcessChunk(buffer, size, action);
}

// ---- THash_MD4 -----------------------------------------------------------

THash_MD4::THash_MD4(std::shared_ptr<TProtection> protection)
    : THash(std::move(protection)) {
  // In a constructor this virtual call reaches only the MD4 version.
  InitialValues();
}

// Digest and buffered input are wiped before the object is released.
THash_MD4::~THash_MD4() {
  WipeBytes(digest_, sizeof(digest_));
  WipeBytes(buffer_, sizeof(buffer_));
}

void THash_MD4::InitialValues() {
  std::memset(digest_, 0, sizeof(digest_));
  for (int i = 0; i < 4; ++i) platform::StoreLe32(digest_ + 4 * i, kMd4Init[i]);
}

// Message state is cleared and initial values loaded before NotifyStarted, because a TMAC xors its
// key into them.
void THash_MD4::HashStart() {
  InitialValues();
  std::memset(buffer_, 0, sizeof(buffer_));
  buffered_ = 0;
  count_ = 0;
  NotifyStarted();
}

// Tops up a partial buffer, compresses whole blocks straight from the input and keeps the tail;
// e.g. 60 buffered plus 10 new: 4 complete a block, 6 stay buffered. buffered_ is below 64 on
// return.
void THash_MD4::HashUpdate(const void* data, size_t size) {
  if (data == nullptr || size == 0) return;
  const auto* p = static_cast<const uint8_t*>(data);
  count_ += size;
  if (buffered_ > 0) {
    const size_t n = std::min(size, sizeof(buffer_) - buffered_);
    std::memcpy(buffer_ + buffered_, p, n);
    buffered_ += n;
    p += n;
    size -= n;
    if (buffered_ < sizeof(buffer_)) return;
    HashBlock(buffer_);
    buffered_ = 0;
  }
  while (size >= 64) {
    HashBlock(p);
    p += 64;
    size -= 64;
  }
  if (size > 0) {
    std::memcpy(buffer_, p, size);
    buffered_ = size;
  }
}

// buffered_ is below 64, so the 0x80 always fits; past 56 bytes no room is left for the 64-bit bit
// length and an extra block is compressed: 55 buffered bytes finish in one block, 56 in two. All
// state but the digest is reset.
void THash_MD4::HashFinish() {
  const uint64_t bits = count_ * 8;
  buffer_[buffered_++] = 0x80;
  if (buffered_ > 56) {
    std::memset(buffer_ + buffered_, 0, 64 - buffered_);
    HashBlock(buffer_);
    buffered_ = 0;
  }
  std::memset(buffer_ + buffered_, 0, 56 - buffered_);
  platform::StoreLe32(buffer_ + 56, static_cast<uint32_t>(bits));
  platform::StoreLe32(buffer_ + 60, static_cast<uint32_t>(bits >> 32));
  HashBlock(buffer_);
  std::memset(buffer_, 0, sizeof(buffer_));
  buffered_ = 0;
  count_ = 0;
  NotifyFinished();
}

// Xors at most DigestSize() bytes; through the virtual call, RIPEMD-256 takes all 32.
void THash_MD4::XorChainingValues(const uint8_t* key, int32_t size) {
  const int32_t n = std::min(size, DigestSize());
  for (int32_t i = 0; i < n; ++i) digest_[i] ^= key[i];
}

std::string THash_MD4::HashTestVector() const {
  return std::string(
      "\xA4\x48\x01\x7A\xAF\x21\xD8\x52\x5F\xC1\x0A\xE8\x7A\xA6"
      "\x72\x9D",
      16);
}

std::shared_ptr<THash> THash_MD4::NewInstance(
    std::shared_ptr<TProtection> protection) const {
  return std::make_shared<THash_MD4>(std::move(protection));
}

// The object is chained to protection, so a TMAC keys the hash and any other protection codes the
// digest before formatting.
std::string THash_MD4::HashString(std::string_view text,
                                  std::shared_ptr<TProtection> protection,
                                  int32_t format) {
  THash_MD4 h(std::move(protection));
  h.HashStart();
  h.HashUpdate(text.data(), text.size());
  h.HashFinish();
  return BytesToFormat(h.DigestString(), format);
}

// Three 16-step rounds; each step moves d into a, c into d, b into c and the new value into b,
// reading words in order, then by kO2, then by kO3, and the results are added back modulo 2^32.
void THash_MD4::HashBlock(const uint8_t* block) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = platform::LoadLe32(block + 4 * i);
  uint32_t a = platform::LoadLe32(digest_), b = platform::LoadLe32(digest_ + 4),
           c = platform::LoadLe32(digest_ + 8),
           d = platform::LoadLe32(digest_ + 12);
  auto f = [](uint32_t x, uint32_t y, uint32_t z) {
    return (x & y) | (~x & z);
  };
  auto g = [](uint32_t x, uint32_t y, uint32_t z) {
    return (x & y) | (x & z) | (y & z);
  };
  auto h = [](uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; };
  static constexpr int kS1[4] = {3, 7, 11, 19};
  static constexpr int kS2[4] = {3, 5, 9, 13};
  static constexpr int kS3[4] = {3, 9, 11, 15};
  static constexpr int kO2[16] = {0, 4, 8,  12, 1, 5, 9,  13,
                                  2, 6, 10, 14, 3, 7, 11, 15};
  static constexpr int kO3[16] = {0, 8, 4, 12, 2, 10, 6, 14,
                                  1, 9, 5, 13, 3, 11, 7, 15};
  for (int i = 0; i < 16; ++i) {
    const uint32_t t = Rol(a + f(b, c, d) + x[i], kS1[i % 4]);
    a = d;
    d = c;
    c = b;
    b = t;
  }
  for (int i = 0; i < 16; ++i) {
    const uint32_t t =
        Rol(a + g(b, c, d) + x[kO2[i]] + 0x5A827999u, kS2[i % 4]);
    a = d;
    d = c;
    c = b;
    b = t;
  }
  for (int i = 0; i < 16; ++i) {
    const uint32_t t =
        Rol(a + h(b, c, d) + x[kO3[i]] + 0x6ED9EBA1u, kS3[i % 4]);
    a = d;
    d = c;
    c = b;
    b = t;
  }
  platform::StoreLe32(digest_, platform::LoadLe32(digest_) + a);
  platform::StoreLe32(digest_ + 4, platform::LoadLe32(digest_ + 4) + b);
  platform::StoreLe32(digest_ + 8, platform::LoadLe32(digest_ + 8) + c);
  platform::StoreLe32(digest_ + 12, platform::LoadLe32(digest_ + 12) + d);
}

// ---- THash_RipeMD256 -----------------------------------------------------

THash_RipeMD256::THash_RipeMD256(std::shared_ptr<TProtection> protection)
    : THash_MD4(std::move(protection)) {
  // Overwrites the MD4 values that the base constructor loaded.
  InitialValues();
}

void THash_RipeMD256::InitialValues() {
  for (int i = 0; i < 8; ++i)
    platform::StoreLe32(digest_ + 4 * i, kRmd256Init[i]);
}

std::string THash_RipeMD256::HashTestVector() const {
  return std::string(
      "\xAF\xBD\x6E\x22\x8B\x9D\x8C\xBB\xCE\xF5\xCA\x2D\x03\xE6\xDB\xA1"
      "\x0A\xC0\xBC\x7D\xCB\xE4\x68\x0E\x1E\x42\xD2\xE9\x75\x45\x9B\x65",
      32);
}

std::shared_ptr<THash> THash_RipeMD256::NewInstance(
    std::shared_ptr<TProtection> protection) const {
  return std::make_shared<THash_RipeMD256>(std::move(protection));
}

std::string THash_RipeMD256::HashString(std::string_view text,
                                        std::shared_ptr<TProtection> protection,
                                        int32_t format) {
  THash_RipeMD256 h(std::move(protection));
  h.HashStart();
  h.HashUpdate(text.data(), text.size());
  h.HashFinish();
  return BytesToFormat(h.DigestString(), format);
}

// Two 64-step lines run in lockstep, starting from the two halves of the chaining values.
void THash_RipeMD256::HashBlock(const uint8_t* block) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = platform::LoadLe32(block + 4 * i);
  uint32_t h[8];
  for (int i = 0; i < 8; ++i) h[i] = platform::LoadLe32(digest_ + 4 * i);
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
  uint32_t aa = h[4], bb = h[5], cc = h[6], dd = h[7];
  for (int j = 0; j < 64; ++j) {
    const int round = j / 16;
    uint32_t t = Rol(a + RmdF(round, b, c, d) + x[kRL[j]] + kKL[round], kSL[j]);
    a = d;
    d = c;
    c = b;
    b = t;
    t = Rol(aa + RmdF(3 - round, bb, cc, dd) + x[kRR[j]] + kKR[round], kSR[j]);
    aa = dd;
    dd = cc;
    cc = bb;
    bb = t;
    // After each 16-step round one register is exchanged between the lines: a first, then b, c and
    // d.
    if (j == 15) std::swap(a, aa);
    if (j == 31) std::swap(b, bb);
    if (j == 47) std::swap(c, cc);
    if (j == 63) std::swap(d, dd);
  }
  // Each line adds into its own half of the chaining values.
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += aa;
  h[5] += bb;
  h[6] += cc;
  h[7] += dd;
  for (int i = 0; i < 8; ++i) platform::StoreLe32(digest_ + 4 * i, h[i]);
}

// ---- TMAC ----------------------------------------------------------------

TMAC::TMAC(std::string password, std::shared_ptr<TProtection> protection)
    : TProtection(std::move(protection)), password_(std::move(password)) {}

TMAC::~TMAC() { WipeBytes(password_.data(), password_.size()); }

// An empty password leaves the hash unkeyed; otherwise a fresh object of the same class, chained
// to this TMAC's protection, hashes the password, so that protection codes the key before it is
// xored in.
void TMAC::HashStarted(THash& hash) {
  if (password_.empty()) return;
  std::shared_ptr<THash> keyer = hash.NewInstance(Protection());
  keyer->HashStart();
  keyer->HashUpdate(password_.data(), password_.size());
  keyer->HashFinish();
  hash.XorChainingValues(keyer->Digest(), keyer->DigestSize());
}

// Without a chained protection the keyed digest stays as it is.
void TMAC::HashFinished(THash& hash) {
  if (Protection()) {
    Protection()->ProcessBuffer(hash.MutableDigest(), hash.DigestSize(),
                                TPAction::kScramble);
  }
}

}  // namespace container
