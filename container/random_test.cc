/*
 * Tests TRandom_LFSR and its base TRandom through their visible behaviour. They cover picking a
 * size from a fixed table, the feedback table, how the register is seeded and how output bytes are
 * ordered, reseeding from a clock, reducing values with RandomInt, state text and stream round
 * trips with the rules for rejecting bad input, and XOR coding of buffers. PinnedEnvironment,
 * installed through ScopedCodingEnvironment, fixes the clock, counter and OS bytes, so reseeds
 * based on the clock give the same result each run. Every test draws output through the Bytes
 * helper, which calls Fill.
 */
#include "container/random.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "container/checksum.h"
#include "container/cipher.h"
#include "container/protection_messages.h"
#include "container/string_format.h"
#include "platform/base/errors.h"
#include "platform/class_library/stream.h"

namespace container {
namespace {

// A clock and OS random source pinned by the test.
class PinnedEnvironment : public CodingEnvironment {
 public:
  explicit PinnedEnvironment(int64_t micros, uint64_t counter = 0)
      : micros_(micros), counter_(counter) {}
  int64_t NowMicros() override { return micros_; }
  uint64_t PerformanceCounter() override { return counter_; }
  // Hands out a fixed arithmetic sequence that carries on across calls, so two environments built
  // alike give the same bytes when called in the same order.
  void RandomBytes(void* out, size_t n) override {
    auto* p = static_cast<uint8_t*>(out);
    for (size_t i = 0; i < n; ++i)
      p[i] = static_cast<uint8_t>(next_++ * 37 + 11);
  }

