/*
 * Tests TCipher and TCipher_Rijndael: block known answers and the self-test vector, the
 * not-initialised error, wipe and flag states, key derivation from text keys, round trips in the
 * coding modes, the MAC modes, and coding through ProcessBuffer with chains, calculate, wipe and
 * disallowed actions. Each test builds fresh ciphers, so its results depend only on its keys and
 * inputs. When OpenSSL is available, a second group compares single blocks and the standard modes
 * with OpenSSL's AES, and checks mode 0 against the oracle's reference composition.
 */
#include "container/cipher.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "container/cipher_test_oracle.h"
#include "container/protection.h"
#include "container/protection_messages.h"
#include "container/string_format.h"

namespace container {
namespace {
using testing_oracle::Ripemd;
#if BL_HAVE_OPENSSL
using testing_oracle::Mode0Ref;
using testing_oracle::OsslAes;
#endif

std::string Unhex(const std::string& hex) {
  return FormatToBytes(hex, kFormatHEX);
}
// The expected strings in these tests are written in lowercase hex, which is the format this
// helper is compared against.
std::string Hex(const std::string& b) { return BytesToFormat(b, kFormatHEXL); }

// The generators are seeded with fixed values, so the inputs are the same on every run; each draw
// keeps only its low 8 bits through the char cast.
std::string RandomBytes(std::mt19937& rng, size_t n) {
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

TEST(CipherTest, Fips197KnownAnswers) {
  struct Case {
    const char* key;
    const char* cipher;
    int rounds;
  };
  // The same counting key at 16, 24 and 32 bytes checks the round-count choice (10, 12, 14) as
  // well as the output.
  const Case cases[] = {
      {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a",
       10},
      {"000102030405060708090a0b0c0d0e0f1011121314151617",
       "dda97ca4864cdfe06eaf70a0ec0d7191", 12},
      {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
       "8ea2b7ca516745bfeafc49904b496089", 14},
  };
  const std::string plain = Unhex("00112233445566778899aabbccddeeff");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const std::string key = Unhex(c.key);
    TCipher_Rijndael cipher;
    cipher.Init(key.data(), static_cast<int32_t>(key.size()), nullptr);
    EXPECT_EQ(cipher.Rounds(), c.rounds);
    std::string block = plain;
    // Calls the block functions directly; they do not check the initialised flag, but Init has set
    // it anyway.
    cipher.EncryptBlock(reinterpret_cast<uint8_t*>(block.data()));
    EXPECT_EQ(Hex(block), c.cipher);
    cipher.DecryptBlock(reinterpret_cast<uint8_t*>(block.data()));
    EXPECT_EQ(block, plain);
  }
  // The self-test vector must equal the 32-byte case's output, since the counting key and
  // plaintext are the same.
  TCipher_Rijndael c;
  const std::string key = Unhex(cases[2].key);
  c.Init(key.data(), 32, nullptr);
  std::string block = plain;
  c.EncryptBlock(reinterpret_cast<uint8_t*>(block.data()));
  EXPECT_EQ(block, c.CipherTestVector());
}

TEST(CipherTest, UseBeforeInitialisationRaisesCode3) {
  TCipher_Rijndael c;
  EXPECT_FALSE(c.Initialized());
  char buf[16] = {};
  const std::string msg =
      "TCipher_Rijndael is not initialized call Init() or InitKey() before.";
  // One fresh, never-keyed cipher serves all three operations, since a throw changes no state;
  // FAIL is reached only if an operation returns normally.
  for (int op = 0; op < 3; ++op) {
    SCOPED_TRACE(op);
    try {
      if (op == 0) c.EncryptBuffer(buf, buf, 16);
      if (op == 1) c.DecryptBuffer(buf, buf, 16);
      // ProcessBuffer reaches the same error through ProcessStart's initialisation check.
      if (op == 2) c.ProcessBuffer(buf, 16, TPAction::kEncode);
      FAIL() << "no exception";
    } catch (const ECipherException& e) {
      EXPECT_EQ(e.Code(), 3);
      EXPECT_EQ(e.Message(), msg);
    }
  }
}

TEST(CipherTest, WipeAndStateFlags) {
  // A text key goes through InitKey, which sets both flags.
  TCipher_Rijndael c("key");
  EXPECT_TRUE(c.Initialized());
  EXPECT_TRUE(c.KeySet());
  c.Wipe();
  EXPECT_FALSE(c.Initialized());
  EXPECT_FALSE(c.KeySet());
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(c.InitVector()[i], 0xFF);
    EXPECT_EQ(c.Feedback()[i], 0xFF);
  }
  // Only the first byte is 1; the other 31 are zero.
  const uint8_t raw[32] = {1};
  c.Init(raw, 32, nullptr);
  EXPECT_TRUE(c.Initialized());
  // Raw Init sets only the initialised flag.
  EXPECT_FALSE(c.KeySet());
  // A given vector is used as it is; the derived one is E(FF x 16).
  uint8_t derived[16];
  std::memset(derived, 0xFF, 16);
  c.EncryptBlock(derived);
  EXPECT_EQ(std::memcmp(c.InitVector(), derived, 16), 0);
  const uint8_t vector[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
  c.Init(raw, 32, vector);
  EXPECT_EQ(std::memcmp(c.InitVector(), vector, 16), 0);
  EXPECT_EQ(std::memcmp(c.Feedback(), vector, 16), 0);
  // After Init clamps the size to 0, Rijndael chooses 10 rounds.
  c.Init(raw, -3, nullptr);  // a negative size counts as 0: AES-128, zero key
  EXPECT_EQ(c.Rounds(), 10);
}

TEST(CipherTest, KeyStringIsHashedWholeIncludingZeroBytes) {
  const std::string k32(32, 'k');
  // Differs from k32 only by a trailing zero byte, which must still reach the hash.
  const std::string k33 = k32 + std::string(1, '\0');
  std::string a(16, 'x'), b(16, 'x');
  TCipher_Rijndael(k32).EncryptBuffer(a.data(), a.data(), 16);
  TCipher_Rijndael(k33).EncryptBuffer(b.data(), b.data(), 16);
  EXPECT_NE(a, b);
  // And equals keying with the RIPEMD-256 of all 33 bytes.
  const std::string digest = Ripemd(k33);
  TCipher_Rijndael raw;
  raw.Init(digest.data(), 32, nullptr);
  std::string c(16, 'x');
  raw.EncryptBuffer(c.data(), c.data(), 16);
  // Equality shows that InitKey's digest encryption and ResetFeedback leave the cipher in the same
  // state as a raw Init with the digest.
  EXPECT_EQ(b, c);
}

TEST(CipherTest, LongKeyIsCutToKeySize) {
  std::string k40(40, '\0');
  for (int i = 0; i < 40; ++i)
    k40[static_cast<size_t>(i)] = static_cast<char>(i);
  TCipher_Rijndael a, b;
  a.Init(k40.data(), 40, nullptr);
  // Init cuts the 40-byte key to the 32-byte key size, so both ciphers must agree over 48 bytes,
  // three whole blocks.
  b.Init(k40.data(), 32, nullptr);
  std::string x(48, 'q'), y(48, 'q');
  a.EncryptBuffer(x.data(), x.data(), 48);
  b.EncryptBuffer(y.data(), y.data(), 48);
  EXPECT_EQ(x, y);
}

TEST(CipherTest, RegistryHoldsRijndael) {
  bool found = false;
  for (const auto& r : RegisteredCiphers()) {
    if (r.name == "Rijndael=") {
      found = true;
      // Calls the registered factory with a non-empty key and checks the class it builds.
      EXPECT_EQ(r.create("k")->ClassName(), "TCipher_Rijndael");
    }
  }
  EXPECT_TRUE(found);
}

TEST(CipherTest, Mode0RoundTripsEverySizeWithFreshCiphers) {
  std::mt19937 rng(7);
  // Sizes cover empty input, tails from 1 to 15 bytes before and after whole blocks, and
  // page-sized buffers.
  for (int32_t size : {0, 1, 15, 16, 17, 20, 31, 32, 33, 100, 4064, 4096}) {
    SCOPED_TRACE(size);
    const std::string plain = RandomBytes(rng, static_cast<size_t>(size));
    std::string data = plain;
    // A fresh cipher for each direction, so both start from the same derived vector.
    TCipher_Rijndael("page key").EncryptBuffer(data.data(), data.data(), size);
    // Empty data cannot differ from itself, so this check is skipped for size 0.
    if (size > 0) {
      EXPECT_NE(data, plain);
    }
    EXPECT_EQ(data.size(), plain.size());
    TCipher_Rijndael("page key").DecryptBuffer(data.data(), data.data(), size);
    EXPECT_EQ(data, plain);
  }
}

TEST(CipherTest, OtherModesRoundTrip) {
  std::mt19937 rng(9);
  for (auto mode :
       {TCipherMode::kXorFeedback, TCipherMode::kCbc, TCipherMode::kCfb8,
        TCipherMode::kOfb8, TCipherMode::kEcb}) {
    // 1 byte is tail only; 20 and 47 end in tails; 16 and 64 are whole blocks, which exercise ECB
    // without its tail.
    for (int32_t size : {1, 16, 20, 47, 64}) {
      SCOPED_TRACE(static_cast<int>(mode) * 1000 + size);
      const std::string plain = RandomBytes(rng, static_cast<size_t>(size));
      std::string data = plain, out(plain.size(), '\0');
      TCipher_Rijndael enc("m");
      enc.SetMode(mode);
      // Encrypting into a separate buffer and then decrypting in place covers both aliasing cases.
      enc.EncryptBuffer(data.data(), out.data(), size);  // separate buffers
      EXPECT_NE(out, plain);
      TCipher_Rijndael dec("m");
      dec.SetMode(mode);
      dec.DecryptBuffer(out.data(), out.data(), size);  // in place
      EXPECT_EQ(out, plain);
    }
  }
}

TEST(CipherTest, MacModesLeaveDataAndFoldEveryByte) {
  for (auto mode : {TCipherMode::kXorFeedbackMac, TCipherMode::kCbcMac,
                    TCipherMode::kCfb8Mac}) {
    SCOPED_TRACE(static_cast<int>(mode));
    // 29 bytes are one whole block plus a 13-byte tail, so modes 5 and 6 must use FoldTail.
    std::string data = "authenticate these twenty-one";  // 29 bytes: a tail
    const std::string plain = data;
    TCipher_Rijndael a("mac");
    a.SetMode(mode);
    a.EncryptBuffer(data.data(), data.data(), 29);
    EXPECT_EQ(data, plain);
    const std::string mac_a(reinterpret_cast<const char*>(a.Feedback()), 16);
    std::string changed = plain;
    // Flips the last byte, which lies in the tail, so the MAC must change if the tail is folded
    // in.
    changed[28] ^= 1;  // a byte of the tail
    TCipher_Rijndael b("mac");
    b.SetMode(mode);
    // In the MAC modes, decryption runs Encode, so b computes the value over the changed data.
    b.DecryptBuffer(changed.data(), changed.data(), 29);  // runs the MAC too
    EXPECT_NE(mac_a,
              std::string(reinterpret_cast<const char*>(b.Feedback()), 16));
  }
}

TEST(CipherTest, FrameworkRunsResetFeedbackAndChain) {
  std::string data = "framework run of some thirty-three";
  const std::string plain = data;
  const auto n = static_cast<int32_t>(data.size());
  TCipher_Rijndael c("k");
  // ProcessBuffer returns the byte count, and its start step resets the feedback, so the result
  // matches a fresh cipher's EncryptBuffer.
  EXPECT_EQ(c.ProcessBuffer(data.data(), n, TPAction::kEncode), n);
  std::string direct = plain;
  TCipher_Rijndael("k").EncryptBuffer(direct.data(), direct.data(), n);
  EXPECT_EQ(data, direct);
  // The same object can decode because ProcessStart resets the feedback to the starting vector
  // again.
  c.ProcessBuffer(data.data(), n, TPAction::kDecode);
  EXPECT_EQ(data, plain);

  // A chain: the chained cipher codes first on encode, last on decode.
  auto inner = std::make_shared<TCipher_Rijndael>("inner");
  TCipher_Rijndael outer("outer", inner);
  outer.ProcessBuffer(data.data(), n, TPAction::kEncode);
  std::string manual = plain;
  // The manual order, inner first and then outer, matches the chained run.
  TCipher_Rijndael("inner").EncryptBuffer(manual.data(), manual.data(), n);
  TCipher_Rijndael("outer").EncryptBuffer(manual.data(), manual.data(), n);
  EXPECT_EQ(data, manual);
  outer.ProcessBuffer(data.data(), n, TPAction::kDecode);
  EXPECT_EQ(data, plain);

  // Calculate reads only.
  outer.ProcessBuffer(data.data(), n, TPAction::kCalculate);
  EXPECT_EQ(data, plain);
}

// A coding environment that returns fixed time, counter and random values, so the clock-seeded
// scramble of the wipe action is repeatable.
class PinnedClock : public CodingEnvironment {
 public:
  int64_t NowMicros() override { return 123456789; }
  uint64_t PerformanceCounter() override { return 99; }
  void RandomBytes(void* out, size_t n) override { std::memset(out, 1, n); }
};

TEST(CipherTest, WipeActionStartsFromAClockScrambledFeedback) {
  PinnedClock clock;
  ScopedCodingEnvironment scope(&clock);
  const std::string plain(40, 'w');
  // Three equal inputs: two coded with the wipe action and one with plain encode, for comparison.
  std::string a = plain, b = plain, e = plain;
  TCipher_Rijndael("k").ProcessBuffer(a.data(), 40, TPAction::kWipe);
  TCipher_Rijndael("k").ProcessBuffer(b.data(), 40, TPAction::kWipe);
  TCipher_Rijndael("k").ProcessBuffer(e.data(), 40, TPAction::kEncode);
  EXPECT_EQ(a, b);  // pinned clock: pinned output
  EXPECT_NE(a, e);
  // A normal decode starts from the starting vector, not from the scrambled feedback, so it cannot
  // recover the wiped data.
  TCipher_Rijndael("k").ProcessBuffer(a.data(), 40, TPAction::kDecode);
  EXPECT_NE(a, plain);  // not undone by decoding
  // 480 bytes hold two 60-word key schedules, one for encryption and one for decryption.
  EXPECT_EQ(TCipher_Rijndael("k").CipherSizes().work, 480);
}

TEST(CipherTest, DisallowedActionIsNotCoded) {
  std::string data = "unchanged";
  TCipher_Rijndael c("k");
  // With encode removed from the allowed actions, ProcessChunk passes the chunk on but does not
  // encrypt it.
  c.SetActions(TPActions::All().Exclude(TPAction::kEncode));
  c.ProcessBuffer(data.data(), 9, TPAction::kEncode);
  EXPECT_EQ(data, "unchanged");
}

#if BL_HAVE_OPENSSL
// ---- Comparisons with OpenSSL's AES -----------------------------------

TEST(CipherOracleTest, RandomBlocksMatchOpenSsl) {
  std::mt19937 rng(1);
  for (int32_t key_size : {16, 24, 32}) {
    for (int i = 0; i < 50; ++i) {
      const std::string key = RandomBytes(rng, static_cast<size_t>(key_size));
      const std::string block = RandomBytes(rng, 16);
      TCipher_Rijndael c;
      c.Init(key.data(), key_size, nullptr);
      std::string mine = block;
      c.EncryptBlock(reinterpret_cast<uint8_t*>(mine.data()));
      // Each of the three key sizes is checked on 50 random keys and blocks in both directions;
      // ASSERT stops at the first mismatch.
      ASSERT_EQ(mine, OsslAes(key, false).Block(block));
      c.DecryptBlock(reinterpret_cast<uint8_t*>(mine.data()));
      ASSERT_EQ(mine, block);
    }
  }
}

TEST(CipherOracleTest, Mode0MatchesCompositionOfOutsideAes) {
  std::mt19937 rng(3);
  // Sizes include every tail length from 1 to 15, both alone and after two whole blocks, as well
  // as whole-block sizes.
  std::vector<size_t> sizes = {16, 32, 20, 4064};
  for (size_t t = 1; t <= 15; ++t) sizes.push_back(t);
  for (size_t t = 1; t <= 15; ++t) sizes.push_back(32 + t);
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    // A 33-byte random text key also exercises hashing of a key longer than the digest.
    const std::string key_string = RandomBytes(rng, 33);
    const std::string plain = RandomBytes(rng, size);
    Mode0Ref ref(key_string);
    const std::string expect = ref.Encrypt(plain);
    std::string mine = plain;
    TCipher_Rijndael c(key_string);
    // The derived starting vector must match the reference's before the data is compared.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(c.InitVector()), 16),
              ref.iv);
    c.EncryptBuffer(mine.data(), mine.data(), static_cast<int32_t>(size));
    ASSERT_EQ(mine, expect);
    Mode0Ref ref_dec(key_string);
    EXPECT_EQ(ref_dec.Decrypt(expect), plain);
    TCipher_Rijndael d(key_string);
    d.DecryptBuffer(mine.data(), mine.data(), static_cast<int32_t>(size));
    EXPECT_EQ(mine, plain);
    std::string separate(size, '\0');  // into another buffer
    // Decrypting into a separate buffer covers the path where out does not alias in.
    TCipher_Rijndael(key_string)
        .DecryptBuffer(expect.data(), separate.data(),
                       static_cast<int32_t>(size));
    EXPECT_EQ(separate, plain);
  }
}

