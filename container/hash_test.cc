/*
 * Checks both hashes against published digests, against a RIPEMD-256 table from an independent
 * implementation and, when nettle is available, against nettle's MD4 for many lengths and a 513 MB
 * input. Further tests show that piecewise updates match a single update. They also rebuild the
 * coding actions, the order of chained protection and TMAC keying by hand from HashStart,
 * HashUpdate, HashFinish and XorChainingValues, and compare the results byte for byte. Inputs come
 * from PatternBytes, and digests come from DigestOf on an object with no protection.
 */
#include "container/hash.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "container/cipher.h"
#include "container/string_format.h"

#if BL_HAVE_NETTLE
#include <nettle/md4.h>
#endif

namespace container {
namespace {

// Each byte depends on both index and length, so inputs of different lengths differ from the start
// rather than sharing a prefix; e.g. n = 1 gives the single byte 10.
std::string PatternBytes(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) {
    s[i] = static_cast<char>((i * 31 + n * 7 + 3) & 0xFF);
  }
  return s;
}

// Lower-case hex, as the published vectors are written.
std::string Hex(const std::string& bytes) {
  return BytesToFormat(bytes, kFormatHEXL);
}

// A fresh object without protection, so the result is the plain, unkeyed hash.
template <typename H>
std::string DigestOf(const std::string& data) {
  H h;
  h.HashStart();
  h.HashUpdate(data.data(), data.size());
  h.HashFinish();
  return h.DigestString();
}

struct Published {
  std::string text;
  const char* md4;
  const char* ripemd256;
};

TEST(HashTest, PublishedVectors) {
  const std::vector<Published> cases = {
      {"", "31d6cfe0d16ae931b73c59d7e0c089c0",
       "02ba4c4e5f8ecd1877fc52d64d30e37a2d9774fb1e5d026380ae0168e3c5522d"},
      {"a", "bde52cb31de33e46245e05fbdbd6fb24",
       "f9333e45d857f5d90a91bab70a1eba0cfb1be4b0783c9acfcd883a9134692925"},
      {"abc", "a448017aaf21d8525fc10ae87aa6729d",
       "afbd6e228b9d8cbbcef5ca2d03e6dba10ac0bc7dcbe4680e1e42d2e975459b65"},
      {"message digest", "d9130a8164549fe818874806e1c7014b",
       "87e971759a1ce47a514d5c914c392c9018c7c46bc14465554afcdf54a5070c0e"},
      {"abcdefghijklmnopqrstuvwxyz", "d79e1c308aa5bbcdeea8ed63df412da9",
       "649d3034751ea216776bf9a18acc81bc7896118a5197968782dd1fd97d8d5133"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "043f8582f241db351ce627e153e7f0e4",
       "5740a408ac16b720b84424ae931cbb1fe363d1d0bf4017f1a89f7ea6de77a0b8"},
      {std::string(80, ' ').replace(0, 80,
                                    [] {
                                      // Eight copies of the ten digits replace the 80 spaces,
                                      // giving an 80-byte input that spans two blocks.
                                      std::string s;
                                      for (int i = 0; i < 8; ++i)
                                        s += "1234567890";
                                      return s;
                                    }()),
       "e33b4ddc9c38f2199c3e7b164fcc0536",
       "06fdcc7a409548aaf91368c06a6275b553e3f099bf0ea4edfd6778df89a890dd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Hex(DigestOf<THash_MD4>(c.text)), c.md4);
    EXPECT_EQ(Hex(DigestOf<THash_RipeMD256>(c.text)), c.ripemd256);
  }
  // Checked for RIPEMD-256 only: a million bytes pass through many full blocks before the padding.
  EXPECT_EQ(Hex(DigestOf<THash_RipeMD256>(std::string(1000000, 'a'))),
            "ac953744e10e31514c150d4d8d7b677342e33399788296e43ae4850ce4f97978");
}

// The stored self-test values must equal what the classes compute for "abc".
TEST(HashTest, SelfTestVectorsAreDigestsOfAbc) {
  EXPECT_EQ(THash_MD4().HashTestVector(), DigestOf<THash_MD4>("abc"));
  EXPECT_EQ(THash_RipeMD256().HashTestVector(),
            DigestOf<THash_RipeMD256>("abc"));
  EXPECT_EQ(THash_MD4().DigestSize(), 16);
  EXPECT_EQ(THash_RipeMD256().DigestSize(), 32);
}

// Vectors from an independent Python RIPEMD-256
// (tools/generators/ripemd256_vectors.py).
struct Vector {
  size_t length;
  const char* hex;
};
const Vector kRipemdVectors[] = {
#include "container/hash_test_vectors.inc"
};

// Every length listed in the included table is hashed from PatternBytes and compared in hex.
TEST(HashTest, RipeMD256MatchesIndependentImplementationForEveryLength) {
  for (const Vector& v : kRipemdVectors) {
    SCOPED_TRACE(v.length);
    EXPECT_EQ(Hex(DigestOf<THash_RipeMD256>(PatternBytes(v.length))), v.hex);
  }
}

// 1000 bytes are 15 blocks plus 40, so every piece size ends with a partial buffer; sizes 1 and 3
// fill the buffer over many calls, 64 hands whole blocks straight on, and 63, 65 and 200 straddle
// block edges.
TEST(HashTest, UpdatesInPiecesEqualOneUpdate) {
  const std::string data = PatternBytes(1000);
  for (size_t piece : {1u, 3u, 63u, 64u, 65u, 200u}) {
    SCOPED_TRACE(piece);
    THash_RipeMD256 r;
    THash_MD4 m;
    r.HashStart();
    m.HashStart();
    for (size_t i = 0; i < data.size(); i += piece) {
      const size_t n = std::min(piece, data.size() - i);
      r.HashUpdate(data.data() + i, n);
      m.HashUpdate(data.data() + i, n);
    }
    r.HashFinish();
    m.HashFinish();
    EXPECT_EQ(r.DigestString(), DigestOf<THash_RipeMD256>(data));
    EXPECT_EQ(m.DigestString(), DigestOf<THash_MD4>(data));
  }
}

#if BL_HAVE_NETTLE
std::string NettleMd4(const std::string& data) {
  md4_ctx ctx;
  md4_init(&ctx);
  md4_update(&ctx, data.size(), reinterpret_cast<const uint8_t*>(data.data()));
  std::string out(MD4_DIGEST_SIZE, '\0');
  md4_digest(&ctx, MD4_DIGEST_SIZE, reinterpret_cast<uint8_t*>(out.data()));
  return out;
}

// Lengths 0 to 200 cross every padding case, including 55 and 56 bytes in the last block, and the
// larger lengths sit around 4096 and beyond.
TEST(HashTest, Md4MatchesNettleForEveryLength) {
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 200; ++n) lengths.push_back(n);
  for (size_t n : {1000u, 4095u, 4096u, 4097u, 65553u, 1000003u}) {
    lengths.push_back(n);
  }
  for (size_t n : lengths) {
    SCOPED_TRACE(n);
    const std::string data = PatternBytes(n);
    EXPECT_EQ(DigestOf<THash_MD4>(data), NettleMd4(data));
  }
}

// The length is counted in 64 bits: past 512 MB a 32-bit byte counter would
// put a wrong bit length into the padding.
TEST(HashTest, Md4CountsLengthIn64BitsPast512MB) {
  // 513 chunks of 1 MiB: the bit count exceeds 2^32 (2^32 bits are 512 MiB), so the high length
  // word is 1 and only a 64-bit counter gets it right.
  const size_t kChunk = 1 << 20;
  const size_t kChunks = 513;  // 513 MB: 8 x length no longer fits 32 bits
  std::string chunk = PatternBytes(kChunk);
  THash_MD4 mine;
  mine.HashStart();
  md4_ctx ctx;
  md4_init(&ctx);
  for (size_t i = 0; i < kChunks; ++i) {
    // Varying the first byte keeps the chunks distinct.
    chunk[0] = static_cast<char>(i);
    mine.HashUpdate(chunk.data(), chunk.size());
    md4_update(&ctx, chunk.size(),
               reinterpret_cast<const uint8_t*>(chunk.data()));
  }
  mine.HashUpdate("xyz", 3);
  md4_update(&ctx, 3, reinterpret_cast<const uint8_t*>("xyz"));
  mine.HashFinish();
  std::string theirs(16, '\0');
  md4_digest(&ctx, 16, reinterpret_cast<uint8_t*>(theirs.data()));
  EXPECT_EQ(mine.DigestString(), theirs);
}
#endif

// HEXL gives lower case and HEX upper case; MIME64 is only compared with BytesToFormat itself.
TEST(HashTest, HashStringUsesTheFormat) {
  EXPECT_EQ(THash_RipeMD256::HashString("abc", nullptr, kFormatHEXL),
            "afbd6e228b9d8cbbcef5ca2d03e6dba10ac0bc7dcbe4680e1e42d2e975459b65");
  EXPECT_EQ(THash_MD4::HashString("abc", nullptr, kFormatHEX),
            "A448017AAF21D8525FC10AE87AA6729D");
  EXPECT_EQ(THash_MD4::HashString("abc", nullptr, kFormatMIME64),
            BytesToFormat(DigestOf<THash_MD4>("abc"), kFormatMIME64));
}

// Calculate leaves the buffer untouched, and after ProcessBuffer the digest holds the plain hash
// of the data.
TEST(HashTest, CalculateActionHashesTheData) {
  std::string data = PatternBytes(5000);
  const std::string copy = data;
  THash_RipeMD256 h;
  h.ProcessBuffer(data.data(), static_cast<int32_t>(data.size()),
                  TPAction::kCalculate);
  EXPECT_EQ(data, copy);
  EXPECT_EQ(h.DigestString(), DigestOf<THash_RipeMD256>(copy));
}

TEST(HashTest, EncodeAndDecodeXorWithHashKeyStream) {
  // The unary plus turns both lambdas into function pointers so they form one list.
  for (auto make : {+[]() -> std::shared_ptr<THash> {
                      return std::make_shared<THash_MD4>();
                    },
                    +[]() -> std::shared_ptr<THash> {
                      return std::make_shared<THash_RipeMD256>();
                    }}) {
    std::string data = PatternBytes(77);
    const std::string plain = data;
    auto h = make();
    h->ProcessBuffer(data.data(), 77, TPAction::kEncode);
    EXPECT_NE(data, plain);
    // Independent key stream: hash the initial digest over and over.
    auto ref = make();
    // Each step hashes the current digest as a message and xors the result over up to ds bytes: 77
    // bytes take 16, 16, 16, 16, 13 for MD4 and 32, 32, 13 for RIPEMD-256.
    ref->HashStart();
    std::string expect = plain;
    const int32_t ds = ref->DigestSize();
    for (int32_t i = 0; i < 77; i += ds) {
      const std::string cur = ref->DigestString();
      ref->HashUpdate(cur.data(), cur.size());
      ref->HashFinish();
      for (int32_t j = 0; j < ds && i + j < 77; ++j) {
        expect[static_cast<size_t>(i + j)] ^=
            static_cast<char>(ref->Digest()[j]);
      }
    }
    EXPECT_EQ(data, expect);
    // A fresh object starts the same key stream, so decoding xors it back off.
    auto back = make();
    back->ProcessBuffer(data.data(), 77, TPAction::kDecode);
    EXPECT_EQ(data, plain);
  }
}

TEST(HashTest, ChainedProtectionCodesFirstAndDecodesLast) {
  std::string data = PatternBytes(50);
  const std::string plain = data;
  THash_RipeMD256 enc(std::make_shared<TCipher_Rijndael>("inner"));
  enc.ProcessBuffer(data.data(), 50, TPAction::kEncode);
  // Encode: the cipher first, then the hash key stream, whose every
  // finished digest the chained cipher codes (digest coding).
  std::string manual = plain;
  TCipher_Rijndael("inner").ProcessBuffer(manual.data(), 50, TPAction::kEncode);
  THash_RipeMD256 ref;
  ref.HashStart();
  for (int32_t i = 0; i < 50; i += 32) {
    const std::string cur = ref.DigestString();
    ref.HashUpdate(cur.data(), cur.size());
    ref.HashFinish();
    // The chained cipher codes each finished key digest before it is xored, and the coded digest
    // stays the chaining value for the next step.
    TCipher_Rijndael("inner").EncryptBuffer(ref.MutableDigest(),
                                            ref.MutableDigest(), 32);
    for (int32_t j = 0; j < 32 && i + j < 50; ++j) {
      manual[static_cast<size_t>(i + j)] ^= static_cast<char>(ref.Digest()[j]);
    }
  }
  EXPECT_EQ(data, manual);
  // Decode runs the hash key stream first and the cipher last, undoing both layers.
  THash_RipeMD256 dec(std::make_shared<TCipher_Rijndael>("inner"));
  dec.ProcessBuffer(data.data(), 50, TPAction::kDecode);
  EXPECT_EQ(data, plain);
}

TEST(HashTest, DigestCodingReplacesPiecesByTheirHash) {
  std::string data = PatternBytes(40);
  const std::string plain = data;
  THash_RipeMD256 h;
  // 40 bytes with a 32-byte digest give one full piece and an 8-byte tail.
  h.ProcessBuffer(data.data(), 40, TPAction::kScramble);
  // First piece: the hash of the first 32 bytes from the initial values.
  EXPECT_EQ(data.substr(0, 32), DigestOf<THash_RipeMD256>(plain.substr(0, 32)));
  // The tail becomes 8 bytes of a digest chained from the first piece, so it differs from the
  // input.
  EXPECT_NE(data.substr(32), plain.substr(32));
}

TEST(HashTest, WipeHashesPiecesFromAClockScrambledDigest) {
  // With the environment fixed, two wipes of the same data give the same bytes, and those differ
  // from plain digest coding, whose start digest is not scrambled.
  class Clock : public CodingEnvironment {
   public:
    int64_t NowMicros() override { return 5'000'000; }
    uint64_t PerformanceCounter() override { return 1; }
    void RandomBytes(void* out, size_t n) override { std::memset(out, 0, n); }
  } clock;
  ScopedCodingEnvironment scope(&clock);
  std::string a = PatternBytes(40), b = a, s = a;
  THash_RipeMD256().ProcessBuffer(a.data(), 40, TPAction::kWipe);
  THash_RipeMD256().ProcessBuffer(b.data(), 40, TPAction::kWipe);
  THash_RipeMD256().ProcessBuffer(s.data(), 40, TPAction::kScramble);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, s);
}