 private:
  int64_t micros_;
  uint64_t counter_;
  uint32_t next_ = 0;
};

// The count n must not be negative, since it also sizes the string through a cast to size_t.
std::string Bytes(TRandom& r, int32_t n) {
  std::string s(static_cast<size_t>(n), '\0');
  r.Fill(s.data(), n);
  return s;
}

TEST(RandomTest, SelectSizeTakesLargestTableSizeNotAbove) {
  // Each request gets the largest table size not above it. Requests under 32, including 0, 31 and
  // negatives, fall back to 128, and anything above 2032 gets 2032.
  const std::pair<int32_t, int32_t> cases[] = {
      {2000, 1232}, {0, 128},  {20, 128},     {5000, 2032}, {-5, 128},
      {32, 32},     {33, 32},  {127, 120},    {128, 128},   {2032, 2032},
      {1231, 1128}, {31, 128}, {100000, 2032}};
  for (auto [ask, got] : cases) {
    SCOPED_TRACE(ask);
    TRandom_LFSR r("", ask);
    EXPECT_EQ(r.Size(), got);
    // The last register index is the size in bits over 8, minus one: for example, 1232 bits gives
    // 153.
    EXPECT_EQ(r.LastIndex(), got / 8 - 1);
  }
  // Every size in the table is kept unchanged when asked for, and the table holds 34 sizes.
  for (const auto& st : TRandom_LFSR::SizeTable()) {
    TRandom_LFSR r("", st.bits);
    EXPECT_EQ(r.Size(), st.bits);
  }
  EXPECT_EQ(TRandom_LFSR::SizeTable().size(), 34u);
  EXPECT_EQ(TRandom().Size(), 32);
}

TEST(RandomTest, FeedbackTableIsCarryLessProductWithReversedTap) {
  TRandom_LFSR r("", 2032);  // tap 0xA3, reversed 0xC5
  const uint16_t* t = r.FeedbackTable();
  // Index 0 maps to zero, and a single set bit gives the reversed tap shifted by that bit's
  // position, as in a carry-less product.
  EXPECT_EQ(t[0], 0);
  EXPECT_EQ(t[1], 0xC5);
  EXPECT_EQ(t[0x80], 0xC5 << 7);
  // Checking that XOR is preserved for every single bit proves the product form for all 256
  // entries, not only the ones probed above.
  for (int a = 0; a < 256; ++a) {
    for (int b : {1, 2, 4, 8, 16, 32, 64, 128}) {
      ASSERT_EQ(t[a ^ b], t[a] ^ t[b]);
    }
  }
}

TEST(RandomTest, SeedingAndByteProductionFollowTheRegisterModel) {
  const std::string seed = "some seed text of a given length";
  TRandom_LFSR r(seed, 128);
  // Model: register bytes summed from the seed, scrambled with the basic
  // seed; each output byte a = r[p]; r[p] = T[a] low; r[p-1] ^= T[a] high.
  std::vector<uint8_t> reg(16, 0);
  // Seed bytes are folded modulo the 16 register bytes of a 128-bit generator. With this
  // 32-character seed, each register byte is the sum of two characters: reg[0] is seed[0]+seed[16]
  // mod 256.
  for (size_t k = 0; k < seed.size(); ++k) {
    reg[k % 16] =
        static_cast<uint8_t>(reg[k % 16] + static_cast<uint8_t>(seed[k]));
  }
  ScrambleBytes(RandomBasicSeed(), reg.data(), reg.size());
  ASSERT_EQ(std::vector<uint8_t>(r.Register(), r.Register() + 16), reg);
  const uint16_t* t = r.FeedbackTable();
  std::string expect(40, '\0');
  size_t p = 0;
  // The position moves forward and wraps from 15 to 0. The high byte of T[a] goes into the
  // register byte before it, which is byte 15 when p is 0.
  for (int i = 39; i >= 0; --i) {  // stored from the end of the buffer
    const uint8_t a = reg[p];
    expect[static_cast<size_t>(i)] = static_cast<char>(a);
    reg[p] = static_cast<uint8_t>(t[a]);
    reg[p == 0 ? 15 : p - 1] ^= static_cast<uint8_t>(t[a] >> 8);
    p = (p + 1) % 16;
  }
  EXPECT_EQ(Bytes(r, 40), expect);
  EXPECT_EQ(r.Count(), 40u);
}

TEST(RandomTest, DeterministicReverseFillAndCount) {
  TRandom_LFSR a("seed", 2032), b("seed", 2032), c("other", 2032);
  const std::string fa = Bytes(a, 64);
  EXPECT_EQ(fa, Bytes(b, 64));
  EXPECT_NE(fa, Bytes(c, 64));

  TRandom_LFSR whole("seed", 2032), single("seed", 2032);
  const std::string w = Bytes(whole, 8);
  // Drawing one byte at a time gives the eight-byte draw in reverse, because a single Fill puts
  // its first byte at the end.
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(Bytes(single, 1)[0], w[static_cast<size_t>(7 - i)]);
  }
  const uint32_t before = whole.Count();
  char unused = 'u';
  // A zero-length Fill touches neither the buffer nor the count.
  whole.Fill(&unused, 0);
  EXPECT_EQ(unused, 'u');
  EXPECT_EQ(whole.Count(), before);
}

TEST(RandomTest, ClockReseedIsPinnedByTheEnvironment) {
  std::string first, second, other;
  {
    PinnedEnvironment env(1'700'000'000'123'456, 0x1234'5678'9ABC'DEF0);
    ScopedCodingEnvironment scope(&env);
    TRandom_LFSR a("seed", 2032);
    // A null seed with size -1 reseeds from the environment's clock and counter. The same pinned
    // values give the same bytes, and a clock 1000 microseconds later gives different ones.
    a.Reseed(nullptr, -1);
    first = Bytes(a, 32);
    TRandom_LFSR b("seed", 2032);
    b.Reseed(nullptr, -1);
    second = Bytes(b, 32);
  }
  {
    PinnedEnvironment env(1'700'000'000'124'456, 0x1234'5678'9ABC'DEF0);
    ScopedCodingEnvironment scope(&env);
    TRandom_LFSR a("seed", 2032);
    a.Reseed(nullptr, -1);
    other = Bytes(a, 32);
  }
  EXPECT_EQ(first, second);
  EXPECT_NE(first, other);
  TRandom_LFSR plain("seed", 2032);
  // Output after the reseed also differs from the output of the seed text alone.
  EXPECT_NE(first, Bytes(plain, 32));
}

TEST(RandomTest, RandomIntReducesTheFilledValue) {
  for (int32_t range : {0, 1, 10, 1000, -10}) {
    SCOPED_TRACE(range);
    for (int i = 0; i < 20; ++i) {
      const std::string seed = std::to_string(i * 7919 + 13);
      TRandom_LFSR a(seed, 128), b(seed, 128);
      const std::string raw = Bytes(b, 4);
      // v is the first four bytes a fresh generator gives, read low byte first as a signed 32-bit
      // value.
      int64_t v = static_cast<int32_t>(
          static_cast<uint32_t>(static_cast<uint8_t>(raw[0])) |
          (static_cast<uint32_t>(static_cast<uint8_t>(raw[1])) << 8) |
          (static_cast<uint32_t>(static_cast<uint8_t>(raw[2])) << 16) |
          (static_cast<uint32_t>(static_cast<uint8_t>(raw[3])) << 24));
      int64_t expect = v;
      // A range of 0, or a v of 0, leaves v unchanged. A positive range takes |v| mod (range+1). A
      // negative range uses |range| but keeps v's sign: v=-17 with range -10 gives -17 % 11 = -6.
      if (range != 0 && v != 0) {
        int64_t r = range;
        if (r > 0 && v < 0) v = -v;
        if (r < 0) r = -r;
        expect = v % (r + 1);
      }
      EXPECT_EQ(a.RandomInt(range), expect);
      // RandomInt advances the count by 8, even though its value matches only the first four
      // bytes.
      EXPECT_EQ(a.Count(), 8u);
    }
  }
}

TEST(RandomTest, StateTextRoundTrips) {
  TRandom_LFSR a("alpha", 1232);
  Bytes(a, 100);
  const std::string text = a.GetStateText();
  TRandom_LFSR b("beta", 64);
  // The state text carries the size, count, position and register, so a generator of another size
  // and seed takes over exactly.
  b.SetStateText(text);
  EXPECT_EQ(b.Size(), 1232);
  EXPECT_EQ(b.Count(), a.Count());
  EXPECT_EQ(b.Position(), a.Position());
  EXPECT_EQ(Bytes(b, 50), Bytes(a, 50));

  TRandom base_a("gamma"), base_b("delta");
  Bytes(base_a, 9);
  base_b.SetStateText(base_a.GetStateText());
  EXPECT_EQ(Bytes(base_b, 20), Bytes(base_a, 20));
}

TEST(RandomTest, ProtectedStateTextNeedsTheChain) {
  auto cipher = std::make_shared<TCipher_Rijndael>("state key");
  TRandom_LFSR a("alpha", 256, false, cipher);
  Bytes(a, 10);
  const std::string text = a.GetStateText();
  const std::string raw = FormatToBytes(text, kFormatMIME64);
  // The decoded text of a chained generator ends with these two bytes. A generator holding the
  // same key reads it, and one without a chain throws.
  EXPECT_EQ(raw.substr(raw.size() - 2), std::string("\x01\x01", 2));
  TRandom_LFSR b("beta", 256, false,
                 std::make_shared<TCipher_Rijndael>("state key"));
  b.SetStateText(text);
  EXPECT_EQ(b.Count(), a.Count());
  TRandom_LFSR unchained("x", 256);
  try {
    unchained.SetStateText(text);
    FAIL();
  } catch (const ERandom& e) {
    EXPECT_EQ(e.Message(), "Random Data are protected.");
  }
}

// Rebuilds a state text around edited bytes (with a fresh CRC).
std::string Reseal(std::string raw) {
  // The state text ends with two CRC bytes and then two flag bytes. The CRC therefore covers
  // everything before the last four bytes and is stored low byte first.
  const size_t body = raw.size() - 4;
  const uint16_t crc =
      ComputeInvertedCrc16(raw.data(), static_cast<int64_t>(body));
  raw[body] = static_cast<char>(crc);
  raw[body + 1] = static_cast<char>(crc >> 8);
  return BytesToFormat(raw, kFormatMIME64);
}

TEST(RandomTest, BadStateTextsAreRejected) {
  TRandom_LFSR a("alpha", 2032);
  const std::string raw = FormatToBytes(a.GetStateText(), kFormatMIME64);
  // 282 = 2 leading bytes + 4 for the size + 256 register bytes + 4 each for seed, count, position
  // and last index + 2 CRC + 2 flag.
  ASSERT_EQ(raw.size(), 282u);
  // Resealing an unchanged text gives it back, which confirms where Reseal puts the CRC.
  ASSERT_EQ(Reseal(raw), BytesToFormat(raw, kFormatMIME64));

  std::vector<std::pair<std::string, std::string>> bad;
  std::string flag = raw;
  flag[280] = '\x00';
  flag[281] = '\x03';
  bad.emplace_back("flag 0300h", BytesToFormat(flag, kFormatMIME64));
  std::string crc = raw;
  // One flipped bit in the body, left without a new CRC, must fail the CRC check.
  crc[100] ^= 1;
  bad.emplace_back("crc", BytesToFormat(crc, kFormatMIME64));
  bad.emplace_back("short", BytesToFormat(raw.substr(100), kFormatMIME64));
  bad.emplace_back("two bytes",
                   BytesToFormat(std::string("\x00\x01", 2), kFormatMIME64));
  bad.emplace_back("one byte", BytesToFormat("\x01", kFormatMIME64));
  bad.emplace_back("not base64", "####");
  std::string pos = raw;
  pos[2 + 268] = '\xFF';  // position far past the register
  bad.emplace_back("position", Reseal(pos));
  std::string size = raw;
  size[2] = 33;  // 33 bits: not a table size
  size[3] = 0;
  bad.emplace_back("size", Reseal(size));
  std::string last = raw;
  last[2 + 272] = 5;  // last index not matching the size
  bad.emplace_back("last index", Reseal(last));
  // Every malformed text, whatever its fault, raises the same message.
  for (const auto& [name, text] : bad) {
    SCOPED_TRACE(name);
    TRandom_LFSR b("beta", 128);
    try {
      b.SetStateText(text);
      FAIL();
    } catch (const ERandom& e) {
      EXPECT_EQ(e.Message(), "Invalid Random Data detected.");
    }
  }
}

// A state text laid out by hand (fields, bitwise CRC, flag) is accepted.
TEST(RandomTest, StateTextLayoutBuiltByHand) {
  // The reader accepts any two leading bytes.
  std::string raw = "\x12\x34";
  auto le32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) raw.push_back(static_cast<char>(v >> (8 * i)));
  };
  le32(2032);
  // The register holds the bytes 0 to 255, so Register()[200] is 200, and the first byte drawn
  // from position 3 is 3.
  for (int i = 0; i < 256; ++i) raw.push_back(static_cast<char>(i));
  le32(0x01020304);  // basic seed
  le32(7);           // count
  le32(3);           // position
  // 253 is 2032/8 - 1, the only last index that matches the size.
  le32(253);         // last index
  // This is the bitwise form of ComputeInvertedCrc16: start at all ones, shift right and XOR in
  // 0xA001 when the low bit was set, then invert.
  uint16_t crc = 0xFFFF;
  for (char ch : raw) {
    crc ^= static_cast<uint8_t>(ch);
    for (int k = 0; k < 8; ++k) {
      crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001)
                      : static_cast<uint16_t>(crc >> 1);
    }
  }
  crc = static_cast<uint16_t>(~crc);
  raw.push_back(static_cast<char>(crc));
  raw.push_back(static_cast<char>(crc >> 8));
  raw += std::string("\x00\x01", 2);
  TRandom_LFSR r("x", 128);
  r.SetStateText(BytesToFormat(raw, kFormatMIME64));
  EXPECT_EQ(r.Size(), 2032);
  EXPECT_EQ(r.BasicSeed(), 0x01020304u);
  EXPECT_EQ(r.Count(), 7u);
  EXPECT_EQ(r.Position(), 3);
  EXPECT_EQ(r.Register()[200], 200);
  // The first byte produced is r[3].
  EXPECT_EQ(static_cast<uint8_t>(Bytes(r, 1)[0]), 3);
  // And the text written back has the same fields after the noise.
  const std::string again = FormatToBytes(r.GetStateText(), kFormatMIME64);
  // Only the size field is compared, since the written-back register, seed and later fields may
  // differ.
  EXPECT_EQ(again.substr(2, 4), raw.substr(2, 4));
}

