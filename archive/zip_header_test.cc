/*
 * Exercises the header records end to end through memory streams: the field defaults, writing a
 * local header and reading it back, and name splitting around double-byte characters. It also
 * covers rollback on short or foreign headers, the OEM rule of the central header, the end-record
 * search and layout, and the sort modes and error messages of the entry lists. Byte images are
 * built by hand with ByteBuilder or by writing a header and splicing its bytes. List entries come
 * from Make and pass to the list on Add.
 */
#include "archive/zip_header.h"

#include <gtest/gtest.h>

#include <string>

#include "archive/internal/archive_fixture_test_support.h"
#include "archive/zip_format.h"
#include "testing/byte_builder.h"
#include "testing/matchers.h"

namespace archive {
namespace {

using test_support::ByteBuilder;

TEST(ZipHeaderTest, ClearDefaults) {
  TZipHeaderInfo h;
  EXPECT_EQ(h.Crc32, 0xFFFFFFFFu);
  EXPECT_EQ(h.InternalAttributes, 1);
  EXPECT_EQ(h.ExternalAttributes, 32);
  EXPECT_EQ(h.VersionMadeBy, 20);
  EXPECT_EQ(h.CompressionMethod, 8);
}

TEST(ZipHeaderTest, LocalHeaderRoundTripAndNameSplit) {
  TZipHeaderInfo h;
  h.SetFileName("N.DAT");
  h.SetDirectory("FOLDER");
  EXPECT_EQ(h.Directory(), "FOLDER\\");
  // 7 bytes for "FOLDER\" plus 5 for "N.DAT".
  EXPECT_EQ(h.FileNameLength, 12);
  h.FileDateTime = 0x5A8C6000u;
  h.UncompressedSize = 7;
  h.CompressedSize = 5;
  h.Crc32 = 0x11223344u;
  h.CompressionMethod = 8;
  platform::TMemoryStream s;
  // Three bytes of padding put the header at offset 3, which LocalHeaderOffset must record.
  s.Write("pad", 3);
  h.WriteLocalHeader(s);
  EXPECT_EQ(h.LocalHeaderOffset, 3);
  const std::string bytes(s.Bytes());
  EXPECT_EQ(test_support::ToHex(bytes.substr(3, 30)),
            test_support::ToHex(test_support::ParseHex(
                "00 60 8C 5A  07 00 00 00  00 00  05 00 00 00  18 10 18 10"
                "14 00  44 33 22 11  08 00  0C 00  00 00")));
  // The name follows the 30-byte header at 3 + 30 = 33, with the backslash written as a slash.
  EXPECT_EQ(bytes.substr(33), "FOLDER/N.DAT");
  s.SetPosition(3);
  TZipHeaderInfo r;
  ASSERT_TRUE(r.ReadLocalHeader(s));
  EXPECT_EQ(r.Directory(), "FOLDER\\");
  EXPECT_EQ(r.FileName(), "N.DAT");
  EXPECT_EQ(r.LocalHeaderOffset, 3);
  EXPECT_EQ(r.Crc32, 0x11223344u);
  // Reading consumes the header and the name, leaving the stream at its end.
  EXPECT_EQ(s.Position(), static_cast<int64_t>(bytes.size()));
  // A name without a slash has an empty Directory.
  TZipHeaderInfo flat;
  flat.SetFileName("PROFILE.INI");
  platform::TMemoryStream t;
  flat.WriteLocalHeader(t);
  t.SetPosition(0);
  ASSERT_TRUE(r.ReadLocalHeader(t));
  EXPECT_EQ(r.Directory(), "");
  EXPECT_EQ(r.FileName(), "PROFILE.INI");
}

// A stored name is split at its last single-byte "\" or ":": the trail
// byte 5Ch of a double-byte character (乗 = 81 5C) stays in its character,
// and trail bytes that are ASCII letters are kept as they are.
TEST(ZipHeaderTest, DoubleByteNamesSplitAtRealSeparators) {
  struct Case {
    std::string stored;
    std::string directory;
    std::string file_name;
  } cases[] = {
      {"00/\x81\x5c", "00\\", "\x81\x5c"},
      {"00/\x81\x5cX", "00\\", "\x81\x5cX"},
      {"\x81\x5c", "", "\x81\x5c"},
      {"\x81\x5c/\x81\x5c", "\x81\x5c\\", "\x81\x5c"},
      {"00/\x81\x41\x81\x61", "00\\", "\x81\x41\x81\x61"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    TZipHeaderInfo h;
    h.SetFileName("X");
    platform::TMemoryStream s;
    h.WriteLocalHeader(s);
    // Put the stored name in place of "X".
    std::string bytes(s.Bytes());
    // Bytes 26 and 27 hold the name length; the names here are under 256 bytes, so the high byte
    // is 0. Bytes 28 and 29 are kept, and the new name replaces "X" from byte 30.
    bytes = bytes.substr(0, 26) +
            std::string(1, static_cast<char>(c.stored.size())) +
            std::string(1, '\0') + bytes.substr(28, 2) + c.stored;
    platform::TMemoryStream in(bytes);
    TZipHeaderInfo r;
    ASSERT_TRUE(r.ReadLocalHeader(in));
    EXPECT_EQ(r.Directory(), c.directory);
    EXPECT_EQ(r.FileName(), c.file_name);
    // Written again, the name comes back byte for byte.
    platform::TMemoryStream out;
    r.WriteLocalHeader(out);
    // The stored name comes back unchanged because splitting and rejoining touch only real
    // separators.
    EXPECT_EQ(std::string(out.Bytes()).substr(30), c.stored);
  }
  // A directory that ends in a double-byte character gets its "\".
  TZipHeaderInfo d;
  d.SetDirectory("00\\\x81\x5c");
  EXPECT_EQ(d.Directory(), "00\\\x81\x5c\\");
}

TEST(ZipHeaderTest, ShortOrForeignHeadersRestorePosition) {
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"short", std::string(29, '\0')},
      {"standard signature",
       ByteBuilder().Zeros(14).U32(0x04034B50u).Zeros(12).Build()},
      {"name past the end", ByteBuilder()
                                .Zeros(14)
                                .U32(kLocalSignature)
                                .Zeros(8)
                                .U16(100)
                                .U16(0)
                                .String("ab")
                                .Build()},
  };
  // The first case is one byte short of the 30-byte header, the second carries a different
  // signature value, and the third claims a 100-byte name with only 2 bytes present. Each must
  // leave the position at 0 for both readers.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform::TMemoryStream s(c.bytes);
    s.SetPosition(0);
    TZipHeaderInfo h;
    EXPECT_FALSE(h.ReadLocalHeader(s));
    EXPECT_EQ(s.Position(), 0);
    platform::TStream* ps = &s;
    // nullptr converts to an empty function, so a short central header is not continued on another
    // disk.
    EXPECT_FALSE(h.ReadCentralHeader(ps, nullptr));
    EXPECT_EQ(s.Position(), 0);
  }
}

