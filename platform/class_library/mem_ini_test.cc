/*
 * Checks TMemIniText through a subclass that parses its text as soon as it is built. A table of
 * parse cases compares the rebuilt text byte for byte and parses that output again to show it is a
 * fixed point. Separate tests cover case-blind lookups where the last name wins, section listings,
 * writes, erasing and deleting, the typed reads and existence checks of the ini base, and ANSI
 * text passing through unchanged. Each test builds its own ini, so no state is shared between
 * them.
 */
#include "platform/class_library/mem_ini.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/class_library/string_list.h"
#include "platform/text/ansi_text.h"

namespace platform {
namespace {

// The in-memory ini as both table databases build it: text in, parsed at
// once.
class TestIni : public TMemIniText {
 public:
  // The base constructor only stores the text; Reparse here fills the sections, which the base
  // leaves to a complete descendant.
  explicit TestIni(std::string text = "") : TMemIniText(std::move(text)) {
    Reparse();
  }
};

// Copies the list into a vector so EXPECT_EQ can compare it whole and print both sides on failure.
std::vector<std::string> ToVector(const TStringList& list) {
  std::vector<std::string> out;
  for (int i = 0; i < list.Count(); ++i) out.push_back(list[i]);
  return out;
}

// One parse case: a trace label, the input text and the exact text GetText must rebuild from it.
struct ParseCase {
  const char* name;
  std::string text;
  std::string rebuilt;
};

TEST(MemIniTextTest, ParseAndRebuildByteForByte) {
  const ParseCase kCases[] = {
      {"empty", "", ""},
      {"only comments and keys before any section", ";c\r\nk=v\r\nx\r\n", ""},
      {"the six-line example", "[A]\r\nk = v\r\nx\r\n;c\r\n\r\n[B]\r\n",
       "[A]\r\nk=v\r\nx\r\n\r\n[B]\r\n\r\n"},
      {"LF and CR line breaks, last line without break", "[A]\nk=1\rj=2",
       "[A]\r\nk=1\r\nj=2\r\n\r\n"},
      {"blanks and control characters trimmed",
       "\t [ Sec ] \t\r\n  name \t=  value  \r\n\x01 text \x02\r\n",
       "[Sec]\r\nname=value\r\ntext\r\n\r\n"},
      {"only the first = splits", "[S]\r\na = b = c\r\n=v\r\nk=\r\n",
       "[S]\r\na=b = c\r\n=v\r\nk=\r\n\r\n"},
      {"comment and empty lines inside a section dropped",
       "[S]\r\n ; note\r\n\r\n   \r\nk=v\r\n", "[S]\r\nk=v\r\n\r\n"},
      {"repeated sections both kept", "[S]\r\nk=1\r\n[s]\r\nk=2\r\n",
       "[S]\r\nk=1\r\n\r\n[s]\r\nk=2\r\n\r\n"},
      {"unclosed bracket is a plain line", "[S]\r\n[open\r\nclose]\r\n",
       "[S]\r\n[open\r\nclose]\r\n\r\n"},
      {"empty section name", "[]\r\nk=v\r\n", "[]\r\nk=v\r\n\r\n"},
      {"duplicate keys kept in order", "[S]\r\nK=1\r\nk=2\r\n",
       "[S]\r\nK=1\r\nk=2\r\n\r\n"},
  };
  // Parsing the rebuilt text again must give the same text, because it has no comments, blanks or
  // lines before a section left to drop.
  for (const ParseCase& c : kCases) {
    SCOPED_TRACE(c.name);
    TestIni ini(c.text);
    EXPECT_EQ(ini.GetText(), c.rebuilt);
    // The rebuilt text is a fixed point.
    TestIni again(ini.GetText());
    EXPECT_EQ(again.GetText(), c.rebuilt);
  }
}

TEST(MemIniTextTest, LookupsIgnoreCaseAndLastWins) {
  TestIni ini(
      "[Main]\r\nKey=first\r\nKEY=second\r\nbare\r\nEmpty=\r\n"
      "[main]\r\nOther=x\r\nkey=third\r\n");
  // The later of two sections of the same name is the one found.
  EXPECT_EQ(ini.ReadString("MAIN", "key", "d"), "third");
  EXPECT_EQ(ini.ReadString("main", "Other", "d"), "x");
  // Empty exists only in the first [Main]; the later [main] is the one found, so the lookup misses
  // and the default comes back.
  EXPECT_EQ(ini.ReadString("main", "Empty", "d"), "d");
  EXPECT_EQ(ini.ReadString("none", "key", "d"), "d");
  TestIni single("[S]\r\nKey=first\r\nKEY=second\r\nEmpty=\r\n");
  // Within one section the later of Key and KEY wins.
  EXPECT_EQ(single.ReadString("s", "key", "d"), "second");
  // Nothing after "=" is an empty value, not a missing key.
  EXPECT_EQ(single.ReadString("S", "empty", "d"), "");
  EXPECT_TRUE(single.ValueExists("s", "EMPTY"));
  EXPECT_FALSE(single.ValueExists("s", "absent"));
  EXPECT_FALSE(single.ValueExists("absent", "Key"));

  TStringList names;
  names.Add("stale");
  // ReadSections replaces the list: the stale entry goes, and both equal-named sections appear in
  // order with their own spelling.
  ini.ReadSections(names);
  EXPECT_EQ(ToVector(names), (std::vector<std::string>{"Main", "main"}));
}

TEST(MemIniTextTest, ReadSectionListsNamesAndBareLinesAsEmpty) {
  TestIni ini("[S]\r\na=1\r\nbare line\r\nb=2\r\n");
  TStringList names;
  names.Add("stale");
  // A line without "=" gives an empty name. The stale entry is dropped, and UpdateCount 0 shows
  // the list is not left inside an update.
  ini.ReadSection("s", names);
  EXPECT_EQ(ToVector(names), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(names.UpdateCount(), 0);
  // A missing section empties the list rather than leaving it untouched.
  ini.ReadSection("missing", names);
  EXPECT_EQ(names.Count(), 0);

  TStringList values;
  ini.ReadSectionValues("S", values);
  EXPECT_EQ(ToVector(values),
            (std::vector<std::string>{"a=1", "bare line", "b=2"}));
  // Reading the section leaves the content unchanged.
  EXPECT_EQ(ini.GetText(), "[S]\r\na=1\r\nbare line\r\nb=2\r\n\r\n");
}

TEST(MemIniTextTest, WriteStringReplacesOrAppends) {
  TestIni ini("[FILEINFO]\r\nVERSION=16.00\r\n");
  // The key matches ignoring case, and the line is replaced using the name as now given, so
  // VERSION becomes version.
  ini.WriteString("fileinfo", "version", "17.00");
  // An unknown section is appended. Written names and values keep their blanks, unlike parsed
  // lines.
  ini.WriteString("New", " raw ", " kept as given ");
  // A new key goes to the end of its section.
  ini.WriteString("FileInfo", "Extra", "1");
  EXPECT_EQ(ini.GetText(),
            "[FILEINFO]\r\nversion=17.00\r\nExtra=1\r\n\r\n"
            "[New]\r\n raw = kept as given \r\n\r\n");
  EXPECT_EQ(ini.ReadString("NEW", " RAW ", "d"), " kept as given ");
}

TEST(MemIniTextTest, EraseAndDelete) {
  TestIni ini("[A]\r\nk=1\r\nj=2\r\n[B]\r\nx=1\r\n[a]\r\nk=3\r\n");
  ini.EraseSection("A");  // the later "[a]"
  // With the later [a] erased, DeleteKey reaches the first [A] and removes its k. Missing sections
  // and keys change nothing.
  ini.DeleteKey("a", "K");
  ini.DeleteKey("missing", "k");
  ini.EraseSection("missing");
  EXPECT_EQ(ini.GetText(), "[A]\r\nj=2\r\n\r\n[B]\r\nx=1\r\n\r\n");
  // AddSection appends a second B after the parsed one. Lookups now find the new one, so x in the
  // first B is hidden.
  THashedStringList* added = ini.AddSection("B");
  added->Add("y=2");
  EXPECT_EQ(ini.ReadString("b", "y", ""), "2");
  EXPECT_EQ(ini.ReadString("b", "x", "d"), "d");
  ini.ClearSections();
  EXPECT_EQ(ini.GetText(), "");
  EXPECT_FALSE(ini.GetCaseSensitive());
  EXPECT_EQ(ini.FileName(), "");
}

TEST(MemIniTextTest, TypedReadsAndExistenceFromTheIniBase) {
  TestIni ini("[S]\r\nn=42\r\nh=0x1F\r\nd=$10\r\nbad=4x\r\nb=1\r\n[E]\r\n");
  // ReadInteger takes decimal, 0x hex and $ hex; text that is not a whole number gives the
  // default.
  EXPECT_EQ(ini.ReadInteger("s", "N", 0), 42);
  EXPECT_EQ(ini.ReadInteger("S", "h", 0), 31);
  EXPECT_EQ(ini.ReadInteger("S", "d", 0), 16);
  EXPECT_EQ(ini.ReadInteger("S", "bad", 7), 7);
  EXPECT_EQ(ini.ReadInteger("S", "missing", -3), -3);
  EXPECT_TRUE(ini.ReadBool("S", "b", false));
  EXPECT_TRUE(ini.ReadBool("S", "missing", true));
  // The typed writes store text: -5, and 0 for false.
  ini.WriteInteger("S", "n", -5);
  ini.WriteBool("S", "b", false);
  EXPECT_EQ(ini.ReadString("S", "n", ""), "-5");
  EXPECT_EQ(ini.ReadString("S", "b", ""), "0");
  EXPECT_TRUE(ini.SectionExists("s"));
  EXPECT_FALSE(ini.SectionExists("E"));  // present but without lines
  EXPECT_FALSE(ini.SectionExists("none"));
  EXPECT_TRUE(ini.ValueExists("S", "H"));
  EXPECT_FALSE(ini.ValueExists("S", "zz"));
}

TEST(MemIniTextTest, ChineseNamesAndValuesPassThrough) {
  // Ansi turns the UTF-8 literals into the ANSI bytes the ini holds; the blanks around them are
  // trimmed and the bytes come back unchanged.
  const std::string section = Ansi(u8"工程信息");
  const std::string key = Ansi(u8"名称");
  const std::string value = Ansi(u8"办公楼");
  TestIni ini("[" + section + "]\r\n " + key + " = " + value + " \r\n");
  EXPECT_EQ(ini.ReadString(section, key, ""), value);
  EXPECT_EQ(ini.GetText(),
            "[" + section + "]\r\n" + key + "=" + value + "\r\n\r\n");
}

}  // namespace
}  // namespace platform