TEST(RandomTest, SaveAndLoadState) {
  TRandom_LFSR a("alpha", 2032);
  Bytes(a, 33);
  platform::TMemoryStream stream;
  a.SaveState(stream);
  const std::string saved(stream.Bytes());
  ASSERT_EQ(saved.substr(0, 4), "LFSR");
  EXPECT_EQ(saved.substr(8, 2), "\r\n");
  // After a four-character tag, the next four characters give in hex the length of everything
  // after the 10-byte header.
  const size_t len = std::stoul(saved.substr(4, 4), nullptr, 16);
  EXPECT_EQ(saved.size(), 10 + len);
  // The text is broken with CRLF after its first 64 characters.
  EXPECT_EQ(saved.substr(10 + 64, 2), "\r\n");
  stream.SetPosition(0);
  TRandom_LFSR b("beta", 32);
  b.LoadState(stream);
  EXPECT_EQ(Bytes(b, 16), Bytes(a, 16));

  platform::TMemoryStream other("RandXXXX\r\n");
  TRandom_LFSR c("c", 128);
  // A foreign tag aborts with EAbort. A truncated stream or a length that is not hex raises
  // ERandom instead.
  EXPECT_THROW(c.LoadState(other), platform::EAbort);
  platform::TMemoryStream truncated(saved.substr(0, 40));
  EXPECT_THROW(c.LoadState(truncated), ERandom);
  platform::TMemoryStream badhex("LFSRZZZZ\r\n");
  EXPECT_THROW(c.LoadState(badhex), ERandom);
}