TEST(HashTest, MacKeysTheChainingValues) {
  const std::string msg = PatternBytes(100);
  auto mac = std::make_shared<TMAC>("secret");
  THash_RipeMD256 keyed(mac);
  keyed.HashStart();
  keyed.HashUpdate(msg.data(), msg.size());
  keyed.HashFinish();

  // Independent composition: initial values xor RIPEMD-256("secret").
  THash_RipeMD256 ref;
  ref.HashStart();
  const std::string k = DigestOf<THash_RipeMD256>("secret");
  ref.XorChainingValues(reinterpret_cast<const uint8_t*>(k.data()), 32);
  ref.HashUpdate(msg.data(), msg.size());
  ref.HashFinish();
  EXPECT_EQ(keyed.DigestString(), ref.DigestString());
  // Keying must change the result away from the unkeyed hash.
  EXPECT_NE(keyed.DigestString(), DigestOf<THash_RipeMD256>(msg));

  // An empty password leaves the hash as it is.
  THash_RipeMD256 unkeyed(std::make_shared<TMAC>(""));
  unkeyed.HashStart();
  unkeyed.HashUpdate(msg.data(), msg.size());
  unkeyed.HashFinish();
  EXPECT_EQ(unkeyed.DigestString(), DigestOf<THash_RipeMD256>(msg));
}

