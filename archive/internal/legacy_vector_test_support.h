// Test and benchmark helper: the sample entries of methods 1 to 6 kept in
// archive/testdata/legacy_methods/. Each <method>-<case>.zip there is a
// standard zip file (APPNOTE signatures and field order) holding one entry
// <case>.bin whose plain bytes are inputs/<case>.bin. ReadLegacyVector takes
// the entry's fields from its local header so that a test can lay the entry
// out again, field for field, in this system's archive layout
// (archive_fixture_test_support.h).
#ifndef ARCHIVE_INTERNAL_LEGACY_VECTOR_TEST_SUPPORT_H_
#define ARCHIVE_INTERNAL_LEGACY_VECTOR_TEST_SUPPORT_H_

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "archive/internal/archive_fixture_test_support.h"
#include "archive/zip_format.h"
#include "platform/base/little_endian.h"
#include "platform/os/env.h"

namespace archive::legacy_vector {

// Method names in the file names, with their method and Flags.
struct MethodName {
  const char* name;
  uint16_t method;
  uint16_t flags;
};
inline constexpr MethodName kMethodNames[] = {
    {"shrink", 1, 0},    {"reduce1", 2, 0},       {"reduce2", 3, 0},
    {"reduce3", 4, 0},   {"reduce4", 5, 0},       {"implode4k", 6, 0},
    {"implode8k", 6, 2}, {"implode4k-lit", 6, 4}, {"implode8k-lit", 6, 6},
};
// Cases present for every method.
inline constexpr const char* kCases[] = {
    "empty",   "one",    "abc", "text5k", "mixed70k", "random200k",
    "run100k", "many90", "gbk", "abab",   "prestart",
};

struct Vector {
  std::string file;  // e.g. "implode8k-lit-gbk"
  std::string method_name;
  std::string case_name;
  uint16_t version_needed = 0;
  uint16_t flags = 0;
  uint16_t method = 0;
  uint32_t dos_date_time = 0;
  uint32_t crc = 0;
  uint32_t compressed_size = 0;
  uint32_t uncompressed_size = 0;
  std::string entry_name;
  std::string data;   // compressed bytes
  std::string plain;  // inputs/<case>.bin
};

// Names the vector in test output.
inline void PrintTo(const Vector& v, std::ostream* os) { *os << v.file; }

// Every vector file name: each method with each case, plus the two worked
// examples of one method only.
inline std::vector<Vector> AllVectorNames() {
  std::vector<Vector> out;
  for (const MethodName& m : kMethodNames) {
    for (const char* c : kCases) {
      Vector v;
      v.method_name = m.name;
      v.case_name = c;
      v.method = m.method;
      v.flags = m.flags;
      out.push_back(v);
    }
  }
  Vector abac;
  abac.method_name = "shrink";
  abac.case_name = "abac";
  abac.method = 1;
  Vector rex;
  rex.method_name = "reduce1";
  rex.case_name = "rex";
  rex.method = 2;
  out.push_back(abac);
  out.push_back(rex);
  for (Vector& v : out) v.file = v.method_name + "-" + v.case_name;
  return out;
}

inline std::string VectorDir() {
  return std::string(BL_SOURCE_DIR) + "/archive/testdata/legacy_methods/";
}

inline std::string ReadWholeFile(const std::string& path) {
  auto bytes = platform::ReadFileContents(platform::Env::Default(), path);
  if (!bytes.ok()) throw std::runtime_error("cannot read " + path);
  return std::move(bytes.value());
}

// Reads <dir><file>.zip and inputs/<case>.bin into the named vector.
// Throws std::runtime_error on a file that is missing or not laid out as
// one standard local entry.
inline Vector ReadLegacyVector(Vector v, const std::string& dir = VectorDir()) {
  const std::string zip = ReadWholeFile(dir + v.file + ".zip");
  auto bytes = [&](size_t at, size_t n) {
    if (at + n > zip.size()) throw std::runtime_error("short " + v.file);
    return reinterpret_cast<const uint8_t*>(zip.data()) + at;
  };
  auto u16 = [&](size_t at) { return platform::LoadLe16(bytes(at, 2)); };
  auto u32 = [&](size_t at) { return platform::LoadLe32(bytes(at, 4)); };
  if (u32(0) != kStandardLocalSignature)
    throw std::runtime_error("no local header");
  v.version_needed = u16(4);
  v.flags = u16(6);
  v.method = u16(8);
  v.dos_date_time = u32(10);  // time in the low half, date in the high half
  v.crc = u32(14);
  v.compressed_size = u32(18);
  v.uncompressed_size = u32(22);
  const size_t name_length = u16(26);
  const size_t extra_length = u16(28);
  const size_t data_start = 30 + name_length + extra_length;
  if (data_start + v.compressed_size > zip.size())
    throw std::runtime_error("short " + v.file);
  v.entry_name = zip.substr(30, name_length);
  v.data = zip.substr(data_start, v.compressed_size);
  v.plain = ReadWholeFile(dir + "inputs/" + v.case_name + ".bin");
  return v;
}

// The vector's entry in this system's layout: same method, flags, time,
// CRC, sizes, version needed, name and compressed bytes.
inline fixture::Entry ToFixtureEntry(const Vector& v) {
  fixture::Entry e;
  e.name = v.entry_name;
  e.plain = v.plain;
  e.data = v.data;
  e.method = v.method;
  e.flags = v.flags;
  e.dos_date_time = v.dos_date_time;
  e.crc = v.crc;
  e.uncompressed_size = static_cast<int32_t>(v.uncompressed_size);
  e.version_needed = v.version_needed;
  return e;
}

}  // namespace archive::legacy_vector

#endif  // ARCHIVE_INTERNAL_LEGACY_VECTOR_TEST_SUPPORT_H_
