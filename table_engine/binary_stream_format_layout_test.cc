/*
 * Tests for the binary table stream layout: hex fixtures are read into a BinaryTableImage, checked
 * value by value and written back byte for byte, and images built in memory are written and read
 * again. Fixture parses one hex file from the source tree. ReadImage reads one table and requires
 * that it consumed every byte. WriteImage serializes into a memory stream with the given options.
 * Def and Value build field definitions and reach single values. The later tests cover older
 * stream versions, type and kind name lookup, raw bytes and text truncation, and the fixed error
 * messages for cut or corrupted input.
 */
#include "table_engine/binary_stream_format_layout.h"

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include "gtest/gtest.h"
#include "platform/base/errors.h"
#include "platform/text/ansi_text.h"
#include "table_engine/errors.h"
#include "testing/byte_builder.h"

namespace table_engine {
namespace {

using platform::Ansi;
using platform::EReadError;
using platform::TMemoryStream;
using platform::TReadOnlyMemoryStream;
using test_support::ParseHex;
using test_support::ToHex;

// The golden fixtures are commented hex built by an independent encoder
// (binary_stream_format_testdata/make_fixtures.py) from the byte layout.
std::string Fixture(const std::string& name) {
  // BL_SOURCE_DIR must come from the build; the path is rooted in the source tree, so the tests do
  // not depend on the working directory.
  const std::string path = std::string(BL_SOURCE_DIR) +
                           "/table_engine/binary_stream_format_testdata/" +
                           name + ".hex";
  std::ifstream in(path, std::ios::binary);
  // EXPECT rather than ASSERT: a missing file is reported but the function still returns what
  // ParseHex makes of the empty text, so the calling test goes on and fails later.
  EXPECT_TRUE(in.good()) << path;
  std::stringstream text;
  // Streaming rdbuf copies the whole file into the string in one step.
  text << in.rdbuf();
  return ParseHex(text.str());
}

BinaryTableImage ReadImage(const std::string& bytes) {
  TReadOnlyMemoryStream stream(bytes);
  BinaryTableImage image = BinaryTableImage::Read(stream);
  // Relies on Read leaving the stream just after the table's last byte; a fixture with trailing
  // bytes, or a reader that stops early, fails here.
  EXPECT_EQ(stream.Position(), static_cast<int64_t>(bytes.size()));
  return image;
}

std::string WriteImage(const BinaryTableImage& image,
                       const BinaryImageWriteOptions& options = {}) {
  TMemoryStream stream;
  image.Write(stream, options);
  // The bytes are copied into a string so they can be compared as hex with the fixtures.
  return std::string(stream.Bytes());
}

BinaryFieldDef Def(const char* name, TFieldType type, int32_t size = 0) {
  BinaryFieldDef def;
  // The display name equals the name; every other member keeps its default (fkData, no flags,
  // empty mask and default expression).
  def.name = def.display_name = name;
  def.type = type;
  def.size = size;
  return def;
}

const BinaryValue& Value(const BinaryTableImage& image, size_t record,
                         size_t field, size_t version = 0) {
  // at() throws std::out_of_range, so a wrong record, version or field count fails the test
  // instead of reading past a vector.
  return image.records.at(record).versions.at(version).values.at(field);
}

// Every golden fixture of the current version is read and written back byte
// for byte.
TEST(BinaryStreamLayoutTest, GoldenFixturesRoundTripByteForByte) {
  // old_251 is also the reference of OlderStreamVersions, so this loop also checks that reference
  // round-trips on its own.
  for (const char* name :
       {"minimal", "mixed", "integers", "floats", "currency", "dates", "memo",
        "empty", "indexes", "deltas", "old_251"}) {
    SCOPED_TRACE(name);
    const std::string bytes = Fixture(name);
    const BinaryTableImage image = ReadImage(bytes);
    EXPECT_EQ(image.stream_version, 251);
    BinaryImageWriteOptions options;
    // Only the deltas fixture stores older record versions; without save_deltas they are dropped
    // on write, as DeltasKeepOlderVersions shows, and the bytes would differ.
    options.save_deltas = std::string(name) == "deltas";
    // Comparing hex strings makes a failure print the differing bytes in readable form.
    EXPECT_EQ(ToHex(WriteImage(image, options)), ToHex(bytes));
  }
}

TEST(BinaryStreamLayoutTest, MinimalTable) {
  const BinaryTableImage image = ReadImage(Fixture("minimal"));
  ASSERT_EQ(image.field_defs.size(), 1u);
  const BinaryFieldDef& f = image.field_defs[0];
  EXPECT_EQ(f.name, "ID");
  EXPECT_EQ(f.type, TFieldType::ftInteger);
  EXPECT_EQ(f.size, 0);
  EXPECT_EQ(f.display_name, "ID");
  // The width 10 comes from the fixture; Def would leave it at 0.
  EXPECT_EQ(f.display_width, 10);
  EXPECT_FALSE(f.required);
  EXPECT_EQ(f.kind, TFieldKind::fkData);
  EXPECT_TRUE(image.index_defs.empty());
  ASSERT_EQ(image.records.size(), 1u);
  EXPECT_EQ(image.records[0].versions.size(), 1u);
  EXPECT_EQ(image.records[0].versions[0].status, 0);
  EXPECT_FALSE(Value(image, 0, 0).is_null);
  EXPECT_EQ(Value(image, 0, 0).integer, 1);
}

TEST(BinaryStreamLayoutTest, MixedTypesNullsAndChineseText) {
  const BinaryTableImage image = ReadImage(Fixture("mixed"));
  ASSERT_EQ(image.field_defs.size(), 8u);
  // Ansi turns the UTF-8 literal into the ANSI bytes the image holds, so names and texts are
  // compared in the stored encoding.
  EXPECT_EQ(image.field_defs[1].display_name, Ansi(u8"名称"));
  EXPECT_EQ(image.field_defs[1].size, 20);
  EXPECT_TRUE(image.field_defs[3].required);
  EXPECT_TRUE(image.field_defs[5].read_only);
  EXPECT_EQ(image.field_defs[6].type, TFieldType::ftBCD);
  EXPECT_EQ(image.field_defs[7].kind, TFieldKind::fkInternalCalc);
  EXPECT_EQ(image.field_defs[7].default_expression, "0");
  ASSERT_EQ(image.records.size(), 3u);
  EXPECT_EQ(Value(image, 0, 0).integer, 1);
  EXPECT_EQ(Value(image, 0, 1).text, Ansi(u8"钢筋混凝土"));
  EXPECT_EQ(Value(image, 0, 2).number, 12.5);
  EXPECT_EQ(Value(image, 0, 3).integer, 3);
  EXPECT_EQ(Value(image, 0, 4).text, "plain memo");
  EXPECT_TRUE(Value(image, 0, 5).boolean);
  // Currency is compared by its raw scaled value: 123456 is 12.3456 times 10000.
  EXPECT_EQ(Value(image, 0, 6).currency.raw(), 123456);
  // Field 7 has default expression "0" yet reads null, so reading does not apply the default.
  EXPECT_TRUE(Value(image, 0, 7).is_null);
  EXPECT_EQ(image.records[1].versions[0].status, 2);
  EXPECT_EQ(Value(image, 1, 1).text, "ab");
  for (int f : {2, 3, 4, 6}) EXPECT_TRUE(Value(image, 1, f).is_null) << f;
  EXPECT_FALSE(Value(image, 1, 5).boolean);
  EXPECT_EQ(Value(image, 1, 7).number, 0.25);
  EXPECT_EQ(image.records[2].versions[0].status, 1);
  EXPECT_TRUE(Value(image, 2, 1).is_null);
  // EXPECT_EQ cannot tell -0.0 from 0.0; signbit shows that the sign of a negative zero survives.
  EXPECT_TRUE(std::signbit(Value(image, 2, 2).number));
  EXPECT_EQ(Value(image, 2, 3).integer, -7);
  EXPECT_EQ(Value(image, 2, 4).text, Ansi(u8"备注"));
  EXPECT_TRUE(Value(image, 2, 5).is_null);
  // Raw -15000 is -1.5 at the scale of 10000.
  EXPECT_EQ(Value(image, 2, 6).currency.raw(), -15000);
}

TEST(BinaryStreamLayoutTest, EveryIntegerWidth) {
  const BinaryTableImage image = ReadImage(Fixture("integers"));
  // The values sit on both sides of the 8-, 16- and 32-bit limits (127/128, -128/-129,
  // 32767/32768, ...), so every integer width the encoding could use for an int32 is read.
  const int32_t expected[] = {
      0,      1,     -1,         100,
      127,    -128,  128,        -129,
      1000,   32767, -32768,     32768,
      -32769, 70000, 2147483647, std::numeric_limits<int32_t>::min()};
  ASSERT_EQ(image.records.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(Value(image, i, 0).integer, expected[i]);
  }
}

TEST(BinaryStreamLayoutTest, Floats) {
  const BinaryTableImage image = ReadImage(Fixture("floats"));
  const double expected[] = {-0.0,
                             std::numeric_limits<double>::denorm_min(),
                             std::numeric_limits<double>::min(),
                             1e308,
                             0.1,
                             1.0,
                             -123.456};
  ASSERT_EQ(image.records.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    const double d = Value(image, i, 0).number;
    // memcmp compares the bits, so -0.0, the smallest denormal and the smallest normal must come
    // back exactly, with no float rounding or sign folding.
    EXPECT_EQ(std::memcmp(&d, &expected[i], 8), 0) << i;
  }
}

TEST(BinaryStreamLayoutTest, CurrencyAndBcd) {
  const BinaryTableImage image = ReadImage(Fixture("currency"));
  EXPECT_EQ(Value(image, 0, 0).currency.raw(), 123456);
  EXPECT_EQ(Value(image, 0, 1).currency.raw(), 123456);
  EXPECT_EQ(Value(image, 1, 0).currency.raw(), -1);
  EXPECT_EQ(Value(image, 1, 1).currency.raw(), -1);
}

TEST(BinaryStreamLayoutTest, DatesTimesAndNulls) {
  const BinaryTableImage image = ReadImage(Fixture("dates"));
  EXPECT_EQ(Value(image, 0, 0).number, 45351.0);
  EXPECT_EQ(Value(image, 0, 1).number, 0.5);
  EXPECT_EQ(Value(image, 0, 2).number, 45351.5);
  EXPECT_EQ(Value(image, 1, 0).number, -1.0);
  EXPECT_EQ(Value(image, 1, 2).number, -1.25);
  // The third record has all three fields null.
  for (int f = 0; f < 3; ++f) EXPECT_TRUE(Value(image, 2, f).is_null);
}

// A stored date of 0 and a time of midnight read back as null.
TEST(BinaryStreamLayoutTest, ZeroDateAndMidnightReadAsNull) {
  // Built in memory: the writer stores the non-null 0 as it stands, so the test checks the
  // read-side rule that turns a stored 0 into null.
  BinaryTableImage image;
  image.field_defs = {Def("D", TFieldType::ftDate),
                      Def("T", TFieldType::ftTime)};
  BinaryValue zero;
  zero.is_null = false;
  zero.number = 0;
  // One record with one version of status 0 holding both zero values.
  image.records.push_back({{{0, {zero, zero}}}});
  const BinaryTableImage back = ReadImage(WriteImage(image));
  EXPECT_TRUE(Value(back, 0, 0).is_null);
  EXPECT_TRUE(Value(back, 0, 1).is_null);
}

TEST(BinaryStreamLayoutTest, MemoOver255Bytes) {
  const std::string bytes = Fixture("memo");
  const BinaryTableImage image = ReadImage(bytes);
  // 300 bytes exceeds the 255 a short string allows; the next row, 200 double-byte characters, is
  // 400 bytes of ANSI text.
  EXPECT_EQ(Value(image, 0, 0).text, std::string(300, 'x'));
  std::string han;
  for (int i = 0; i < 200; ++i) han += Ansi(u8"汉");
  EXPECT_EQ(Value(image, 1, 0).text, han);
  // The byte search pins the encoded form of the long value, not only its decoded text.
  EXPECT_NE(bytes.find(ParseHex("0c 2c 01 00 00")), std::string::npos);
}

TEST(BinaryStreamLayoutTest, EmptyTable) {
  const BinaryTableImage image = ReadImage(Fixture("empty"));
  EXPECT_EQ(image.field_defs.size(), 2u);
  EXPECT_TRUE(image.records.empty());
  // The tail: empty index definitions, empty records list.
  const std::string bytes = Fixture("empty");
  EXPECT_EQ(ToHex(bytes.substr(bytes.size() - 5)), "00 01 00 01 00");
}

TEST(BinaryStreamLayoutTest, IndexDefinitionsWithAllFlags) {
  const BinaryTableImage image = ReadImage(Fixture("indexes"));
  ASSERT_EQ(image.index_defs.size(), 5u);
  const BinaryIndexDef& d = image.index_defs[0];
  EXPECT_EQ(d.name, "IX_DESC");
  EXPECT_EQ(d.fields, "ID");
  EXPECT_TRUE(d.descending);
  // Indexes 0 to 3 each set a single flag (checked fully for index 0); index 4 sets all four.
  EXPECT_FALSE(d.case_insensitive || d.non_maintained || d.unique);
  EXPECT_TRUE(image.index_defs[1].case_insensitive);
  EXPECT_TRUE(image.index_defs[2].non_maintained);
  // The fields list stays one semicolon-separated string; it is not split.
  EXPECT_EQ(image.index_defs[2].fields, "ID;NAME");
  EXPECT_TRUE(image.index_defs[3].unique);
  const BinaryIndexDef& all = image.index_defs[4];
  EXPECT_TRUE(all.descending && all.case_insensitive && all.non_maintained &&
              all.unique);
}

TEST(BinaryStreamLayoutTest, DeltasKeepOlderVersions) {
  const std::string bytes = Fixture("deltas");
  const BinaryTableImage image = ReadImage(bytes);
  // Versions are kept newest first: index 0 is the current row, index 1 the older one.
  ASSERT_EQ(image.records[0].versions.size(), 2u);
  EXPECT_EQ(image.records[0].versions[0].status, 1);
  EXPECT_EQ(Value(image, 0, 1, 0).text, "new");
  EXPECT_EQ(image.records[0].versions[1].status, 0);
  EXPECT_EQ(Value(image, 0, 1, 1).text, "old");
  // Status 3 is the largest that ReadRecordStatus accepts.
  EXPECT_EQ(image.records[1].versions[0].status, 3);
  // Without deltas only the newest version is written.
  const BinaryTableImage newest = ReadImage(WriteImage(image));
  EXPECT_EQ(newest.records[0].versions.size(), 1u);
  EXPECT_EQ(Value(newest, 0, 1).text, "new");
}

// The same table as stream versions 100, 230, 249 and 250 reads like the
// current one and is written back in the current layout.
TEST(BinaryStreamLayoutTest, OlderStreamVersions) {
  const std::string current = Fixture("old_251");
  const BinaryTableImage want = ReadImage(current);
  for (int version : {100, 230, 249, 250}) {
    SCOPED_TRACE(version);
    const BinaryTableImage image =
        ReadImage(Fixture("old_" + std::to_string(version)));
    EXPECT_EQ(image.stream_version, version);
    // SameAs must ignore stream_version, which differs here (for example 100 against 251).
    EXPECT_TRUE(image.SameAs(want));
    // Writing always uses the current layout, whatever version was read.
    EXPECT_EQ(ToHex(WriteImage(image)), ToHex(current));
  }
}

// Two tables appended in one stream are read one after the other.
TEST(BinaryStreamLayoutTest, TwoTablesInOneStream) {
  const std::string a = Fixture("mixed");
  const std::string b = Fixture("minimal");
  const std::string both = a + b;
  // The tables follow each other with no separator; the second Read starts exactly where the first
  // stopped.
  TReadOnlyMemoryStream stream(both);
  const BinaryTableImage first = BinaryTableImage::Read(stream);
  EXPECT_EQ(stream.Position(), static_cast<int64_t>(a.size()));
  const BinaryTableImage second = BinaryTableImage::Read(stream);
  EXPECT_EQ(stream.Position(), static_cast<int64_t>(both.size()));
  EXPECT_EQ(first.field_defs.size(), 8u);
  EXPECT_EQ(second.field_defs.size(), 1u);
}

TEST(BinaryStreamLayoutTest, TypeAndKindNames) {
  EXPECT_EQ(FieldTypeFromName("String"), TFieldType::ftString);
  // Stored names do not always follow the enum names: "FMTBcdField" gives ftFMTBcd and "HugeClob"
  // gives ftOraClob.
  EXPECT_EQ(FieldTypeFromName("FMTBcdField"), TFieldType::ftFMTBcd);
  EXPECT_EQ(FieldTypeFromName("dBaseOle"), TFieldType::ftDBaseOle);
  EXPECT_EQ(FieldTypeFromName("HugeClob"), TFieldType::ftOraClob);
  // The lookup is exact and case-sensitive: a wrong case ("string"), a prefix ("Strin"), the empty
  // name and names of types that exist but are not loadable all raise the same message with the
  // name inserted.
  for (const char* bad : {"WideString", "Variant", "string", "Unknown",
                          "Cursor", "DataSet", "", "Strin"}) {
    SCOPED_TRACE(bad);
    try {
      FieldTypeFromName(bad);
      ADD_FAILURE() << "accepted";
    } catch (const EMemTableError& e) {
      EXPECT_EQ(e.Message(), std::string("Unknown field type (") + bad + ")");
    }
  }
  // Every loadable type's stored name must map back to the same type; types that cannot be loaded
  // are skipped.
  for (int i = 0; i < platform::kFieldTypeCount; ++i) {
    const auto t = static_cast<TFieldType>(i);
    if (IsLoadableFieldType(t)) {
      EXPECT_EQ(FieldTypeFromName(FieldTypeName(t)), t);
    }
  }
  EXPECT_EQ(FieldKindFromName("Lookup"), TFieldKind::fkLookup);
  EXPECT_EQ(FieldKindFromName("Aggregate"), TFieldKind::fkAggregate);
  // Unlike a type name, an unknown kind name does not fail: it falls back to fkData.
  EXPECT_EQ(FieldKindFromName("nonsense"), TFieldKind::fkData);
  EXPECT_STREQ(FieldKindName(TFieldKind::fkInternalCalc), "InternalCalc");
}

// Bytes and blob values follow the text rule only where it gives their
// bytes back exactly, else they are written raw; text that is not
// well-formed code page 936 is written raw too; truncation keeps
// double-byte characters whole.
TEST(BinaryStreamLayoutTest, RawBytesAndTruncation) {
  BinaryTableImage image;
  image.field_defs = {Def("B", TFieldType::ftBlob),
                      Def("V", TFieldType::ftBlob),
                      Def("S", TFieldType::ftString, 5)};
  BinaryValue blob, valid, text;
  blob.is_null = valid.is_null = text.is_null = false;
  // A lead byte followed by 0 is not well-formed code page 936, so this blob must be written raw.
  blob.text = std::string("\xd6\x00\xff", 3);  // lead byte without trail
  valid.text = std::string("\xd6\xd0\x00\xff", 4);
  // Field S has size 5, but the text ends in a lone lead byte, so it is written raw, not cut or
  // converted.
  text.text = "ab\xd6";  // cut inside a double-byte character
  image.records.push_back({{{0, {blob, valid, text}}}});
  const std::string bytes = WriteImage(image);
  EXPECT_NE(bytes.find(ParseHex("08 06 03 d6 00 ff")), std::string::npos);
  // Only the well-formed value is expected in the UTF-8 string form; the other two values are
  // expected in the raw short-string form.
  EXPECT_NE(bytes.find(ParseHex("08 14 07 00 00 00 e4 b8 ad 00 ef a3 b5")),
            std::string::npos);
  EXPECT_NE(bytes.find(ParseHex("08 06 03 61 62 d6")), std::string::npos);
  // Reading back must give every value's bytes exactly, whichever form was written.
  EXPECT_TRUE(ReadImage(bytes).SameAs(image));

  const std::string s = Ansi(u8"ab中文");
  // "ab中文" is 6 ANSI bytes: two ASCII and two double-byte characters. Size 3 would end inside 中,
  // so 2; 4 and 5 give 4; 100 gives the whole 6.
  EXPECT_EQ(AnsiPrefixLength(s, 3), 2u);
  EXPECT_EQ(AnsiPrefixLength(s, 4), 4u);
  EXPECT_EQ(AnsiPrefixLength(s, 5), 4u);
  EXPECT_EQ(AnsiPrefixLength(s, 100), 6u);
}

// Hostile streams give the fixed errors and never crash or allocate by the
// stream's word.
TEST(BinaryStreamLayoutTest, TruncationAtEveryOffset) {
  for (const char* name : {"mixed", "old_100", "old_230", "deltas"}) {
    SCOPED_TRACE(name);
    const std::string bytes = Fixture(name);
    // Every proper prefix, from the empty stream up, must fail with the read error; any other
    // exception type is not caught and fails the test.
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
      SCOPED_TRACE(cut);
      const std::string head = bytes.substr(0, cut);
      TReadOnlyMemoryStream stream(head);
      try {
        BinaryTableImage::Read(stream);
        ADD_FAILURE() << "loaded";
      } catch (const EReadError& e) {
        EXPECT_EQ(e.Message(), platform::kSReadError);
      }
    }
  }
}

struct HostileCase {
  const char* name;
  std::string bytes;
  const char* message;
};

TEST(BinaryStreamLayoutTest, HostileStreams) {
  const std::string minimal = Fixture("minimal");
  // The replacement overwrites bytes in place and keeps the length, so the offsets listed below
  // stay valid.
  auto patched = [&](size_t at, const std::string& with) {
    std::string s = minimal;
    s.replace(at, with.size(), with);
    return s;
  };
  // Offsets in the minimal fixture: 0 signature, 4 version, 7 field list,
  // 8 name, 12 type name, 21 size, 23 display, 27 mask, 29 width,
  // 31 required, 32 read only, 33 kind, 39 default, 41 end, 42 index list,
  // 44 records, 45 record, 46 status, 48 null flag, 49 value, 51 ends.
  const HostileCase cases[] = {
      {"empty", "", platform::kSReadError},
      {"wrong signature", patched(0, "TPF1"), platform::kSInvalidImage},
      {"text file", "hello world", platform::kSInvalidImage},
      {"bad type name", patched(14, "X"), "Unknown field type (Xnteger)"},
      {"integer where name", patched(8, ParseHex("02 02")),
       platform::kSInvalidPropertyValue},
      {"bad required flag", patched(31, ParseHex("02")),
       platform::kSInvalidPropertyValue},
      {"bad null flag", patched(48, ParseHex("0a")),
       platform::kSInvalidPropertyValue},
      {"status 4", patched(46, ParseHex("02 04")),
       platform::kSInvalidPropertyValue},
      {"status -1", patched(46, ParseHex("02 ff")),
       platform::kSInvalidPropertyValue},
      {"string where integer value", patched(49, ParseHex("06 00")),
       platform::kSInvalidPropertyValue},
      {"tag past the last", patched(44, ParseHex("77")),
       platform::kSInvalidPropertyValue},
      {"huge name length", patched(8, ParseHex("0c ff ff ff 7f")),
       platform::kSReadError},
      {"huge utf8 name", patched(8, ParseHex("14 ff ff ff ff")),
       platform::kSReadError},
      {"huge utf16 name", patched(8, ParseHex("12 ff ff ff 7f")),
       platform::kSReadError},
      {"string size 65536",
       minimal.substr(0, 12) + ParseHex("06 06 53 74 72 69 6e 67 04 00 00 01 00"),
       platform::kSInvalidPropertyValue},
      {"negative size", patched(21, ParseHex("02 ff")),
       platform::kSInvalidPropertyValue},
      {"no fields", ParseHex("54 50 46 30 03 fb 00 01 00 01 00 01 00"),
       kSCouldntDetermineFieldCount},
      {"records list never ends", minimal.substr(0, minimal.size() - 1),
       platform::kSReadError},
  };
  // The cases catch the common base exception, so filer errors and EMemTableError are both checked
  // by their message alone.
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own stream over its own bytes, so no case depends on the stream position
    // left by another.
    TReadOnlyMemoryStream stream(c.bytes);
    try {
      BinaryTableImage::Read(stream);
      ADD_FAILURE() << "loaded";
    } catch (const platform::Exception& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
}

}  // namespace
}  // namespace table_engine