TEST(ZipHeaderTest, CentralHeaderOemOnlyForMsDos) {
  // High byte 0 versus 0x0B: only the first takes the OEM path, and the ASCII name is expected
  // back the same either way.
  for (uint16_t made_by : {uint16_t{20}, uint16_t{0x0B14}}) {
    fixture::Entry e = fixture::Stored("F/N", "x");
    e.made_by = made_by;
    const fixture::Image image = fixture::Build({e});
    platform::TMemoryStream s(image.bytes);
    s.SetPosition(static_cast<int64_t>(image.central_start));
    TZipHeaderInfo h;
    h.OemConvert = true;
    platform::TStream* ps = &s;
    ASSERT_TRUE(h.ReadCentralHeader(ps, nullptr));
    EXPECT_EQ(h.VersionMadeBy, static_cast<int16_t>(made_by));
    EXPECT_EQ(h.FullName(), "F\\N");
    EXPECT_EQ(h.CentralHeaderOffset, static_cast<int32_t>(image.central_start));
    EXPECT_EQ(h.ExternalAttributes, 0x20);
  }
}

TEST(ZipHeaderTest, FindEndRecord) {
  auto end_record = [](uint16_t entries, uint16_t comment_length) {
    return ByteBuilder()
        .U32(kEndSignature)
        .U16(0)
        .U16(0)
        .U16(entries)
        .U16(entries)
        .U32(0)
        .U32(0)
        .U16(comment_length)
        .Build();
  };
  {
    platform::TMemoryStream empty;
    TEndCentral e;
    EXPECT_TRUE(e.FindEndRecord(empty));
    EXPECT_EQ(e.TotalEntries, 0);
  }
  // Every length from 1 to 21 is too short to hold a record.
  for (size_t n = 1; n < 22; ++n) {
    SCOPED_TRACE(n);
    platform::TMemoryStream s(end_record(1, 0).substr(0, n));
    TEndCentral e;
    EXPECT_FALSE(e.FindEndRecord(s));
  }
  {
    // A 65535-byte comment is still searched past.
    platform::TMemoryStream s(std::string(100, 'x') + end_record(3, 65535) +
                              std::string(65535, 'c'));
    TEndCentral e;
    ASSERT_TRUE(e.FindEndRecord(s));
    EXPECT_EQ(e.TotalEntries, 3);
    EXPECT_EQ(e.CommentPosition, 100 + 22);
  }
  {
    // A signature only inside the last 21 bytes is not a record.
    platform::TMemoryStream s(std::string(50, 'x') +
                              end_record(1, 0).substr(0, 21));
    TEndCentral e;
    EXPECT_FALSE(e.FindEndRecord(s));
  }
  {
    // Two records: the one nearer the end wins.
    platform::TMemoryStream s(end_record(1, 0) + end_record(2, 0));
    TEndCentral e;
    ASSERT_TRUE(e.FindEndRecord(s));
    EXPECT_EQ(e.TotalEntries, 2);
  }
}

