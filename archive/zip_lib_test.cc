/*
 * Tests for the zip_lib helpers. They check percentage rounding, DOS date clamping and round
 * trips, name and slash handling, and file moves and temp files through test_support::MemoryEnv.
 * The name cases include double-byte bytes to show that separator replacement happens only on
 * character boundaries.
 */
#include "archive/zip_lib.h"

#include <gtest/gtest.h>

#include "archive/zr_unpack.h"
#include "testing/memory_env.h"

namespace archive {
namespace {

TEST(ZipLibTest, Percent) {
  struct Case {
    int64_t whole, part;
    int32_t want;
  } cases[] = {
      {0, 5, 0},   {-3, 5, 0},    {200, 1, 0},   {200, 3, 2},
      {200, 5, 2}, {200, 7, 4},   {100, 50, 50}, {3, 1, 33},
      {3, 2, 67},  {10, 20, 100}, {8, 1, 12},    {8, 3, 38},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.whole) + " " + std::to_string(c.part));
    EXPECT_EQ(Percent64(c.whole, c.part), c.want);
    EXPECT_EQ(
        Percent(static_cast<int32_t>(c.whole), static_cast<int32_t>(c.part)),
        c.want);
  }
  // part * 100 overflows 64 bits here, and the 128-bit arithmetic keeps the result at 100.
  EXPECT_EQ(Percent64(INT64_MAX, INT64_MAX), 100);
}

TEST(ZipLibTest, FixDosDateTime) {
  // 2025-04-12 12:00:00 is valid and comes back bit for bit.
  EXPECT_EQ(FixDosDateTime(0x5A8C6000u), 0x5A8C6000u);
  // Month 0 and day 0 of 2000 become 1 January 2000.
  const uint32_t zero_day = (20u << 25) | (0u << 21) | (0u << 16);
  // Both zero fields are lifted to 1, so the value is re-packed with the year unchanged.
  EXPECT_EQ(FixDosDateTime(zero_day), (20u << 25) | (1u << 21) | (1u << 16));
  // Hours 31, minutes 63, seconds 62 clamp to 23:59:58 (seconds halved).
  const uint32_t bad_time =
      (20u << 25) | (1u << 21) | (1u << 16) | (31u << 11) | (63u << 5) | 31u;
  // The seconds field 31 reads as 62, is clamped to 59 and is stored halved as 29.
  EXPECT_EQ(FixDosDateTime(bad_time) & 0xFFFF, (23u << 11) | (59u << 5) | 29u);
  // Year 2107 clamps to 2099; month 15 to 12.
  const uint32_t late = (127u << 25) | (15u << 21) | (1u << 16);
  // Only the date half is compared: 119 is 2099 - 1980, month 12, day 1.
  EXPECT_EQ(FixDosDateTime(late) >> 16, (119u << 9) | (12u << 5) | 1u);
  platform::TDateTime dt = 0;
  ASSERT_TRUE(DosDateTimeToDateTime(0x5A8C6000u, dt));
  // A valid value survives decoding and re-encoding bit for bit.
  EXPECT_EQ(DateTimeToDosDateTime(dt), 0x5A8C6000u);
  EXPECT_FALSE(
      DosDateTimeToDateTime((20u << 25) | (2u << 21) | (31u << 16), dt));
}

TEST(ZipLibTest, NamesAndWildcards) {
  EXPECT_TRUE(HasWildcard("a|b"));
  EXPECT_TRUE(HasWildcard("*.tab"));
  EXPECT_TRUE(HasWildcard("<a>"));
  EXPECT_FALSE(HasWildcard("plain\\name.dat"));
  EXPECT_EQ(RightStr("abcdef", 3), "def");
  EXPECT_EQ(RightStr("ab", 3), "ab");
  EXPECT_EQ(LeftStr("abcdef", 2), "ab");
  EXPECT_EQ(LeftStr("ab", 0), "");
  std::string s = "a\\b\\c";
  SlashesFromBackslashes(s);
  EXPECT_EQ(s, "a/b/c");
  BackslashesFromSlashes(s);
  EXPECT_EQ(s, "a\\b\\c");
  // ChangeFileExt and ExtractFileExt come from zr_unpack.h.
  EXPECT_EQ(ChangeFileExt("/d/x.vkz", ".zfc"), "/d/x.zfc");
  // The dot in the folder name is not taken as an extension.
  EXPECT_EQ(ChangeFileExt("/d.e/x", ".003"), "/d.e/x.003");
  EXPECT_EQ(ExtractFileExt("/d/SETUP.EXE"), ".EXE");
  // The drive-relative path gains a backslash after the colon.
  EXPECT_EQ(ShortPathOf(*platform::Env::Default(), "C:data"), "C:\\data");
}

// Names are code page 936 text: the trail byte 5Ch of a double-byte
// character (乗 = 81 5C) is part of that character, never a separator.
TEST(ZipLibTest, DoubleByteNamesKeepTheirTrailBytes) {
  struct Case {
    std::string ansi;    // as the system names it
    std::string stored;  // as written in a header
  } cases[] = {
      {"00\\\x81\x5c", "00/\x81\x5c"},
      {"00\\\x81\x5cX", "00/\x81\x5cX"},
      {"\x81\x5c\\\x81\x5c", "\x81\x5c/\x81\x5c"},
      {"\x81\x41\\\x81\x61", "\x81\x41/\x81\x61"},  // ASCII-letter trails
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ansi);
    std::string s = c.ansi;
    SlashesFromBackslashes(s);
    EXPECT_EQ(s, c.stored);
    BackslashesFromSlashes(s);
    EXPECT_EQ(s, c.ansi);
  }
  // A trail byte 5Ch at the end of a name must not be read as a separator that ends the extension.
  EXPECT_EQ(ChangeFileExt("/d/a.\x81\x5c", ".zfc"), "/d/a.zfc");
  EXPECT_EQ(ExtractFileExt("/d/a.\x81\x5c"), ".\x81\x5c");
  EXPECT_EQ(ChangeFileExt("/d/\x81\x5c", ".001"), "/d/\x81\x5c.001");
}

// The in-memory Env lets the test check the files left behind.
TEST(ZipLibTest, MoveFileToReplacesAtomically) {
  test_support::MemoryEnv env;
  ASSERT_TRUE(env.SetFileContents("/d/new", "new bytes").ok());
  ASSERT_TRUE(env.SetFileContents("/d/old", "old bytes").ok());
  EXPECT_TRUE(MoveFileTo(env, "/d/new", "/d/old"));
  EXPECT_EQ(*env.FileContents("/d/old"), "new bytes");
  EXPECT_FALSE(env.FileExists("/d/new"));
  // No leftover side file named after dest remains.
  EXPECT_FALSE(env.FileExists("/d/old$$$"));
  const std::string temp = MakeTempFileName(env, "/d");
  // The temp name lies in the given folder and carries the "QVJ" prefix.
  EXPECT_NE(temp.find("/d/QVJ"), std::string::npos);
  EXPECT_TRUE(env.FileExists(temp));
}

}  // namespace
}  // namespace archive
