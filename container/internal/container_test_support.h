// Helpers for the container tests: logical images in and out of part files
// held in an in-memory Env, patterned test bytes, a seeded generator, and
// whole files written and read through the container API.
#ifndef CONTAINER_INTERNAL_CONTAINER_TEST_SUPPORT_H_
#define CONTAINER_INTERNAL_CONTAINER_TEST_SUPPORT_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "container/container_file_system.h"
#include "container/huge_file.h"
#include "container/huge_file_format.h"
#include "platform/base/scope_guard.h"
#include "testing/memory_env.h"

namespace container::test_util {

// The logical bytes of a single-part container file.
inline std::string Logical(test_support::MemoryEnv& env,
                           const std::string& path) {
  auto text = env.FileContents(path);
  if (!text.ok()) return std::string();
  return text.value().substr(kPartHeaderSize);
}

// Writes image as the logical bytes of a new single-part file.
inline void PutImage(platform::Env* env, const std::string& path,
                     const std::string& image) {
  TCFSHugeFile file(env, path, false, true, false, -1);
  file.Open(true, false);
  if (!image.empty()) {
    file.WriteBuffer(image.data(), static_cast<int32_t>(image.size()));
  }
  file.Close();
}

// n bytes of a fixed pseudo-random pattern chosen by seed.
inline std::string Pattern(size_t n, uint32_t seed = 1) {
  std::string s(n, '\0');
  uint32_t x = seed;
  for (char& c : s) {
    x = x * 1103515245 + 12345;
    c = static_cast<char>(x >> 16);
  }
  return s;
}

// A small deterministic generator (the standard distributions differ
// between libraries).
class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    state_ += 0x9E3779B97F4A7C15ull;
    uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // 0 .. n - 1 (n > 0).
  int64_t Below(int64_t n) { return static_cast<int64_t>(Next() % n); }
  bool OneIn(int64_t n) { return Below(n) == 0; }
  std::string Bytes(size_t n) {
    static const char* const kWords[] = {"cost ", "beam ", "rate ", "\r\n",
                                         "unit ", "42 ",   "fee "};
    std::string s;
    s.reserve(n);
    if (OneIn(2)) {  // text-like, compressible
      while (s.size() < n) s += kWords[Below(7)];
      s.resize(n);
    } else {
      for (size_t i = 0; i < n; ++i) s += static_cast<char>(Next() >> 56);
    }
    return s;
  }

 private:
  uint64_t state_;
};

// Creates (or empties) the file name of fs, with its own password when one
// is given, and writes data into it: the count written, or -1 when the file
// does not open.
inline int32_t WriteFile(TContainerFileSystem& fs, const std::string& name,
                         const std::string& data,
                         const std::string& password = "") {
  const int32_t h = fs.FileOpen(name, kModeCreate, password);
  if (h < 0) return -1;
  const int32_t n =
      fs.FileWrite(h, data.data(), static_cast<int32_t>(data.size()));
  fs.FileClose(h);
  return n;
}

// The whole of the file name of fs; "<not opened>" when it does not open,
// "<short read>" when fewer bytes than its size are read.
inline std::string ReadFile(TContainerFileSystem& fs, const std::string& name,
                            const std::string& password = "") {
  const int32_t h = fs.FileOpen(name, kModeRead, password);
  if (h < 0) return "<not opened>";
  std::string out(static_cast<size_t>(std::max<int64_t>(fs.FileGetSize(h), 0)),
                  '\0');
  const int32_t n =
      fs.FileRead(h, out.data(), static_cast<int32_t>(out.size()));
  fs.FileClose(h);
  if (n != static_cast<int32_t>(out.size())) return "<short read>";
  return out;
}

// Forces the part size of new part files (0: the volume's) until the
// returned guard ends, which sets it back to 0.
[[nodiscard]] inline auto ForcePartSize(int64_t part_size) {
  SetForcedPartSize(part_size);
  return platform::MakeScopeGuard([] { SetForcedPartSize(0); });
}

}  // namespace container::test_util

#endif  // CONTAINER_INTERNAL_CONTAINER_TEST_SUPPORT_H_