TEST(HashTest, MacWithChainedCipherCodesTheDigest) {
  const std::string msg = "payload";
  auto cipher = std::make_shared<TCipher_Rijndael>("k");
  THash_MD4 h(std::make_shared<TMAC>("pw", cipher));
  h.HashStart();
  h.HashUpdate(msg.data(), msg.size());
  h.HashFinish();

  // A TMAC without the cipher gives the digest that the chained one must differ from.
  THash_MD4 plain_mac(std::make_shared<TMAC>("pw"));
  plain_mac.HashStart();
  plain_mac.HashUpdate(msg.data(), msg.size());
  plain_mac.HashFinish();
  // The keyer is chained to the cipher too, so the key digest is coded
  // before it keys: rebuild that by hand.
  TCipher_Rijndael c1("k");
  std::string key = DigestOf<THash_MD4>("pw");
  // A fresh cipher with the same key scrambles the key digest in place, as the keyer's finish
  // does.
  c1.ProcessBuffer(key.data(), 16, TPAction::kScramble);
  THash_MD4 ref;
  ref.HashStart();
  ref.XorChainingValues(reinterpret_cast<const uint8_t*>(key.data()), 16);
  ref.HashUpdate(msg.data(), msg.size());
  ref.HashFinish();
  std::string expect = ref.DigestString();
  // A second fresh cipher codes the final digest, as TMAC's HashFinished does.
  TCipher_Rijndael c2("k");
  c2.ProcessBuffer(expect.data(), 16, TPAction::kScramble);
  EXPECT_EQ(h.DigestString(), expect);
  EXPECT_NE(h.DigestString(), plain_mac.DigestString());
}

TEST(HashTest, WipeBytesLeavesZeros) {
  uint8_t b[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // The last pass writes zeros, so every byte ends at 0.
  WipeBytes(b, sizeof(b));
  for (uint8_t v : b) EXPECT_EQ(v, 0);
}

}  // namespace
}  // namespace container
