#include "container/protection.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "container/cipher.h"
#include "container/hash.h"
#include "container/string_format.h"
#include "platform/env.h"
#include "platform/errors.h"

namespace container {
namespace {

// Records the calls it receives; codes by adding 1 to each byte.
class Recorder : public TProtection {
 public:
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

TEST(ProtectionTest, ProcessStreamCodesWholeStreamFromStartWithCountMinusOne) {
  std::vector<std::string> log;
  Recorder r(&log);
  std::string text(10000, 'a');
  TMemoryCodingStream s(text);
  s.SetPosition(777);
  r.ProcessStream(&s, nullptr, TPAction::kEncode, -1);
  EXPECT_EQ(s.Bytes(), std::string(10000, 'b'));
  EXPECT_EQ(log,
            (std::vector<std::string>{"start 0", "chunk 4096", "chunk 4096",
                                      "chunk 1808", "finish 0"}));
  // A count from the current position into another stream.
  TMemoryCodingStream src("0123456789"), dst;
  src.SetPosition(2);
  r.ProcessStream(&src, &dst, TPAction::kEncode, 5);
  EXPECT_EQ(dst.Bytes(), "34567");
  // Calculate reads without writing.
  TMemoryCodingStream calc("xyz"), untouched;
  r.ProcessStream(&calc, &untouched, TPAction::kCalculate, -1);
  EXPECT_EQ(calc.Bytes(), "xyz");
  EXPECT_EQ(untouched.Size(), 0);
  r.ProcessStream(nullptr, &dst, TPAction::kEncode, -1);  // no effect
}

TEST(ProtectionTest, ProgressHookSeesTheRun) {
  std::vector<std::pair<int64_t, int64_t>> seen;
  SetProgressHook([&](TProtection*, int64_t cur, int64_t total) {
    seen.emplace_back(cur, total);
  });
  TProtection p;
  TMemoryCodingStream s(std::string(5000, 'x'));
  p.ProcessStream(&s, nullptr, TPAction::kEncode, -1);
  SetProgressHook(nullptr);
  EXPECT_EQ(seen, (std::vector<std::pair<int64_t, int64_t>>{
                      {0, 5000}, {4096, 5000}, {5000, 5000}, {0, 0}}));
}

TEST(ProtectionTest, ProcessStringUsesTheTextFormat) {
  std::vector<std::string> log;
  Recorder r(&log);
  EXPECT_EQ(r.ProcessString("", TPAction::kEncode, kFormatHEX), "");
  EXPECT_TRUE(log.empty());  // no coding run for an empty source
  EXPECT_EQ(r.ProcessString("AB", TPAction::kEncode, kFormatHEX), "4243");
  EXPECT_EQ(r.ProcessString("4243", TPAction::kDecode, kFormatHEX), "CD");

  TCipher_Rijndael c("string key");
  const std::string coded = c.ProcessString("hello", TPAction::kEncode, -1);
  EXPECT_EQ(c.ProcessString(coded, TPAction::kDecode, -1), "hello");
}

TEST(ProtectionTest, ClockSeedAndScramble) {
  // 10:20:30.456 UTC on some day; counter halves 0x11111111 and 0x22222222.
  const int64_t day = 20000LL * 86400 * 1000000;
  const int64_t micros = day + ((10LL * 60 + 20) * 60 + 30) * 1000000 + 456789;
  PinnedClock clock(micros, 0x2222222211111111ULL);
  ScopedCodingEnvironment scope(&clock);
  const uint32_t ms = ((10 * 60 + 20) * 60 + 30) * 1000 + 456;
  EXPECT_EQ(ClockSeed(), ms ^ 0x11111111u ^ 0x22222222u);

  uint8_t bytes[3] = {1, 2, 3};
  uint32_t h = 0x12345678;
  uint8_t expect[3];
  for (int i = 0; i < 3; ++i) {
    h = ((h & 0xFFFFFF00u) | ((h ^ bytes[i]) & 0xFFu)) * 134775813u + 1u;
    expect[i] = static_cast<uint8_t>(h >> 24);
  }
  EXPECT_EQ(ScrambleBytes(0x12345678, bytes, 3), h);
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 3),
            std::vector<uint8_t>(expect, expect + 3));
}

// ---- ProcessFile over a small in-memory Env --------------------------------

class MemFile : public platform::RandomAccessFile {
 public:
  explicit MemFile(std::shared_ptr<std::string> data)
      : data_(std::move(data)) {}
  platform::Result<size_t> Read(uint64_t off, size_t n, void* out) override {
    if (off >= data_->size()) return size_t{0};
    n = std::min<size_t>(n, data_->size() - off);
    std::memcpy(out, data_->data() + off, n);
    return n;
  }
  platform::Status Write(uint64_t off, const void* d, size_t n) override {
    if (data_->size() < off + n) data_->resize(off + n);
    std::memcpy(data_->data() + off, d, n);
    return platform::Status::Ok();
  }
  platform::Result<uint64_t> Size() override { return uint64_t{data_->size()}; }
  platform::Status Truncate(uint64_t s) override {
    data_->resize(s);
    return platform::Status::Ok();
  }
  platform::Status Sync() override { return platform::Status::Ok(); }
  platform::Status Close() override { return platform::Status::Ok(); }

 private:
  std::shared_ptr<std::string> data_;
};

// Files by path; an alias table maps several names to one file (as links or
// case-folding file systems do).
class MemEnv : public platform::Env {
 public:
  std::map<std::string, std::shared_ptr<std::string>> files;
  bool fail_rename = false;

