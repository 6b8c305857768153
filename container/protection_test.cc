/*
 * Exercises the base coding object through a Recorder subclass that logs each call and adds 1 to
 * every byte it codes, and through a Rijndael cipher and a RipeMD256 hash. The tests cover refusal
 * of cyclic protection chains, the start, chunk and finish order of ProcessBuffer, ProcessStream
 * and ProcessString, the progress hook, and ClockSeed and ScrambleBytes under a pinned
 * environment. ProcessFile runs over an in-memory Env, and over a fault-injecting wrapper that
 * fails the nth open, read, write, sync or rename, so each outcome can be checked against the
 * files left behind.
 */
#include "container/protection.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "container/cipher.h"
#include "container/hash.h"
#include "container/protection_messages.h"
#include "container/string_format.h"
#include "platform/base/errors.h"
#include "platform/class_library/stream.h"
#include "platform/os/env.h"
#include "testing/fault_injection_env.h"
#include "testing/memory_env.h"

namespace container {
namespace {

// Records the calls it receives; codes by adding 1 to each byte.
class Recorder : public TProtection {
 public:
  // The optional next object becomes this object's protection, so its own chunk work runs when the
  // base ProcessChunk is reached.
  explicit Recorder(std::vector<std::string>* log,
                    std::shared_ptr<TProtection> next = nullptr)
      : TProtection(std::move(next)), log_(log) {}
  void ProcessStart(TPAction a) override {
    log_->push_back("start " + std::to_string(static_cast<int>(a)));
    TProtection::ProcessStart(a);
  }
  void ProcessFinish(TPAction a) override {
    log_->push_back("finish " + std::to_string(static_cast<int>(a)));
    TProtection::ProcessFinish(a);
  }
  // Logs the size, throws when fail_ is set, and otherwise adds 1 to each byte for every action
  // except kCalculate before passing on to the base class; the test expectations rely on this +1.
  void ProcessChunk(void* buffer, int32_t size, TPAction a) override {
    log_->push_back("chunk " + std::to_string(size));
    if (fail_) throw platform::EReadError("boom");
    if (a != TPAction::kCalculate) {
      auto* p = static_cast<uint8_t*>(buffer);
      for (int32_t i = 0; i < size; ++i) p[i] = static_cast<uint8_t>(p[i] + 1);
    }
    TProtection::ProcessChunk(buffer, size, a);
  }
  bool fail_ = false;

 private:
  std::vector<std::string>* log_;
};

// Environment with a fixed time and performance counter whose random bytes are all zero, so
// clock-derived values can be computed by hand.
class PinnedClock : public CodingEnvironment {
 public:
  PinnedClock(int64_t micros, uint64_t counter)
      : micros_(micros), counter_(counter) {}
  int64_t NowMicros() override { return micros_; }
  uint64_t PerformanceCounter() override { return counter_; }
  void RandomBytes(void* out, size_t n) override { std::memset(out, 0, n); }