TEST(CipherOracleTest, Mode0CallsContinueTheChainUntilReset) {
  const std::string key_string = "continuing";
  std::mt19937 rng(5);
  const std::string a = RandomBytes(rng, 40), b = RandomBytes(rng, 24);
  Mode0Ref ref(key_string);
  const std::string ea = ref.Encrypt(a);
  // The reference's second call continues from its feedback, just as the cipher's second
  // EncryptBuffer continues from feedback_.
  const std::string eb = ref.Encrypt(b);  // continues from ref.f
  TCipher_Rijndael c(key_string);
  std::string x = a, y = b;
  c.EncryptBuffer(x.data(), x.data(), 40);
  c.EncryptBuffer(y.data(), y.data(), 24);
  EXPECT_EQ(x, ea);
  EXPECT_EQ(y, eb);
  // After the reset, the next call must code as a fresh cipher does.
  c.ResetFeedback();
  std::string z = b;
  c.EncryptBuffer(z.data(), z.data(), 24);
  EXPECT_EQ(z, Mode0Ref(key_string).Encrypt(b));
}

// Runs one EVP pass with padding off, so whole-block input gives output of the same length; the
// extra 32 bytes are headroom for EVP's final step.
std::string OsslRun(const EVP_CIPHER* type, const std::string& key,
                    const std::string& iv, const std::string& in, int enc) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_CipherInit_ex(ctx, type, nullptr,
                    reinterpret_cast<const uint8_t*>(key.data()),
                    reinterpret_cast<const uint8_t*>(iv.data()), enc);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  std::string out(in.size() + 32, '\0');
  int len = 0, fin = 0;
  EVP_CipherUpdate(ctx, reinterpret_cast<uint8_t*>(out.data()), &len,
                   reinterpret_cast<const uint8_t*>(in.data()),
                   static_cast<int>(in.size()));
  EVP_CipherFinal_ex(ctx, reinterpret_cast<uint8_t*>(out.data()) + len, &fin);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<size_t>(len + fin));
  return out;
}

