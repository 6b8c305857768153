// Byte-exact goldens of a small written container: one file "hello"
// holding "hello", written with the clock (and, for the encrypted one, the
// random source) pinned. The plain golden is also rebuilt here by hand,
// page by page, from the stored layout (offsets written out as numbers),
// so the golden file is checked independently of the code that wrote it.
//
// To write the golden files anew (after a deliberate format change), run
// with --gtest_also_run_disabled_tests --gtest_filter='*WriteGoldens'.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "container/container_file_system.h"
#include "container/protection.h"
#include "platform/os/env.h"
#include "testing/memory_env.h"

namespace container {
namespace {

// 2024-05-17 09:26:41.25 UTC: odd seconds, cut to 40 in the entry times.
constexpr int64_t kNowMicros = int64_t{1715938001} * 1000000 + 250000;

// Clock, counter and OS randomness of the coding framework, all pinned.
class PinnedCoding : public CodingEnvironment {
 public:
  int64_t NowMicros() override { return kNowMicros; }
  uint64_t PerformanceCounter() override { return 0x0123456789ull; }
  void RandomBytes(void* out, size_t n) override {
    auto* p = static_cast<uint8_t*>(out);
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(i * 37 + 11);
  }
};

std::string GoldenPath(const std::string& name) {
  return std::string(BL_SOURCE_DIR) + "/container/testdata/golden/" + name;
}

// The bytes of a golden file; empty when it cannot be read.
std::string ReadGolden(const std::string& name) {
  auto bytes =
      platform::ReadFileContents(platform::Env::Default(), GoldenPath(name));
  return bytes.ok() ? bytes.value() : std::string();
}

// Writes the container and returns the bytes of its (single) part file.
std::string WriteHello(const std::string& password) {
  test_support::MemoryEnv env;
  EXPECT_TRUE(env.CreateDirectories("/g").ok());
  env.SetNowMicros(kNowMicros);
  PinnedCoding coding;
  ScopedCodingEnvironment scope(&coding);
  {
    TContainerFileSystem fs(&env, "/g/hello.cfs", kModeCreate, password);
    const int32_t h = fs.FileOpen("hello", kModeCreate);
    EXPECT_GE(h, 0);
    EXPECT_EQ(fs.FileWrite(h, "hello", 5), 5);
    fs.FileClose(h);
  }
  auto bytes = env.FileContents("/g/hello.cfs");
  EXPECT_TRUE(bytes.ok());
  return bytes.ok() ? bytes.value() : std::string();
}

uint32_t Get32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) {
    v = v << 8 | static_cast<uint8_t>(s[at + static_cast<size_t>(i)]);
  }
  return v;
}
void Put32(std::string& s, size_t at, uint32_t v) {
  for (size_t i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}
void Put64(std::string& s, size_t at, uint64_t v) {
  Put32(s, at, static_cast<uint32_t>(v));
  Put32(s, at + 4, static_cast<uint32_t>(v >> 32));
}
// Exclusive-or of the little-endian words of s[from, from + size).
uint32_t XorWords(const std::string& s, size_t from, size_t size) {
  uint32_t x = 0;
  for (size_t i = 0; i + 4 <= size; i += 4) x ^= Get32(s, from + i);
  return x;
}

// The logical image of the plain container, from the layout.
std::string HandBuiltHello() {
  constexpr size_t kPage = 4096;
  constexpr size_t kData = kPage - 32;
  std::string img(9 * kPage, '\0');  // page 0 and extent 0 (pages 1-8)
  // Page header: NextPage, Checksum (xor of the data words written),
  // PageType, Encryption 0, ChecksumKind 0.
  auto page = [&](size_t no, int32_t next, uint8_t type,
                  const std::string& data) {
    const size_t at = no * kPage;
    Put32(img, at, static_cast<uint32_t>(next));
    img[at + 8] = static_cast<char>(type);
    img.replace(at + 32, data.size(), data);
    Put32(img, at + 4, XorWords(img, at + 32, data.size()));
  };
  // PFS (page 1): pages 1-6 in use, 7 and 8 free, then all free.
  std::string pfs(kData, '\xFF');
  pfs[0] = '\xC0';
  page(1, -1, 4, pfs);
  // GAM (page 2): extent 0 not wholly free. SGAM (page 3): extent 0 mixed.
  std::string gam(kData, '\xFF');
  gam[0] = '\xFE';
  page(2, -1, 2, gam);
  std::string sgam(kData, '\0');
  sgam[0] = '\x01';
  page(3, -1, 3, sgam);
  // Directory (page 4): 7 slots of 512 bytes, entry 0 the file.
  std::string dir(7 * 512, '\0');
  // The entry times: 09:26:40 (even seconds), as a FILETIME.
  const uint64_t filetime = (uint64_t{1715938000} + 11644473600u) * 10000000u;
  Put32(dir, 0, 5);  // FirstMapPageNo
  Put64(dir, 4, 5);  // Size
  Put64(dir, 12, filetime);
  Put64(dir, 20, filetime);
  Put64(dir, 28, filetime);
  Put32(dir, 36, 0);            // Attributes
  Put32(dir, 40, 0xFFFFFFFFu);  // ParentID -1
  dir.replace(224, 5, "hello");
  page(4, -1, 1, dir);
  // Map (page 5): the one data page, 6.
  std::string map(kData, '\0');
  Put32(map, 0, 6);
  page(5, -1, 5, map);
  // Data (page 6).
  std::string data(kData, '\0');
  data.replace(0, 5, "hello");
  page(6, -1, 6, data);
  // Header (page 0).
  img.replace(0, 8, "ANAN\x09\x0A\x1F\x15");
  Put32(img, 12, 0x3F8E147Bu);  // Version 1.11
  Put32(img, 230, 4096);        // PageSize
  Put32(img, 234, 8);           // ExtentPageCount
  Put32(img, 238, 1);           // FirstDataPage
  Put32(img, 242, 1);           // GAMPageCount
  Put32(img, 246, 1);           // PFSPageCount
  Put32(img, 250, 9);           // PageCount
  Put32(img, 426, 1);           // DirPageCount
  Put32(img, 430, 4);           // FirstDirPage
  Put32(img, 434, 1);           // DirItemCount
  Put32(img, 8, XorWords(img, 12, 424));
  return img;
}

TEST(ContainerGolden, PlainHelloMatchesTheGoldenAndTheLayout) {
  const std::string written = WriteHello("");
  const std::string golden = ReadGolden("hello.cfs");
  ASSERT_FALSE(golden.empty());
  EXPECT_TRUE(written == golden) << "the written container left its golden";
  // The part header: magic, a part size, no next part.
  ASSERT_GT(golden.size(), 280u);
  EXPECT_EQ(golden.substr(0, 6), "\x09\x0A\x0B\x0C\x08\x20");
  EXPECT_GE(Get32(golden, 8) | uint64_t{Get32(golden, 12)} << 32, 380u);
  EXPECT_EQ(golden[16], '\0');
  const std::string logical = golden.substr(280);
  const std::string expect = HandBuiltHello();
  ASSERT_EQ(logical.size(), expect.size());
  for (size_t at = 0; at < expect.size(); ++at) {
    ASSERT_EQ(logical[at], expect[at])
        << "page " << at / 4096 << " offset " << at % 4096;
  }
}

TEST(ContainerGolden, EncryptedHelloMatchesTheGolden) {
  const std::string written = WriteHello("secret");
  const std::string golden = ReadGolden("hello_encrypted.cfs");
  ASSERT_FALSE(golden.empty());
  EXPECT_TRUE(written == golden) << "the written container left its golden";
  ASSERT_EQ(golden.size(), 280u + 9 * 4096);
  const std::string logical = golden.substr(280);
  // Header: checksum, Encrypted 1, a password record, the same geometry.
  EXPECT_EQ(Get32(logical, 8), XorWords(logical, 12, 424));
  EXPECT_EQ(logical[228], '\x01');
  EXPECT_NE(logical.substr(254, 172), std::string(172, '\0'));
  EXPECT_EQ(Get32(logical, 250), 9u);
  EXPECT_EQ(Get32(logical, 430), 4u);
  // Bitmap and map pages are never encrypted; directory and data pages
  // are, and the name and the content do not show.
  struct Page {
    size_t no;
    uint8_t type;
    uint8_t encryption;
    size_t data_size;
  };
  for (const Page& p :
       {Page{1, 4, 0, 4064}, Page{2, 2, 0, 4064}, Page{3, 3, 0, 4064},
        Page{4, 1, 1, 3584}, Page{5, 5, 0, 4064}, Page{6, 6, 1, 4064}}) {
    SCOPED_TRACE(p.no);
    const size_t at = p.no * 4096;
    EXPECT_EQ(static_cast<uint8_t>(logical[at + 8]), p.type);
    EXPECT_EQ(static_cast<uint8_t>(logical[at + 9]), p.encryption);
    EXPECT_EQ(Get32(logical, at + 4), XorWords(logical, at + 32, p.data_size));
  }
  EXPECT_EQ(logical.find("hello"), std::string::npos);
  // And it opens with its password to the file's bytes.
  test_support::MemoryEnv env;
  ASSERT_TRUE(env.CreateDirectories("/g").ok());
  ASSERT_TRUE(platform::ReplaceFileContents(&env, "/g/h.cfs", golden).ok());
  TContainerFileSystem fs(&env, "/g/h.cfs", kModeRead, "secret");
  const int32_t h = fs.FileOpen("hello", kModeRead);
  char buf[8] = {};
  EXPECT_EQ(fs.FileRead(h, buf, 8), 5);
  EXPECT_EQ(std::string(buf, 5), "hello");
}

TEST(ContainerGolden, DISABLED_WriteGoldens) {
  for (const auto& [name, password] :
       {std::pair<const char*, const char*>{"hello.cfs", ""},
        {"hello_encrypted.cfs", "secret"}}) {
    EXPECT_TRUE(platform::ReplaceFileContents(platform::Env::Default(),
                                              GoldenPath(name),
                                              WriteHello(password))
                    .ok())
        << name;
  }
}

}  // namespace
}  // namespace container