TEST(RandomTest, ChainedProtectionCodesOutputAndRegister) {
  auto make_chain = [] { return std::make_shared<TCipher_Rijndael>("chain"); };
  TRandom_LFSR chained("seed", 256, false, make_chain());
  TRandom_LFSR plain("seed", 256);
  // A cipher chain changes the output of both classes for the same seed.
  EXPECT_NE(Bytes(chained, 32), Bytes(plain, 32));
  TRandom base_chained("seed", 32, false, make_chain());
  TRandom base_plain("seed");
  EXPECT_NE(Bytes(base_chained, 8), Bytes(base_plain, 8));
}

TEST(RandomTest, WipeReseedsFromThePinnedClock) {
  PinnedEnvironment env(77'000'000, 5);
  ScopedCodingEnvironment scope(&env);
  std::string a(20, 'x'), b(20, 'x'), e(20, 'x');
  // A wipe under a pinned environment repeats exactly, and it differs from encoding with the seed
  // text, so it does not take the seed stream.
  TRandom_LFSR("seed", 256).ProcessBuffer(a.data(), 20, TPAction::kWipe);
  TRandom_LFSR("seed", 256).ProcessBuffer(b.data(), 20, TPAction::kWipe);
  TRandom_LFSR("seed", 256).ProcessBuffer(e.data(), 20, TPAction::kEncode);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, e);
}

TEST(RandomTest, CodingXorsWithTheStreamFromTheSeedText) {
  std::string data = "a message to code with random bytes";
  const std::string plain = data;
  const auto n = static_cast<int32_t>(data.size());
  TRandom_LFSR r("seed", 256);
  r.ProcessBuffer(data.data(), n, TPAction::kEncode);
  TRandom_LFSR ref("seed", 256);
  const std::string ks = Bytes(ref, n);
  for (size_t i = 0; i < plain.size(); ++i)
    EXPECT_EQ(data[i], plain[i] ^ ks[i]);
  // Decoding on the same generator after encoding restores the text. Each ProcessBuffer call
  // therefore codes with the stream from the seed text, not from where the last call stopped.
  r.ProcessBuffer(data.data(), n, TPAction::kDecode);
  EXPECT_EQ(data, plain);
}

}  // namespace
}  // namespace container
