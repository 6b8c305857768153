/*
 * Tests the password record on several fronts: the key round trip, the field layout, the length
 * limits, the hint fields and the randomness of keys. Where OpenSSL is available, it also checks
 * records against an outside mode-0 reference in both directions. PinnedEnvironment, installed
 * through ScopedCodingEnvironment, fixes the clock, the counter and the random bytes, so a
 * record's key is the same on every run. Tests that do not install it get a random key on each
 * run. Helpers read fields straight from the record by offset, and they decipher with a fresh
 * TCipher_Rijndael so that each field can be compared with its expected plain bytes.
 */
#include "container/password.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "container/checksum.h"
#include "container/cipher.h"
#include "container/cipher_test_oracle.h"
#include "container/protection.h"
#include "platform/base/errors.h"
#include "platform/base/little_endian.h"

namespace container {
namespace {

// A clock and OS random source pinned by the test.
class PinnedEnvironment : public CodingEnvironment {
 public:
  // Fixed clock and counter values, so the generator's clock reseed gives the same key on every
  // run.
  int64_t NowMicros() override { return 1'000'000'000'000'000; }
  uint64_t PerformanceCounter() override { return 42; }
  void RandomBytes(void* out, size_t n) override {
    auto* p = static_cast<uint8_t*>(out);
    // Byte i is i * 13 + 5 taken mod 256: 5, 18, 31 and so on, never random.
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(i * 13 + 5);
  }
};

// CRC-16/ARC, bit by bit (independent of the table-driven one).
uint16_t BitwiseCrc16(const uint8_t* p, size_t n) {
  // Reflected CRC-16 with polynomial 0xA001 and start value 0, one bit at a time, checked against
  // the table-driven BufferChecksum.
  uint16_t crc = 0;
  for (size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int k = 0; k < 8; ++k) {
      crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001)
                      : static_cast<uint16_t>(crc >> 1);
    }
  }
  return crc;
}

// Checks the half-open range [from, to) of the record.
bool IsZero(const TPasswordRecord& rec, size_t from, size_t to) {
  return std::all_of(rec.begin() + static_cast<ptrdiff_t>(from),
                     rec.begin() + static_cast<ptrdiff_t>(to),
                     [](uint8_t b) { return b == 0; });
}

std::string Field(const TPasswordRecord& rec, size_t off, size_t n) {
  return std::string(reinterpret_cast<const char*>(rec.data() + off), n);
}

// Deciphers a copy of bytes in place with a cipher keyed from key and returns the copy.
std::string DecipherWith(std::string_view key, std::string bytes) {
  TCipher_Rijndael c(key);
  c.DecryptBuffer(bytes.data(), bytes.data(),
                  static_cast<int32_t>(bytes.size()));
  return bytes;
}

TEST(PasswordTest, KeyCheckIsBlockChecksumKind1) {
  // Both implementations must give 0x9738 for the three bytes "abc".
  EXPECT_EQ(BufferChecksum("abc", 3, 1), 0x9738u);
  const uint8_t b[3] = {'a', 'b', 'c'};
  EXPECT_EQ(BitwiseCrc16(b, 3), 0x9738);
}

// Tests that expect a wrong password to fail pin the key: with a random key
// about one wrong password in 65536 passes the 16-bit check.
TEST(PasswordTest, CreateAndOpenRoundTrip) {
  PinnedEnvironment env;
  ScopedCodingEnvironment scope(&env);
  TPasswordRecord rec{};
  CreatePasswordRecord(rec, "secret", "", "");
  std::string key1, key2;
  ASSERT_TRUE(OpenPasswordRecord(rec, "secret", key1));
  // Opening the same record twice gives the same key, so opening keeps no state between calls.
  ASSERT_TRUE(OpenPasswordRecord(rec, "secret", key2));
  EXPECT_EQ(key1, key2);
  ASSERT_EQ(key1.size(), 33u);
  EXPECT_EQ(key1[32], '\0');
  EXPECT_EQ(platform::LoadLe32(rec.data() + kPasswordKeyCheckOffset),
            BitwiseCrc16(reinterpret_cast<const uint8_t*>(key1.data()), 32));
  // The CRC-16 fills only the low two bytes of the little-endian u32; bytes 66 and 67 stay zero.
  EXPECT_EQ(rec[kPasswordKeyCheckOffset + 2], 0);
  EXPECT_EQ(rec[kPasswordKeyCheckOffset + 3], 0);
  // The enciphered key is the plain key in mode 0 under the password.
  EXPECT_EQ(DecipherWith("secret", Field(rec, 0, 32)), key1.substr(0, 32));

  // Near misses of the right password: a change of case, a trailing space and a prefix.
  for (const char* wrong : {"Secret", "secret ", "secre", "x", "SECRET"}) {
    SCOPED_TRACE(wrong);
    std::string k;
    EXPECT_FALSE(OpenPasswordRecord(rec, wrong, k));
    EXPECT_EQ(k.size(), 33u);  // the useless key is still returned
  }
}

TEST(PasswordTest, AnsiPasswordBytesAreUsedAsGiven) {
  PinnedEnvironment env;
  ScopedCodingEnvironment scope(&env);
  // The bytes are passed through as they stand, with no text conversion.
  const std::string ansi = "\xC3\xDC\xC2\xEB";  // two code page 936 characters
  TPasswordRecord rec{};
  CreatePasswordRecord(rec, ansi, "", "");
  std::string key;
  EXPECT_TRUE(OpenPasswordRecord(rec, ansi, key));
  // The same password in another encoding gives other bytes, and so another cipher key, and the
  // check fails.
  EXPECT_FALSE(
      OpenPasswordRecord(rec, "\xE5\xAF\x86\xE7\xA0\x81", key));  // UTF-8
}

TEST(PasswordTest, EmptyPasswords) {
  TPasswordRecord rec;
  // Filling rec with 0x5A shows any byte that a refused call writes.
  rec.fill(0x5A);
  const TPasswordRecord before = rec;
  try {
    CreatePasswordRecord(rec, "", "q", "a");
    FAIL();
  } catch (const platform::Exception& e) {
    EXPECT_EQ(e.Message(), "Password can not be empty.");
  }
  EXPECT_EQ(rec, before);
  std::string key = "untouched";
  // With an empty password OpenPasswordRecord returns false before it touches key.
  EXPECT_FALSE(OpenPasswordRecord(rec, "", key));
  EXPECT_EQ(key, "untouched");
}

TEST(PasswordTest, LengthLimits) {
  struct Case {
    size_t password;
    size_t question;
    const char* error;  // null: accepted
  };
  // The first case sits exactly at both limits and is accepted. When both limits are passed, as in
  // the last case, the password check comes first, so its message is the one raised.
  const Case cases[] = {
      {32, 100, nullptr},
      {33, 0, "Password length should be shorter then 32"},
      {1, 101, "Question length should be shorter then 100"},
      {33, 101, "Password length should be shorter then 32"},
  };
  for (const Case& c : cases) {
    // Encodes the case as password * 1000 + question, for example 33101 for the last case.
    SCOPED_TRACE(c.password * 1000 + c.question);
    TPasswordRecord rec;
    rec.fill(0x5A);
    const TPasswordRecord before = rec;
    const std::string password(c.password, 'p');
    const std::string question(c.question, 'q');
    if (c.error == nullptr) {
      CreatePasswordRecord(rec, password, question, "answer");
      std::string key;
      EXPECT_TRUE(OpenPasswordRecord(rec, password, key));
      // A question of exactly 100 bytes fills its field, so there is no padding to add before
      // comparing.
      EXPECT_EQ(DecipherWith(kDefaultHintKey, Field(rec, 72, 100)), question);
      EXPECT_EQ(DecipherWith("answer", Field(rec, 32, 32)), password);
    } else {
      try {
        CreatePasswordRecord(rec, password, question, "answer");
        FAIL();
      } catch (const platform::Exception& e) {
        EXPECT_EQ(e.Message(), c.error);
      }
      EXPECT_EQ(rec, before);
    }
  }
}

TEST(PasswordTest, HintFields) {
  TPasswordRecord rec{};
  CreatePasswordRecord(rec, "pw", "Which colour?", "blue");
  std::string padded_question = "Which colour?";
  padded_question.resize(100, '\0');
  std::string padded_password = "pw";
  padded_password.resize(32, '\0');
  EXPECT_EQ(DecipherWith("kTz;W,>%&R*_839hb", Field(rec, 72, 100)),
            padded_question);
  EXPECT_EQ(DecipherWith("blue", Field(rec, 32, 32)), padded_password);
  EXPECT_EQ(platform::LoadLe32(rec.data() + kPasswordPasswordCheckOffset),
            BitwiseCrc16(
                reinterpret_cast<const uint8_t*>(padded_password.data()), 32));
}

TEST(PasswordTest, RecordWithoutHintIsZeroOutsideKeyAndCheck) {
  // Only a pair with both texts non-empty stores a hint, so each of these three pairs must leave
  // the hint fields zero.
  const std::pair<const char*, const char*> hints[] = {
      {"", ""}, {"question", ""}, {"", "answer"}};
  for (auto [q, a] : hints) {
    SCOPED_TRACE(std::string(q) + "/" + a);
    TPasswordRecord rec;
    // Filling with 0xEE shows that CreatePasswordRecord overwrites every byte of the record.
    rec.fill(0xEE);
    CreatePasswordRecord(rec, "password", q, a);
    EXPECT_TRUE(IsZero(rec, 32, 64));
    // Bytes 64 and 65 hold the key check and may take any value. Bytes 66 to 171 cover the check's
    // upper half, the password check and the question.
    EXPECT_TRUE(IsZero(rec, 66, 172));
    EXPECT_FALSE(IsZero(rec, 0, 32));
  }
}

TEST(PasswordTest, TwoRecordsForOnePasswordHoldDifferentKeys) {
  // No pinned environment here, so each record draws its own random key.
  TPasswordRecord a{}, b{};
  CreatePasswordRecord(a, "same", "", "");
  CreatePasswordRecord(b, "same", "", "");
  EXPECT_NE(Field(a, 0, 32), Field(b, 0, 32));
}

TEST(PasswordTest, PinnedEnvironmentPinsTheRecord) {
  PinnedEnvironment env;
  ScopedCodingEnvironment scope(&env);
  TPasswordRecord a{}, b{};
  CreatePasswordRecord(a, "same", "q", "a");
  CreatePasswordRecord(b, "same", "q", "a");
  // With the environment pinned, even the hint fields match byte for byte.
  EXPECT_EQ(a, b);
  EXPECT_EQ(RandomSeedText(3), RandomSeedText(3));
}

TEST(PasswordTest, SeedTextAndKeyBytes) {
  const std::string seed = RandomSeedText(100);
  ASSERT_EQ(seed.size(), 100u);
  // RandomSeedText maps each value to 1..255, so no character may be zero.
  for (char c : seed) EXPECT_NE(c, '\0');
  EXPECT_NE(seed, RandomSeedText(100));
  EXPECT_EQ(RandomSeedText(0), "");
  uint8_t k1[32], k2[32];
  GenerateKeyBytes(k1, 32);
  GenerateKeyBytes(k2, 32);
  EXPECT_NE(std::memcmp(k1, k2, 32), 0);
}

TEST(PasswordTest, HintKeyIsASetting) {
  EXPECT_EQ(PasswordHintKey(), "kTz;W,>%&R*_839hb");
  SetPasswordHintKey("another hint key");
  TPasswordRecord rec{};
  CreatePasswordRecord(rec, "pw", "question", "answer");
  // The default is restored before the expectation, so later tests see the default hint key even
  // when this one fails.
  SetPasswordHintKey(kDefaultHintKey);
  std::string q = "question";
  q.resize(100, '\0');
  EXPECT_EQ(DecipherWith("another hint key", Field(rec, 72, 100)), q);
}

#if BL_HAVE_OPENSSL
using testing_oracle::Mode0Ref;

TEST(PasswordOracleTest, RecordBuiltOutsideOpensHere) {
  // Built with OpenSSL's AES and the verified RIPEMD-256 only.
  std::string key(32, '\0');
  // Key byte i is i * 7 + 1, a fixed key built outside the library's own generator.
  for (size_t i = 0; i < 32; ++i) key[i] = static_cast<char>(i * 7 + 1);
  TPasswordRecord rec{};
  const std::string enc = Mode0Ref("outside pw").Encrypt(key);
  std::memcpy(rec.data(), enc.data(), 32);
  platform::StoreLe32(
      rec.data() + 64,
      BitwiseCrc16(reinterpret_cast<const uint8_t*>(key.data()), 32));
  std::string q = "outside question";
  q.resize(100, '\0');
  const std::string eq = Mode0Ref(kDefaultHintKey).Encrypt(q);
  std::memcpy(rec.data() + 72, eq.data(), 100);

  std::string opened;
  ASSERT_TRUE(OpenPasswordRecord(rec, "outside pw", opened));
  // The opened key is the 32 key bytes followed by one zero byte.
  EXPECT_EQ(opened, key + std::string(1, '\0'));
  // The page key string keys the page cipher: 33 bytes into RIPEMD-256.
  std::string page(4064, 'P');
  const std::string expect = Mode0Ref(opened).Encrypt(page);
  // Keying the page cipher with all 33 bytes must match the reference keyed the same way.
  TCipher_Rijndael(opened).EncryptBuffer(page.data(), page.data(), 4064);
  EXPECT_EQ(page, expect);
}

TEST(PasswordOracleTest, RecordMadeHereOpensOutside) {
  TPasswordRecord rec{};
  CreatePasswordRecord(rec, "inside pw", "the question", "the answer");
  // Deciphers the key field with the reference alone, so the record's layout and check are
  // verified without OpenPasswordRecord.
  const std::string key = Mode0Ref("inside pw").Decrypt(Field(rec, 0, 32));
  EXPECT_EQ(platform::LoadLe32(rec.data() + 64),
            BitwiseCrc16(reinterpret_cast<const uint8_t*>(key.data()), 32));
  std::string q = "the question";
  q.resize(100, '\0');
  EXPECT_EQ(Mode0Ref(kDefaultHintKey).Decrypt(Field(rec, 72, 100)), q);
  std::string pw = "inside pw";
  pw.resize(32, '\0');
  EXPECT_EQ(Mode0Ref("the answer").Decrypt(Field(rec, 32, 32)), pw);
}
#endif  // BL_HAVE_OPENSSL

}  // namespace
}  // namespace container