TEST(ZipHeaderTest, EndRecordWritesTheLayout) {
  TEndCentral e;
  e.TotalEntries = 2;
  e.EntriesThisDisk = 2;
  e.CentralSize = 0x66;
  e.CentralOffset = 0x1234;
  e.SetComment("hi");
  platform::TMemoryStream s;
  e.WriteEndRecord(s);
  EXPECT_EQ(test_support::ToHex(s.Bytes()),
            test_support::ToHex(test_support::ParseHex(
                "18 10 31 41  00 00  00 00  02 00  02 00  66 00 00 00"
                "34 12 00 00  02 00  68 69")));
  // 22 fixed bytes plus the 2-byte comment.
  EXPECT_EQ(e.EndRecordSize(), 24);
}

// Builds a heap entry for the list tests; the list that adds it owns it and frees it.
TZipHeaderInfo* Make(const std::string& name, int32_t csize, int32_t usize,
                     int32_t offset, uint32_t dos = 0x5A8C6000u) {
  auto* h = new TZipHeaderInfo();
  h->SetFileName(name);
  h->CompressedSize = csize;
  h->UncompressedSize = usize;
  h->LocalHeaderOffset = offset;
  h->FileDateTime = dos;
  return h;
}

// Concatenates the file names in list order, so the single-letter names spell out the order.
std::string Order(const TSortedZip& list) {
  std::string out;
  for (int i = 0; i < list.Count(); ++i) out += list.Entry(i)->FileName();
  return out;
}

