/*
 * Tests TStringList and THashedStringList through their public calls: index checks and their
 * messages, sorted insertion under each Duplicates mode, re-sorting when settings change, name and
 * value lines, and splitting and joining text. Two randomized tests with fixed seeds compare the
 * lists with independent checks: the sorted order with pairwise compares, and the hashed lookups
 * with a linear scan for the last match. The Strings helper snapshots a list for whole-content
 * comparison, and ExpectListError checks the exact message of an EStringListError.
 */
#include "platform/class_library/string_list.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/base/errors.h"
#include "platform/text/ansi_text.h"
#include "platform/text/string_utils.h"

namespace platform {
namespace {

std::vector<std::string> Strings(const TStringList& list) {
  std::vector<std::string> out;
  for (int i = 0; i < list.Count(); ++i) out.push_back(list[i]);
  return out;
}

// Only EStringListError is caught; any other exception escapes and fails the test.
template <typename F>
void ExpectListError(F&& f, const std::string& message) {
  try {
    f();
    ADD_FAILURE() << "no exception, expected " << message;
  } catch (const EStringListError& e) {
    EXPECT_EQ(e.Message(), message);
  }
}

TEST(StringListTest, UnsortedBasics) {
  TStringList list;
  int payload = 7;
  EXPECT_EQ(list.Add("b"), 0);
  EXPECT_EQ(list.AddObject("a", &payload), 1);
  // Inserting "c" at 0 shifts "a" and its payload to index 2.
  list.Insert(0, "c");
  list.Add("B");
  EXPECT_EQ(Strings(list), (std::vector<std::string>{"c", "b", "a", "B"}));
  EXPECT_EQ(list.Objects(2), &payload);
  EXPECT_EQ(list.IndexOfObject(&payload), 2);
  EXPECT_EQ(list.IndexOf("B"), 1);  // case-insensitive: the first "b"
  list.SetCaseSensitive(true);
  EXPECT_EQ(list.IndexOf("B"), 3);
  EXPECT_EQ(list.IndexOf("x"), -1);
  // Exchange(0, 3) gives B, b, a, c. Move(0, 2) then removes B and reinserts it at 2: b, a, B, c.
  list.Exchange(0, 3);
  list.Move(0, 2);
  EXPECT_EQ(Strings(list), (std::vector<std::string>{"b", "a", "B", "c"}));
  EXPECT_EQ(list.Objects(1), &payload);
  // Deleting 0 leaves a, B, c, so the payload moves to index 0 before Put changes that string.
  list.Delete(0);
  list.Put(0, "z");
  EXPECT_EQ(Strings(list), (std::vector<std::string>{"z", "B", "c"}));
  EXPECT_EQ(list.Objects(0), &payload);  // Put keeps the object
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
}

TEST(StringListTest, IndexErrors) {
  TStringList list;
  list.Add("x");
  ExpectListError([&] { list.Get(1); }, "List index out of bounds (1)");
  ExpectListError([&] { list.Get(-1); }, "List index out of bounds (-1)");
  ExpectListError([&] { list.Delete(5); }, "List index out of bounds (5)");
  // Insert accepts index == Count, so 2 is out of range for a one-item list while 1, below, is
  // allowed.
  ExpectListError([&] { list.Insert(2, "y"); }, "List index out of bounds (2)");
  ExpectListError([&] { list.Objects(1); }, "List index out of bounds (1)");
  ExpectListError([&] { list.Exchange(0, 1); }, "List index out of bounds (1)");
  list.Insert(1, "y");  // at the end is allowed
  EXPECT_EQ(list.Count(), 2);
}

TEST(StringListTest, SortedAndDuplicates) {
  struct Case {
    TDuplicates duplicates;
    std::vector<std::string> expected;
    bool raises;
  };
  const Case cases[] = {
      {TDuplicates::dupIgnore, {"apple", "Banana", "cherry"}, false},
      {TDuplicates::dupAccept, {"apple", "BANANA", "Banana", "cherry"}, false},
      {TDuplicates::dupError, {"apple", "Banana", "cherry"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.duplicates));
    TStringList list;
    list.SetSorted(true);
    list.SetDuplicates(c.duplicates);
    // The default comparison ignores case, so "BANANA" equals "Banana" in each row.
    list.Add("cherry");
    list.Add("Banana");
    list.Add("apple");
    if (c.raises) {
      ExpectListError([&] { list.Add("BANANA"); },
                      "String list does not allow duplicates");
    } else {
      const int at = list.Add("BANANA");
      EXPECT_EQ(at, 1);  // dupIgnore: the existing one; dupAccept: before it
    }
    EXPECT_EQ(Strings(list), c.expected);
    int index = -1;
    // In each mode "banana" is found at 1. "b" is missing and would go at 1, before Banana, and
    // "zzz" would go at the end.
    EXPECT_TRUE(list.Find("banana", &index));
    EXPECT_EQ(index, 1);
    EXPECT_FALSE(list.Find("b", &index));
    EXPECT_EQ(index, 1);
    EXPECT_FALSE(list.Find("zzz", &index));
    EXPECT_EQ(index, list.Count());
    EXPECT_EQ(list.IndexOf("CHERRY"), list.Count() - 1);
    ExpectListError([&] { list.Insert(0, "x"); },
                    "Operation not allowed on sorted string list");
    ExpectListError([&] { list.Put(0, "x"); },
                    "Operation not allowed on sorted string list");
    ExpectListError([&] { list.Exchange(0, 1); },
                    "Operation not allowed on sorted string list");
  }
}

TEST(StringListTest, SortedListStaysSortedUnderRandomAdds) {
  // The seed is fixed, so the 500 strings are the same in every run.
  std::mt19937 rng(3);
  TStringList list;
  list.SetSorted(true);
  list.SetDuplicates(TDuplicates::dupAccept);
  std::vector<std::string> all;
  const char* const pieces[] = {"a", "B", "\x81\x61", "\x81\x41", "_", "0"};
  for (int i = 0; i < 500; ++i) {
    std::string s;
    for (int k = 1 + rng() % 3; k > 0; --k) s += pieces[rng() % 6];
    list.Add(s);
    all.push_back(s);
  }
  ASSERT_EQ(list.Count(), 500);
  for (int i = 1; i < list.Count(); ++i) {
    // Adjacent pairs in order under the list's own comparison prove the whole list is sorted.
    ASSERT_LE(list.CompareStrings(list[i - 1], list[i]), 0);
  }
  for (const std::string& s : all) {
    const int at = list.IndexOf(s);
    ASSERT_GE(at, 0);
    ASSERT_TRUE(SameText(list[at], s));
    // The first of the equal run.
    ASSERT_TRUE(at == 0 || !SameText(list[at - 1], s));
  }
}

TEST(StringListTest, SettingSortedAndCaseSensitiveResorts) {
  TStringList list;
  list.SetText("b\r\nA\r\na\r\nB\r\n");
  // The sort ignores case and is stable, so A and a, and b and B, keep the order they had in the
  // text.
  list.SetSorted(true);
  EXPECT_EQ(Strings(list), (std::vector<std::string>{"A", "a", "b", "B"}));
  list.SetCaseSensitive(true);  // lower case first among equal letters
  EXPECT_EQ(Strings(list), (std::vector<std::string>{"a", "A", "b", "B"}));
}

TEST(StringListTest, NamesAndValues) {
  TStringList list;
  // Indices: 0 Key=1, 1 plain, 2 key=2, 3 Empty=, 4 =novalue, 5 a=b=c.
  list.SetText("Key=1\r\nplain\r\nkey=2\r\nEmpty=\r\n=novalue\r\na=b=c\r\n");
  EXPECT_EQ(list.Names(0), "Key");
  EXPECT_EQ(list.Names(1), "");
  EXPECT_EQ(list.Names(5), "a");
  EXPECT_EQ(list.ValueFromIndex(5), "b=c");
  EXPECT_EQ(list.Values("KEY"), "1");  // the first, case-insensitively
  EXPECT_EQ(list.Values("empty"), "");
  EXPECT_EQ(list.IndexOfName("empty"), 3);
  // "=novalue" has an empty name, so the empty name finds index 4.
  EXPECT_EQ(list.IndexOfName(""), 4);
  EXPECT_EQ(list.IndexOfName("plain"), -1);
  EXPECT_EQ(list.Values("missing"), "");
  // The line is rewritten with the name as passed, so "Key=1" becomes "KEY=9".
  list.SetValues("KEY", "9");
  EXPECT_EQ(list[0], "KEY=9");
  list.SetValues("new", "x");
  EXPECT_EQ(list[list.Count() - 1], "new=x");
  list.SetValues("key", "");  // deletes the first "key" line
  // Deleting index 0 moves "key=2" from 2 to 1.
  EXPECT_EQ(list.IndexOfName("key"), 1);
  EXPECT_EQ(list[1], "key=2");
  // A trail byte equal to the separator's value does not split a name.
  TStringList odd;
  odd.SetNameValueSeparator('@');
  odd.Add("\x81\x40x@y");  // 81h 40h is one character
  EXPECT_EQ(odd.Names(0), "\x81\x40x");
  // The name lookup ignores case here as well, so 'X' matches 'x'.
  EXPECT_EQ(odd.Values("\x81\x40X"), "y");
  // Sorted lists: SetValues replaces by delete and add.
  TStringList sorted;
  sorted.SetSorted(true);
  sorted.Add("b=1");
  sorted.Add("c=1");
  sorted.SetValues("b", "9");
  // "b=9" replaces "b=1", and "a=5" is inserted at its sorted place, first.
  sorted.SetValues("a", "5");
  EXPECT_EQ(Strings(sorted), (std::vector<std::string>{"a=5", "b=9", "c=1"}));
}

TEST(StringListTest, TextRoundTrips) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
    std::string back;
  };
  const Case cases[] = {
      {"", {}, ""},
      {"a", {"a"}, "a\r\n"},
      {"a\r\nb\r\n", {"a", "b"}, "a\r\nb\r\n"},
      {"a\nb\rc", {"a", "b", "c"}, "a\r\nb\r\nc\r\n"},
      {"\r\n\r\n", {"", ""}, "\r\n\r\n"},
      {"a\n\rb", {"a", "", "b"}, "a\r\n\r\nb\r\n"},
      {std::string("x\0y\r\n", 5),
       {std::string("x\0y", 3)},
       std::string("x\0y\r\n", 5)},
      {Ansi(u8"数据\r\n表"),
       {Ansi(u8"数据"), Ansi(u8"表")},
       Ansi(u8"数据\r\n表\r\n")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TStringList list;
    // The stale "old" line checks that SetText clears the list first.
    list.Add("old");
    list.SetText(c.text);
    EXPECT_EQ(Strings(list), c.lines);
    EXPECT_EQ(list.Text(), c.back);
  }
}

TEST(StringListTest, AssignAndAddStrings) {
  TStringList a;
  int obj = 1;
  a.AddObject("x", &obj);
  a.Add("y");
  TStringList b;
  b.SetSorted(true);
  b.Add("z");
  // b stays sorted after Assign; "x" and "y" already come out in order.
  b.Assign(a);
  EXPECT_EQ(Strings(b), (std::vector<std::string>{"x", "y"}));
  EXPECT_TRUE(b.Sorted());
  EXPECT_EQ(b.Objects(0), &obj);
  // Adding a list to itself doubles it once instead of looping forever.
  a.AddStrings(a);
  EXPECT_EQ(Strings(a), (std::vector<std::string>{"x", "y", "x", "y"}));
  TStringList c = a;
  EXPECT_EQ(Strings(c), Strings(a));
}

TEST(HashedStringListTest, LookupsFindTheLastOccurrence) {
  THashedStringList list;
  // Indices: 0 [A], 1 k=1, 2 [a], 3 K=2, 4 plain.
  list.SetText("[A]\r\nk=1\r\n[a]\r\nK=2\r\nplain\r\n");
  EXPECT_EQ(list.IndexOf("[A]"), 2);  // the later "[a]" wins
  EXPECT_EQ(list.IndexOfName("k"), 3);
  EXPECT_EQ(list.IndexOf("missing"), -1);
  EXPECT_EQ(list.IndexOfName("plain"), -1);
  EXPECT_EQ(list.Values("K"), "2");
  // The hash is rebuilt after every kind of change.
  list.Delete(3);
  // After deleting K=2, the last "k" name is k=1 at 1. Adding k=3 puts it last, at 4.
  EXPECT_EQ(list.IndexOfName("k"), 1);
  list.Add("k=3");
  EXPECT_EQ(list.IndexOfName("k"), 4);
  // Putting "other=3" at 4 removes that "k", so the lookup falls back to 1.
  list.Put(4, "other=3");
  EXPECT_EQ(list.IndexOfName("k"), 1);
  EXPECT_EQ(list.IndexOf("other=3"), 4);
  list.Exchange(0, 4);
  EXPECT_EQ(list.IndexOf("other=3"), 0);
  // Exchange puts "other=3" at 0. Move removes it and reinserts it at 4, the end of the shortened
  // list.
  list.Move(0, 4);
  EXPECT_EQ(list.IndexOf("other=3"), 4);
  // Two copies now stand at 0 and 5, and the later one wins.
  list.Insert(0, "other=3");
  EXPECT_EQ(list.IndexOf("OTHER=3"), 5);
  // Changing case sensitivity drops both tables, so the upper-case keys no longer match.
  list.SetCaseSensitive(true);
  EXPECT_EQ(list.IndexOf("OTHER=3"), -1);
  EXPECT_EQ(list.IndexOfName("K"), -1);
  EXPECT_EQ(list.IndexOfName("k"), 1);
  list.Clear();
  EXPECT_EQ(list.IndexOf("other=3"), -1);
  list.SetText("a=1");
  // Clear and SetText change only the content, so the case-sensitive setting stays.
  EXPECT_EQ(list.IndexOfName("A"), -1);  // still case-sensitive
  EXPECT_EQ(list.IndexOfName("a"), 0);
}

// The hashed lookups agree with a linear scan for the last match.
TEST(HashedStringListTest, AgreesWithLinearScan) {
  std::mt19937 rng(11);
  THashedStringList list;
  const char* const pieces[] = {"a", "A", "=", "\x81\x61", "\x81\x41", "b"};
  for (int step = 0; step < 2000; ++step) {
    std::string s;
    // k can be 0, so the empty string is looked up too. Empty lines and lines starting with '='
    // must then match it.
    for (int k = rng() % 4; k > 0; --k) s += pieces[rng() % 6];
    // About one step in four deletes a random line, so the tables are also checked after removals.
    if (list.Count() > 0 && rng() % 4 == 0) {
      list.Delete(static_cast<int>(rng() % list.Count()));
    } else {
      list.Add(s);
    }
    int expected = -1;
    int expected_name = -1;
    for (int i = 0; i < list.Count(); ++i) {
      if (SameText(list[i], s)) expected = i;
      // A plain byte search for '=' agrees with LineName here because no piece holds '=' except
      // "=" itself.
      const size_t eq = list[i].find('=');
      if (eq != std::string::npos && SameText(list[i].substr(0, eq), s)) {
        expected_name = i;
      }
    }
    ASSERT_EQ(list.IndexOf(s), expected) << s;
    ASSERT_EQ(list.IndexOfName(s), expected_name) << s;
  }
}

}  // namespace
}  // namespace platform