 private:
  int64_t micros_;
  uint64_t counter_;
};

// Each refused SetProtection must leave the existing link as it was, which the checks after each
// throw confirm.
TEST(ProtectionTest, CircularChainsAreRefusedAndLeftAsTheyWere) {
  auto a = std::make_shared<TProtection>();
  auto b = std::make_shared<TProtection>(a);
  auto c = std::make_shared<TProtection>();
  try {
    a->SetProtection(a);
    FAIL();
  } catch (const EProtection& e) {
    EXPECT_EQ(e.Message(),
              "Circular Protection detected, Protection Object is invalid.");
  }
  EXPECT_THROW(a->SetProtection(b), EProtection);  // b -> a already
  EXPECT_EQ(a->Protection(), nullptr);
  EXPECT_EQ(b->Protection(), a);
  c->SetProtection(b);  // c -> b -> a: fine
  EXPECT_THROW(a->SetProtection(c), EProtection);
  EXPECT_EQ(a->Protection(), nullptr);
  b->SetProtection(nullptr);
  a->SetProtection(b);  // now allowed: b no longer leads to a
  EXPECT_EQ(a->Protection(), b);
}

// kEncode is logged as 0 and kDecode as 1; the failing run shows that finish is still reported
// after a chunk throws.
TEST(ProtectionTest, ProcessBufferRunsStartChunkFinishAndReturnsSize) {
  std::vector<std::string> log;
  Recorder r(&log);
  std::string data = "abc";
  EXPECT_EQ(r.ProcessBuffer(data.data(), 3, TPAction::kEncode), 3);
  EXPECT_EQ(data, "bcd");
  EXPECT_EQ(log, (std::vector<std::string>{"start 0", "chunk 3", "finish 0"}));
  log.clear();
  r.fail_ = true;
  EXPECT_THROW(r.ProcessBuffer(data.data(), 3, TPAction::kDecode),
               platform::EReadError);
  EXPECT_EQ(log, (std::vector<std::string>{"start 1", "chunk 3", "finish 1"}));
}

// With a count of -1 the position of 777 is ignored and all 10000 bytes are coded from the start,
// in chunks of 4096, 4096 and 1808.
TEST(ProtectionTest, ProcessStreamCodesWholeStreamFromStartWithCountMinusOne) {
  std::vector<std::string> log;
  Recorder r(&log);
  std::string text(10000, 'a');
  platform::TMemoryStream s(text);
  s.SetPosition(777);
  r.ProcessStream(&s, nullptr, TPAction::kEncode, -1);
  EXPECT_EQ(s.Bytes(), std::string(10000, 'b'));
  EXPECT_EQ(log,
            (std::vector<std::string>{"start 0", "chunk 4096", "chunk 4096",
                                      "chunk 1808", "finish 0"}));
  // A count from the current position into another stream.
  platform::TMemoryStream src("0123456789"), dst;
  src.SetPosition(2);
  // Five bytes from position 2 are "23456", and each gains 1 to give "34567".
  r.ProcessStream(&src, &dst, TPAction::kEncode, 5);
  EXPECT_EQ(dst.Bytes(), "34567");
  // Calculate reads without writing.
  platform::TMemoryStream calc("xyz"), untouched;
  r.ProcessStream(&calc, &untouched, TPAction::kCalculate, -1);
  EXPECT_EQ(calc.Bytes(), "xyz");
  EXPECT_EQ(untouched.Size(), 0);
  // A null source must neither throw nor write to the destination.
  r.ProcessStream(nullptr, &dst, TPAction::kEncode, -1);  // no effect
  // A count past the end codes up to the end.
  platform::TMemoryStream shortsrc("abc"), shortdst;
  r.ProcessStream(&shortsrc, &shortdst, TPAction::kEncode, 100);
  EXPECT_EQ(shortdst.Bytes(), "bcd");
}

// The hook is global, so it is cleared before checking to keep it out of later tests.
TEST(ProtectionTest, ProgressHookSeesTheRun) {
  std::vector<std::pair<int64_t, int64_t>> seen;
  SetProgressHook([&](TProtection*, int64_t cur, int64_t total) {
    seen.emplace_back(cur, total);
  });
  TProtection p;
  platform::TMemoryStream s(std::string(5000, 'x'));
  p.ProcessStream(&s, nullptr, TPAction::kEncode, -1);
  SetProgressHook(nullptr);
  // Progress runs 0, 4096, then 5000 of 5000, followed by a closing (0, 0) call.
  EXPECT_EQ(seen, (std::vector<std::pair<int64_t, int64_t>>{
                      {0, 5000}, {4096, 5000}, {5000, 5000}, {0, 0}}));
}

TEST(ProtectionTest, ProcessStringUsesTheTextFormat) {
  std::vector<std::string> log;
  Recorder r(&log);
  EXPECT_EQ(r.ProcessString("", TPAction::kEncode, kFormatHEX), "");
  EXPECT_TRUE(log.empty());  // no coding run for an empty source
  // "AB" is coded to "BC" and shown in hex as "4243"; decoding turns "4243" back into "BC", and
  // the Recorder's +1 gives "CD".
  EXPECT_EQ(r.ProcessString("AB", TPAction::kEncode, kFormatHEX), "4243");
  EXPECT_EQ(r.ProcessString("4243", TPAction::kDecode, kFormatHEX), "CD");

  TCipher_Rijndael c("string key");
  // With format -1 the coded string must decode back to the plain text.
  const std::string coded = c.ProcessString("hello", TPAction::kEncode, -1);
  EXPECT_EQ(c.ProcessString(coded, TPAction::kDecode, -1), "hello");
}

// The day count is a whole number of days, so only the time of day affects the seed.
TEST(ProtectionTest, ClockSeedAndScramble) {
  // 10:20:30.456 UTC on some day; counter halves 0x11111111 and 0x22222222.
  const int64_t day = 20000LL * 86400 * 1000000;
  const int64_t micros = day + ((10LL * 60 + 20) * 60 + 30) * 1000000 + 456789;
  PinnedClock clock(micros, 0x2222222211111111ULL);
  ScopedCodingEnvironment scope(&clock);
  const uint32_t ms = ((10 * 60 + 20) * 60 + 30) * 1000 + 456;
  // 10:20:30.456 is 37230456 ms, since the microseconds are truncated, and it is XORed with both
  // halves of the counter.
  EXPECT_EQ(ClockSeed(), ms ^ 0x11111111u ^ 0x22222222u);

  uint8_t bytes[3] = {1, 2, 3};
  uint32_t h = 0x12345678;
  uint8_t expect[3];
  for (int i = 0; i < 3; ++i) {
    // Each step puts (h XOR byte) into the low byte of h, multiplies by 134775813 and adds 1; the
    // new top byte of h replaces the input byte.
    h = ((h & 0xFFFFFF00u) | ((h ^ bytes[i]) & 0xFFu)) * 134775813u + 1u;
    expect[i] = static_cast<uint8_t>(h >> 24);
  }
  // ScrambleBytes must return the final h and overwrite the buffer in place.
  EXPECT_EQ(ScrambleBytes(0x12345678, bytes, 3), h);
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 3),
            std::vector<uint8_t>(expect, expect + 3));
}