TEST(CipherOracleTest, OtherModesMatchOpenSslOrAComposition) {
  std::mt19937 rng(11);
  const std::string key_string = "modes";
  // RIPEMD-256 of the text key is exactly the key InitKey derives, since the digest and the key
  // size are both 32 bytes.
  const std::string key = Ripemd(key_string);
  // 64 bytes are four whole blocks, so no tail rule is involved and CBC and ECB match the standard
  // modes.
  const std::string plain = RandomBytes(rng, 64);
  auto run = [&](TCipherMode mode, bool decrypt, std::string data) {
    TCipher_Rijndael c(key_string);
    c.SetMode(mode);
    if (decrypt) {
      c.DecryptBuffer(data.data(), data.data(),
                      static_cast<int32_t>(data.size()));
    } else {
      c.EncryptBuffer(data.data(), data.data(),
                      static_cast<int32_t>(data.size()));
    }
    return std::make_pair(
        data, std::string(reinterpret_cast<const char*>(c.Feedback()), 16));
  };
  // The starting vector derived by a fresh cipher is given to OpenSSL as its IV.
  const std::string iv(
      reinterpret_cast<const char*>(TCipher_Rijndael(key_string).InitVector()),
      16);
  const std::string cbc = OsslRun(EVP_aes_256_cbc(), key, iv, plain, 1);
  EXPECT_EQ(run(TCipherMode::kCbc, false, plain).first, cbc);
  EXPECT_EQ(run(TCipherMode::kCbc, true, cbc).first, plain);
  const std::string cfb8 = OsslRun(EVP_aes_256_cfb8(), key, iv, plain, 1);
  EXPECT_EQ(run(TCipherMode::kCfb8, false, plain).first, cfb8);
  EXPECT_EQ(run(TCipherMode::kCfb8, true, cfb8).first, plain);
  const std::string ecb = OsslRun(EVP_aes_256_ecb(), key, iv, plain, 1);
  EXPECT_EQ(run(TCipherMode::kEcb, false, plain).first, ecb);
  EXPECT_EQ(run(TCipherMode::kEcb, true, ecb).first, plain);
  // OFB8 composed from the block cipher: K = E(F), C = P ^ K[0], F <<= K[0].
  {
    OsslAes aes(key, false);
    std::string f = iv, expect;
    for (char p : plain) {
      const std::string k = aes.Block(f);
      expect.push_back(static_cast<char>(p ^ k[0]));
      // The key-stream byte, not the ciphertext byte, is shifted into the register.
      f = f.substr(1) + k[0];
    }
    EXPECT_EQ(run(TCipherMode::kOfb8, false, plain).first, expect);
    EXPECT_EQ(run(TCipherMode::kOfb8, true, expect).first, plain);
  }
  // CBC-MAC: the last CBC block; CFB8-MAC: the last 16 CFB8 output bytes.
  EXPECT_EQ(run(TCipherMode::kCbcMac, false, plain).second, cbc.substr(48));
  EXPECT_EQ(run(TCipherMode::kCfb8Mac, false, plain).second, cfb8.substr(48));
  // Mode-0 MAC: the feedback mode 0 encryption leaves.
  EXPECT_EQ(run(TCipherMode::kXorFeedbackMac, false, plain).second,
            run(TCipherMode::kXorFeedback, false, plain).second);
}
#endif  // BL_HAVE_OPENSSL

}  // namespace
}  // namespace container