TEST(ZipHeaderTest, SortOrders) {
  struct Case {
    TZipSortMode mode;
    const char* want;
  } cases[] = {
      {TZipSortMode::ByNone, "bcad"},
      {TZipSortMode::ByName, "abcd"},
      {TZipSortMode::ByCompressedSize, "cbad"},  // largest first, ties kept
      {TZipSortMode::ByUnCompressedSize, "dbca"},
      {TZipSortMode::ByDate, "dbca"},  // newest first
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    // Each mode starts from the same four entries, and the owning list frees them at the end of
    // the iteration.
    TSortedZip list(platform::TDuplicates::dupAccept);
    list.SortMode = c.mode;
    list.Add(Make("b", 10, 50, 100, 0x5A8C6000u));
    list.Add(Make("c", 30, 40, 200, 0x5A8C6000u));
    list.Add(Make("a", 10, 10, 300, 0x5A8B6000u));
    list.Add(Make("d", 5, 90, 400, 0x5A8D6000u));
    // ByNone sorts by disk and then offset, checked with entries added out of offset order:
    // offsets 100, 200, 300, 400 give b c a d.
    if (c.mode == TZipSortMode::ByNone) {
      // Physical order.
      TSortedZip physical(platform::TDuplicates::dupError);
      physical.Add(Make("a", 0, 0, 300));
      physical.Add(Make("b", 0, 0, 100));
      physical.Add(Make("d", 0, 0, 400));
      physical.Add(Make("c", 0, 0, 200));
      EXPECT_EQ(Order(physical), "bcad");
      continue;
    }
    // Compressed sizes 10, 30, 10, 5 put c first, with b before a as the earlier of the tie.
    // Uncompressed sizes 50, 40, 10, 90 give d b c a. By date, d is newest and a oldest, and b
    // precedes c through the tie.
    EXPECT_EQ(Order(list), c.want);
  }
}

TEST(ZipHeaderTest, ByNameKeepsDuplicatesLaterFirst) {
  TSortedZip list(platform::TDuplicates::dupAccept);
  list.SortMode = TZipSortMode::ByName;
  // The names differ only in case, so ByName sees them as equal, and dupAccept places the later
  // one before the earlier.
  TZipHeaderInfo* first = Make("same", 0, 0, 1);
  TZipHeaderInfo* second = Make("SAME", 0, 0, 2);
  list.Add(first);
  list.Add(second);
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Entry(0), second);
}

TEST(ZipHeaderTest, ObjectListErrors) {
  TSortedZip list(platform::TDuplicates::dupError);
  list.Add(Make("a", 0, 0, 1));
  // Same disk and offset as "a" under the default ByNone mode, so Compare returns 0 and dupError
  // refuses it.
  TZipHeaderInfo* clash = Make("b", 0, 0, 1);
  EXPECT_THROW_MESSAGE(list.Add(clash), platform::EListError,
                       "Duplicate Object index");
  delete clash;  // a refused object stays with the caller
  EXPECT_THROW_MESSAGE(list.Put(0, nullptr), platform::EListError,
                       "Cannot <Put> an Object in a sorted list!");
  EXPECT_THROW_MESSAGE(list.Items(5), platform::EListError,
                       "List index out of bounds (5)");
  TZipHeaderInfo stranger;
  EXPECT_THROW_MESSAGE(list.Neighbour(&stranger, true), platform::EListError,
                       "tObject TZipHeaderInfo not in item list");
  EXPECT_EQ(list.Neighbour(nullptr, true), list.First());
  // With a single entry, the first one has no forward neighbour.
  EXPECT_EQ(list.Neighbour(list.First(), true), nullptr);
  TSortedZip ignoring(platform::TDuplicates::dupIgnore);
  ignoring.Add(Make("a", 0, 0, 1));
  TZipHeaderInfo* dup = Make("b", 0, 0, 1);
  EXPECT_EQ(ignoring.Add(dup), -1);  // stays with the caller
  delete dup;
}

}  // namespace
}  // namespace archive