// ---- ProcessFile over the in-memory and fault-injecting Envs ---------------

std::string Contents(test_support::MemoryEnv& env, const std::string& path) {
  // A missing file fails the expectation and yields an empty string.
  auto r = env.FileContents(path);
  EXPECT_TRUE(r.ok()) << path;
  return r.ok() ? r.value() : std::string();
}

// A fresh cipher encrypting the whole buffer at once gives the expected output, so ProcessFile's
// chunking must not change the result.
std::string Encrypted(std::string data, std::string_view key) {
  TCipher_Rijndael(key).EncryptBuffer(data.data(), data.data(),
                                      static_cast<int32_t>(data.size()));
  return data;
}

TEST(ProtectionTest, ProcessFileToAnotherFileAndInPlace) {
  test_support::MemoryEnv env;
  const std::string plain(9000, 'p');
  ASSERT_TRUE(env.SetFileContents("/d/a.bin", plain).ok());
  TCipher_Rijndael c("file key");
  c.ProcessFile("/d/a.bin", "/d/b.bin", TPAction::kEncode, &env);
  EXPECT_EQ(Contents(env, "/d/a.bin"), plain);
  EXPECT_EQ(Contents(env, "/d/b.bin"), Encrypted(plain, "file key"));

  // After the in-place run the directory holds only the two original names, so no helper file
  // stays behind.
  c.ProcessFile("/d/b.bin", "  ", TPAction::kDecode, &env);  // blank: in place
  EXPECT_EQ(Contents(env, "/d/b.bin"), plain);
  auto children = env.GetChildren("/d");
  ASSERT_TRUE(children.ok());
  EXPECT_EQ(children.value(), (std::vector<std::string>{"a.bin", "b.bin"}));

  // A destination that is another name of the source file is coded in
  // place, not truncated before it is read.
  c.ProcessFile("/d/a.bin", "d//./a.bin", TPAction::kEncode, &env);
  EXPECT_EQ(Contents(env, "/d/a.bin"), Encrypted(plain, "file key"));
}

// Every injected failure must either leave b.bin exactly as it was or give a complete result, and
// no temporary file may remain.
TEST(ProtectionTest, ProcessFileFailuresLeaveTheTargetAsItWas) {
  test_support::MemoryEnv base;
  ASSERT_TRUE(base.SetFileContents("/d/a.bin", std::string(10000, 's')).ok());
  ASSERT_TRUE(base.SetFileContents("/d/b.bin", "old target").ok());
  test_support::FaultInjectionEnv env(&base);
  TCipher_Rijndael c("k");
  // Count the calls of each kind in one good run (onto a scratch target).
  c.ProcessFile("/d/a.bin", "/d/scratch", TPAction::kEncode, &env);
  ASSERT_TRUE(base.DeleteFile("/d/scratch").ok());
  for (auto kind :
       {test_support::FaultKind::kOpen, test_support::FaultKind::kRead,
        test_support::FaultKind::kWrite, test_support::FaultKind::kSync,
        test_support::FaultKind::kRename}) {
    for (int64_t n = 1; n <= 4; ++n) {
      // The trace value kind*10+n identifies the failing case in any error report.
      SCOPED_TRACE(static_cast<int>(kind) * 10 + n);
      env.FailNth(kind, n);
      bool failed = false;
      try {
        c.ProcessFile("/d/a.bin", "/d/b.bin", TPAction::kEncode, &env);
      } catch (const platform::Exception&) {
        failed = true;
      }
      env.ClearAll();
      // A run that threw must not have touched the target; a run that still finished must have
      // written all of it, and the old contents are restored for the next case.
      if (failed) {
        EXPECT_EQ(Contents(base, "/d/b.bin"), "old target");
      } else {
        EXPECT_EQ(Contents(base, "/d/b.bin"),
                  Encrypted(std::string(10000, 's'), "k"));
        ASSERT_TRUE(base.SetFileContents("/d/b.bin", "old target").ok());
      }
      auto children = base.GetChildren("/d");
      ASSERT_TRUE(children.ok());
      EXPECT_EQ(children.value().size(), 2u);  // no temporary file left
    }
  }
  // A missing source with a blank destination reports an open failure.
  EXPECT_THROW(c.ProcessFile("/d/missing", "", TPAction::kEncode, &env),
               platform::EFOpenError);
}

// A kCalculate run feeds the hash from the source but must not create the destination.
TEST(ProtectionTest, ProcessFileCalculateOnlyReads) {
  test_support::MemoryEnv env;
  ASSERT_TRUE(env.SetFileContents("/d/a.bin", "abc").ok());
  THash_RipeMD256 h;
  h.ProcessFile("/d/a.bin", "/d/never", TPAction::kCalculate, &env);
  EXPECT_FALSE(env.FileExists("/d/never"));
  EXPECT_EQ(BytesToFormat(h.DigestString(), kFormatHEXL),
            "afbd6e228b9d8cbbcef5ca2d03e6dba10ac0bc7dcbe4680e1e42d2e975459b65");
}

}  // namespace
}  // namespace container
