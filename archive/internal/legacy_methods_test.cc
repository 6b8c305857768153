// Entries of methods 1 to 6 extracted through the reader: every sample
// entry of archive/testdata/legacy_methods, laid out in this system's
// archive layout, comes out byte for byte with its CRC; damaged copies fail
// the CRC check without reading past their data or writing past their
// size.
#include "archive/internal/legacy_methods.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "archive/internal/archive_fixture_test_support.h"
#include "archive/internal/legacy_feed_test_support.h"
#include "archive/internal/legacy_vector_test_support.h"
#include "archive/zr_unpack.h"
#include "platform/base/status.h"
#include "platform/class_library/stream.h"
#include "testing/memory_env.h"
#include "testing/recording_host_ui.h"

namespace archive {
namespace {

using legacy_vector::Vector;

constexpr char kPath[] = "/data/legacy.vkz";

struct Outcome {
  int32_t done = 0;
  int bad_crc = 0;
  int message_boxes = 0;
  std::string bytes;
};

// Writes the entries as an archive and extracts name through
// ExtractToStream.
Outcome ExtractEntries(const std::vector<fixture::Entry>& entries,
                       const std::string& name,
                       const std::string& password = "") {
  test_support::MemoryEnv env;
  EXPECT_TRUE(env.SetFileContents(kPath, fixture::Build(entries).bytes).ok());
  test_support::RecordingHostUi ui;
  platform::ScopedHostUi install(&ui);
  TZRUnPack reader(nullptr, &env);
  reader.SetZipName(kPath);
  reader.SetPassword(password);
  Outcome o;
  reader.OnBadCRC = [&](TObject*, int32_t, int32_t, int32_t) { ++o.bad_crc; };
  platform::TMemoryStream out;
  o.done = reader.ExtractToStream(&out, name);
  o.bytes = std::string(out.Bytes());
  o.message_boxes = static_cast<int>(
      ui.CountOf(test_support::RecordingHostUi::CallKind::kMessageBox));
  return o;
}

Outcome Extract(const fixture::Entry& entry) {
  return ExtractEntries({entry}, entry.name);
}

class LegacyVectorTest : public ::testing::TestWithParam<Vector> {
 protected:
  void SetUp() override { v_ = legacy_vector::ReadLegacyVector(GetParam()); }
  Vector v_;
};

TEST_P(LegacyVectorTest, ExtractsByteForByte) {
  // The file name and the header agree on the method and its options, and
  // the header describes the plain input.
  const Vector& named = GetParam();
  EXPECT_EQ(v_.method, named.method);
  EXPECT_EQ(v_.flags, named.flags);
  EXPECT_EQ(v_.entry_name, v_.case_name + ".bin");
  EXPECT_EQ(v_.uncompressed_size, v_.plain.size());
  EXPECT_EQ(v_.crc, fixture::Crc(v_.plain));

  const Outcome o = Extract(legacy_vector::ToFixtureEntry(v_));
  EXPECT_EQ(o.done, 1);
  EXPECT_EQ(o.bad_crc, 0);
  EXPECT_EQ(o.message_boxes, 0);
  ASSERT_EQ(o.bytes.size(), v_.plain.size());
  EXPECT_TRUE(o.bytes == v_.plain);
  EXPECT_EQ(fixture::Crc(o.bytes), v_.crc);
}

// The decoder gives the same bytes whatever the input and output blocks:
// here the input comes in pieces of 1 to 7 bytes.
TEST_P(LegacyVectorTest, DecoderIgnoresInputBlocks) {
  size_t at = 0;
  int32_t piece = 0;
  internal::ByteSource source = [&](uint8_t* buffer, int32_t max) {
    piece = piece % 7 + 1;
    const int32_t n = static_cast<int32_t>(
        std::min<size_t>({static_cast<size_t>(max), static_cast<size_t>(piece),
                          v_.data.size() - at}));
    std::copy_n(v_.data.data() + at, n, buffer);
    at += static_cast<size_t>(n);
    return n;
  };
  std::string out;
  internal::ByteSink sink = [&](uint8_t* data, int32_t count) {
    EXPECT_LE(count, 32768);
    out.append(reinterpret_cast<const char*>(data), static_cast<size_t>(count));
  };
  const platform::Status s = internal::DecodeLegacyMethod(
      v_.method, v_.flags, v_.uncompressed_size, source, sink);
  EXPECT_TRUE(s.ok()) << s.message();
  EXPECT_TRUE(out == v_.plain);
}

// Damaged copies: the data cut short, the entry claiming one byte more or
// one byte less than the stream holds. Each fails the CRC check (OnBadCRC),
// and the output never passes the declared size.
TEST_P(LegacyVectorTest, DamagedCopiesFailTheCrcCheck) {
  struct Damage {
    const char* what;
    size_t keep;         // compressed bytes kept
    int32_t size_delta;  // change of the declared uncompressed size
  };
  // An empty entry can only claim a byte it does not hold.
  std::vector<Damage> damages = {{"one byte more declared", v_.data.size(), 1}};
  if (!v_.plain.empty()) {
    damages.push_back({"last byte cut", v_.data.size() - 1, 0});
    damages.push_back({"half cut", v_.data.size() / 2, 0});
    damages.push_back({"no data", 0, 0});
    damages.push_back({"one byte less declared", v_.data.size(), -1});
  }
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    fixture::Entry e = legacy_vector::ToFixtureEntry(v_);
    e.data.resize(d.keep);
    e.uncompressed_size += d.size_delta;
    const Outcome o = Extract(e);
    EXPECT_EQ(o.done, 0);
    EXPECT_EQ(o.bad_crc, 1);
    EXPECT_LE(o.bytes.size(), static_cast<size_t>(e.uncompressed_size));
    // What came out is the start of the plain bytes.
    const size_t common = std::min(o.bytes.size(), v_.plain.size());
    EXPECT_EQ(o.bytes.substr(0, common), v_.plain.substr(0, common));
  }
}

// Flipped bytes: either the damage does not touch what decoding uses (the
// entry still comes out whole and right) or the CRC check fails. Nothing
// else: no crash, no hang, no output past the size.
TEST_P(LegacyVectorTest, FlippedBytesNeverPassWrongData) {
  const size_t n = v_.data.size();
  std::vector<size_t> positions;
  if (n > 0) positions = {0, n - 1, n / 2};
  for (size_t i = 1; n > 0 && i <= 12; ++i) positions.push_back(n * i / 13);
  for (size_t at : positions) {
    for (uint8_t mask : {uint8_t{0x01}, uint8_t{0x80}, uint8_t{0xFF}}) {
      SCOPED_TRACE(testing::Message() << "byte " << at << " ^ " << int{mask});
      fixture::Entry e = legacy_vector::ToFixtureEntry(v_);
      e.data[at] = static_cast<char>(e.data[at] ^ mask);
      const Outcome o = Extract(e);
      EXPECT_LE(o.bytes.size(), v_.plain.size());
      if (o.done == 1) {
        EXPECT_TRUE(o.bytes == v_.plain);
      } else {
        EXPECT_EQ(o.done, 0);
        EXPECT_EQ(o.bad_crc, 1);
      }
    }
  }
}

std::string VectorName(const testing::TestParamInfo<Vector>& info) {
  std::string name = info.param.file;
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
}

INSTANTIATE_TEST_SUITE_P(AllVectors, LegacyVectorTest,
                         testing::ValuesIn(legacy_vector::AllVectorNames()),
                         VectorName);

TEST(LegacyMethodsTest, AllOneHundredOneVectorsAreListed) {
  EXPECT_EQ(legacy_vector::AllVectorNames().size(), 101u);
}

// An encrypted entry of each method: the cipher is removed before the
// decoder sees the bytes; the wrong password skips the entry.
TEST(LegacyMethodsTest, EncryptedEntriesDecryptBeforeDecoding) {
  for (const char* file : {"shrink-gbk", "reduce3-many90",
                           "implode8k-lit-text5k", "implode4k-prestart"}) {
    SCOPED_TRACE(file);
    Vector named;
    for (const Vector& v : legacy_vector::AllVectorNames())
      if (v.file == file) named = v;
    const Vector v = legacy_vector::ReadLegacyVector(named);
    const fixture::Entry e =
        fixture::Encrypted(legacy_vector::ToFixtureEntry(v), "secret",
                           static_cast<uint8_t>(v.crc >> 24));

    Outcome o = ExtractEntries({e}, e.name, "secret");
    EXPECT_EQ(o.done, 1);
    EXPECT_TRUE(o.bytes == v.plain);

    o = ExtractEntries({e}, e.name, "wrong");
    EXPECT_EQ(o.done, 0);
    EXPECT_TRUE(o.bytes.empty());
  }
}

// Entries of every method side by side in one archive: each comes out by
// its own name, and one pattern appends all of them in turn.
TEST(LegacyMethodsTest, SeveralMethodsInOneArchive) {
  std::vector<fixture::Entry> entries;
  std::vector<Vector> vectors;
  for (const Vector& named : legacy_vector::AllVectorNames()) {
    if (named.case_name != "abab") continue;
    Vector v = legacy_vector::ReadLegacyVector(named);
    fixture::Entry e = legacy_vector::ToFixtureEntry(v);
    e.name = v.method_name + "/" + v.entry_name;
    entries.push_back(e);
    vectors.push_back(v);
  }
  ASSERT_EQ(entries.size(), 9u);
  std::string all_plain;
  for (size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(entries[i].name);
    const Outcome o = ExtractEntries(
        entries, vectors[i].method_name + "\\" + vectors[i].entry_name);
    EXPECT_EQ(o.done, 1);
    EXPECT_TRUE(o.bytes == vectors[i].plain);
    all_plain += vectors[i].plain;
  }
  const Outcome all = ExtractEntries(entries, "*\\abab.bin");
  EXPECT_EQ(all.done, 9);
  EXPECT_TRUE(all.bytes == all_plain);
}

// An empty entry needs no data: a stream of no bytes is accepted for every
// method, and so are the tree descriptions or follower sets some writers
// store.
TEST(LegacyMethodsTest, EmptyEntriesReadNothing) {
  for (const legacy_vector::MethodName& m : legacy_vector::kMethodNames) {
    SCOPED_TRACE(m.name);
    fixture::Entry e;
    e.name = "EMPTY.BIN";
    e.method = m.method;
    e.flags = m.flags;
    e.crc = 0;
    const Outcome o = Extract(e);
    EXPECT_EQ(o.done, 1);
    EXPECT_TRUE(o.bytes.empty());
  }
}

// The decoders themselves: an entry of size 0 (or a negative size) asks
// for no input and gives no output, whatever the method.
TEST(LegacyMethodsTest, EmptyEntryDecodesWithoutInput) {
  for (const legacy_vector::MethodName& m : legacy_vector::kMethodNames) {
    for (int64_t size : {int64_t{0}, int64_t{-1}}) {
      SCOPED_TRACE(testing::Message() << m.name << " size " << size);
      const legacy_test::Decoded d = legacy_test::Run(
          [&](const internal::ByteSource& source,
              const internal::ByteSink& sink) {
            return internal::DecodeLegacyMethod(m.method, m.flags, size, source,
                                                sink);
          },
          std::string(192, '\x41'));
      EXPECT_TRUE(d.status.ok()) << d.status.message();
      EXPECT_EQ(d.source_calls, 0);
      EXPECT_EQ(d.sink_calls, 0);
    }
  }
}

// A method above 6 other than deflate stays unknown: the message box, and
// the entry fails its check.
TEST(LegacyMethodsTest, OtherMethodsStayUnknown) {
  for (uint16_t method : {7, 9, 12}) {
    SCOPED_TRACE(method);
    fixture::Entry e = fixture::Stored("X.BIN", "abc");
    e.method = method;
    const Outcome o = Extract(e);
    EXPECT_EQ(o.done, 0);
    EXPECT_EQ(o.message_boxes, 1);
  }
}

}  // namespace
}  // namespace archive