  platform::Result<std::unique_ptr<platform::RandomAccessFile>> OpenFile(
      const std::string& path, platform::OpenDisposition d,
      platform::FileAccess, platform::ShareMode) override {
    auto it = files.find(path);
    if (it == files.end()) {
      if (d == platform::OpenDisposition::kOpenExisting) {
        return platform::Status::NotFound(path);
      }
      it = files.emplace(path, std::make_shared<std::string>()).first;
    } else if (d == platform::OpenDisposition::kCreateAlways) {
      it->second->clear();
    }
    return std::unique_ptr<platform::RandomAccessFile>(new MemFile(it->second));
  }
  bool FileExists(const std::string& p) override { return files.count(p) > 0; }
  bool DirectoryExists(const std::string&) override { return true; }
  platform::Result<uint64_t> GetFileSize(const std::string& p) override {
    return uint64_t{files.at(p)->size()};
  }
  platform::Status RenameFile(const std::string& from, const std::string& to,
                              bool) override {
    if (fail_rename) return platform::Status::IoError("rename refused");
    // Replacing a name gives it the new file; other names of the old file
    // keep the old content only if they are separate entries.
    auto src = files.at(from);
    auto it = files.find(to);
    if (it != files.end()) {
      *it->second = *src;  // aliases of the target see the replacement
    } else {
      files[to] = src;
    }
    files.erase(from);
    return platform::Status::Ok();
  }
  platform::Status CopyFile(const std::string&, const std::string&,
                            bool) override {
    return platform::Status::IoError("no");
  }
  platform::Status DeleteFile(const std::string& p) override {
    files.erase(p);
    return platform::Status::Ok();
  }
  platform::Status CreateDirectories(const std::string&) override {
    return platform::Status::Ok();
  }
  platform::Status DeleteDirectory(const std::string&) override {
    return platform::Status::Ok();
  }
  platform::Result<std::vector<std::string>> GetChildren(
      const std::string&) override {
    return std::vector<std::string>{};
  }
  platform::Result<uint64_t> GetFreeSpace(const std::string&) override {
    return uint64_t{1} << 30;
  }
  platform::Result<platform::VolumeKind> GetVolumeKind(
      const std::string&) override {
    return platform::VolumeKind::kOther;
  }
  platform::Result<std::string> CreateTempFile(
      const std::string& dir, const std::string& prefix) override {
    const std::string name = dir + "/" + prefix + std::to_string(++temp_);
    files[name] = std::make_shared<std::string>();
    return name;
  }
  platform::Status SyncDirectory(const std::string&) override {
    return platform::Status::Ok();
  }
  int64_t NowMicros() override { return 0; }
  int32_t LocalUtcOffsetSeconds(int64_t) override { return 0; }
  std::string HostProgramFolder() override { return "/"; }
  void RandomBytes(void* out, size_t n) override { std::memset(out, 7, n); }

 private:
  int temp_ = 0;
};

TEST(ProtectionTest, ProcessFileToAnotherFileAndInPlace) {
  MemEnv env;
  const std::string plain(9000, 'p');
  env.files["/d/a.bin"] = std::make_shared<std::string>(plain);
  TCipher_Rijndael c("file key");
  c.ProcessFile(env, "/d/a.bin", "/d/b.bin", TPAction::kEncode);
  EXPECT_EQ(*env.files["/d/a.bin"], plain);
  std::string expect = plain;
  TCipher_Rijndael("file key")
      .EncryptBuffer(expect.data(), expect.data(), 9000);
  EXPECT_EQ(*env.files["/d/b.bin"], expect);

  c.ProcessFile(env, "/d/b.bin", "  ", TPAction::kDecode);  // blank: in place
  EXPECT_EQ(*env.files["/d/b.bin"], plain);
  EXPECT_EQ(env.files.size(), 2u);  // no temporary file left behind

  // A destination that is another name of the source file (shared content)
  // is coded correctly instead of being truncated before it is read.
  auto shared = std::make_shared<std::string>(plain);
  env.files["/d/Same.bin"] = shared;
  env.files["/d/same.bin"] = shared;
  c.ProcessFile(env, "/d/Same.bin", "/d/same.bin", TPAction::kEncode);
  EXPECT_EQ(*shared, expect);
}

TEST(ProtectionTest, ProcessFileFailureLeavesTargetUntouched) {
  MemEnv env;
  env.files["/d/a.bin"] = std::make_shared<std::string>("source");
  env.files["/d/b.bin"] = std::make_shared<std::string>("old target");
  env.fail_rename = true;
  TCipher_Rijndael c("k");
  EXPECT_THROW(c.ProcessFile(env, "/d/a.bin", "/d/b.bin", TPAction::kEncode),
               platform::EFCreateError);
  EXPECT_EQ(*env.files["/d/b.bin"], "old target");
  EXPECT_EQ(env.files.size(), 2u);
  EXPECT_THROW(c.ProcessFile(env, "/d/missing", "", TPAction::kEncode),
               platform::EFOpenError);
}

TEST(ProtectionTest, ProcessFileCalculateOnlyReads) {
  MemEnv env;
  env.files["/d/a.bin"] = std::make_shared<std::string>("abc");
  THash_RipeMD256 h;
  h.ProcessFile(env, "/d/a.bin", "/d/never", TPAction::kCalculate);
  EXPECT_EQ(env.files.count("/d/never"), 0u);
  EXPECT_EQ(BytesToFormat(h.DigestString(), kFormatHEXL),
            "afbd6e228b9d8cbbcef5ca2d03e6dba10ac0bc7dcbe4680e1e42d2e975459b65");
}

}  // namespace
}  // namespace container
