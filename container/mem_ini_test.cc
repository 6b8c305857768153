/*
 * Tests what the container's memory ini adds to the platform's one. HasKey looks up named lines
 * without regard to case. SetSectionValues replaces a section, appends a new one and accepts a
 * section's own lines. The Modified flag is set by changing calls, kept by SetText and left alone
 * by reads.
 */
#include "container/mem_ini.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/class_library/string_list.h"

namespace container {
namespace {

// Parsing, lookups and text are the platform's in-memory ini (tested
// there); this build adds HasKey, SetSectionValues and the modified flag.

TEST(TcfsMemIniTest, HasKeyTellsEmptyValuesFromMissingKeys) {
  // KEY repeats Key in other case; Empty has an empty value; bare has no '=', so it names no key.
  TcfsMemIni ini("[S]\r\nKey=first\r\nKEY=second\r\nEmpty=\r\nbare\r\n");
  EXPECT_TRUE(ini.HasKey("s", "EMPTY"));
  EXPECT_TRUE(ini.HasKey("S", "key"));
  EXPECT_FALSE(ini.HasKey("s", "absent"));
  EXPECT_FALSE(ini.HasKey("s", "bare"));
  EXPECT_FALSE(ini.HasKey("absent", "Key"));
}

TEST(TcfsMemIniTest, SetSectionValuesReplacesOrAddsASection) {
  TcfsMemIni ini("[A]\r\nj=2\r\n[B]\r\nx=1\r\n");
  platform::TStringList values;
  values.Add("p=1");
  values.Add("free text");
  ini.SetSectionValues("b", values);
  ini.SetSectionValues("C", values);
  EXPECT_EQ(values.Count(), 2);
  // The replaced section keeps its stored name B and its place, and C is appended. Every section
  // is followed by a blank line.
  EXPECT_EQ(ini.GetText(),
            "[A]\r\nj=2\r\n\r\n[B]\r\np=1\r\nfree text\r\n\r\n"
            "[C]\r\np=1\r\nfree text\r\n\r\n");

  // A section's own lines given back to it stay whole.
  TcfsHashedStringList* added = ini.AddSection("D");
  added->Add("q=1");
  ini.SetSectionValues("D", *added);
  EXPECT_EQ(ini.ReadString("d", "q", ""), "1");
}

TEST(TcfsMemIniTest, ModifiedTransitions) {
  struct Step {
    const char* name;
    std::function<void(TcfsMemIni&)> action;
  };
  platform::TStringList values;
  values.Add("a=1");
  // DeleteKey and EraseSection count as changes even when there is nothing to delete.
  const Step kChanging[] = {
      {"WriteString", [](TcfsMemIni& i) { i.WriteString("S", "k", "v"); }},
      {"DeleteKey of a missing key",
       [](TcfsMemIni& i) { i.DeleteKey("S", "nothing"); }},
      {"EraseSection of a missing section",
       [](TcfsMemIni& i) { i.EraseSection("nothing"); }},
      {"SetSectionValues",
       [&](TcfsMemIni& i) { i.SetSectionValues("S", values); }},
  };
  for (const Step& s : kChanging) {
    SCOPED_TRACE(s.name);
    TcfsMemIni ini("[S]\r\nk=1\r\n");
    EXPECT_FALSE(ini.Modified());
    s.action(ini);
    EXPECT_TRUE(ini.Modified());
    // SetText neither sets nor clears the flag.
    ini.SetText("[T]\r\n");
    EXPECT_TRUE(ini.Modified());
    ini.SetModified(false);
    ini.SetText("[U]\r\n");
    EXPECT_FALSE(ini.Modified());
  }
  // Reads, HasKey and UpdateFile leave a fresh ini unmodified.
  TcfsMemIni ini("[S]\r\nk=1\r\n");
  platform::TStringList out;
  ini.ReadString("S", "k", "");
  ini.ReadSection("S", out);
  ini.ReadSections(out);
  ini.ReadSectionValues("S", out);
  ini.HasKey("S", "k");
  ini.UpdateFile();
  EXPECT_FALSE(ini.Modified());
  EXPECT_FALSE(ini.GetCaseSensitive());
  EXPECT_EQ(ini.FileName(), "");
}

}  // namespace
}  // namespace container
