// TStringList and THashedStringList: ordered lists of ANSI strings, each
// with an opaque object payload, as the class library defines them.
//
// Comparison of strings (IndexOf, Find, sorting, duplicates, names) follows
// CaseSensitive (default false): the locale order of locale_compare.h,
// case-insensitive (AnsiCompareText) or not (AnsiCompareStr). Equality is
// therefore SameText or byte equality.
//
// A line of the form name=value has the name before its first
// NameValueSeparator ('=' by default) and the value after it; a line without
// the separator has an empty name and matches no name lookup.
//
// Sorted lists keep their strings in order: Add inserts at the sorted
// position subject to Duplicates (dupIgnore: the existing index is returned
// and nothing is added; dupError: EStringListError "String list does not
// allow duplicates"; dupAccept: added before the existing equal strings);
// Insert, Put, Exchange and Move raise EStringListError "Operation not
// allowed on sorted string list". Index arguments out of range raise
// EStringListError "List index out of bounds (%d)" with the index.
//
// Objects are opaque pointers the list never dereferences or frees.
#ifndef PLATFORM_CLASS_LIBRARY_STRING_LIST_H_
#define PLATFORM_CLASS_LIBRARY_STRING_LIST_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace platform {

enum class TDuplicates : uint8_t { dupIgnore = 0, dupAccept = 1, dupError = 2 };

class TStringList {
 public:
  TStringList() = default;
  TStringList(const TStringList& other);
  TStringList& operator=(const TStringList& other);
  virtual ~TStringList() = default;

  int Count() const { return static_cast<int>(items_.size()); }
  const std::string& Get(int index) const;  // Strings[index]
  const std::string& operator[](int index) const { return Get(index); }
  void Put(int index, std::string s);
  void* Objects(int index) const;
  void PutObject(int index, void* object);

  // Returns the index at which s now stands (for dupIgnore on a sorted list,
  // the index of the equal string already there).
  int Add(std::string s);
  int AddObject(std::string s, void* object);
  void Append(std::string s) { Add(std::move(s)); }
  // Adds every string (and object) of `other` in order.
  void AddStrings(const TStringList& other);
  // Replaces the content by a copy of other's strings and objects; keeps
  // this list's Sorted, Duplicates and CaseSensitive settings.
  void Assign(const TStringList& other);
  void Insert(int index, std::string s);
  void InsertObject(int index, std::string s, void* object);
  void Delete(int index);
  void Clear();
  void Exchange(int index1, int index2);
  void Move(int cur_index, int new_index);

  // First index of a string equal to s, or -1. THashedStringList returns the
  // last one instead (see below).
  virtual int IndexOf(std::string_view s) const;
  // First index of a line whose name equals `name`, or -1.
  virtual int IndexOfName(std::string_view name) const;
  int IndexOfObject(const void* object) const;

  // Binary search of a sorted list (precondition: Sorted, else the result is
  // meaningless as in the class library). Returns whether an equal string
  // exists; *index receives its position, or the insertion position. With
  // dupAccept the position is that of the first equal string.
  bool Find(std::string_view s, int* index) const;

  std::string Names(int index) const;
  std::string ValueFromIndex(int index) const;
  // The value of the line named `name`, or "" when there is none.
  std::string Values(std::string_view name) const;
  // Sets the value of the line named `name`, adding the line when missing;
  // an empty value deletes the line. On a sorted list the old line is
  // deleted and the new one added (the class library would raise there
  // after having added an empty line).
  void SetValues(std::string_view name, std::string_view value);

  // Every string followed by CR LF.
  std::string Text() const;
  // Clears the list and adds the lines of `text`, split at CR LF, CR or LF;
  // a last line without a line break is kept, an empty text gives no line.
  // Other bytes (NUL included) are kept as they are.
  void SetText(std::string_view text);

  bool Sorted() const { return sorted_; }
  void SetSorted(bool sorted);
  TDuplicates Duplicates() const { return duplicates_; }
  void SetDuplicates(TDuplicates d) { duplicates_ = d; }
  bool CaseSensitive() const { return case_sensitive_; }
  void SetCaseSensitive(bool case_sensitive);
  char NameValueSeparator() const { return separator_; }
  void SetNameValueSeparator(char c);
  // Sorts the strings (stable: equal strings keep their relative order).
  void Sort();

  void BeginUpdate() { ++update_count_; }
  void EndUpdate() {
    if (update_count_ > 0) --update_count_;
  }
  int UpdateCount() const { return update_count_; }

  // -1, 0 or 1 under the list's CaseSensitive setting.
  int CompareStrings(std::string_view s1, std::string_view s2) const;

 protected:
  // Called after every change of content or of the comparison settings.
  virtual void Changed() {}

  // The name part of a line (before the separator), or false when the line
  // has no separator.
  bool LineName(std::string_view line, std::string_view* name) const;

 private:
  struct Item {
    std::string s;
    void* object = nullptr;
  };

  void CheckIndex(int index) const;  // 0 <= index < Count
  void CheckNotSorted() const;
  void InsertItem(int index, std::string s, void* object);

  std::vector<Item> items_;
  bool sorted_ = false;
  bool case_sensitive_ = false;
  TDuplicates duplicates_ = TDuplicates::dupIgnore;
  char separator_ = '=';
  int update_count_ = 0;
};

// A string list whose IndexOf and IndexOfName go through hash tables built on
// the first lookup after a change. As in the class library, a lookup finds
// the LAST occurrence of a string or name (the newest entry of a key wins),
// whatever the list's order.
class THashedStringList : public TStringList {
 public:
  THashedStringList() = default;
  THashedStringList(const THashedStringList& other) : TStringList(other) {}
  THashedStringList& operator=(const THashedStringList& other) {
    TStringList::operator=(other);
    Changed();
    return *this;
  }

  int IndexOf(std::string_view s) const override;
  int IndexOfName(std::string_view name) const override;

 protected:
  void Changed() override;

 private:
  std::string Key(std::string_view s) const;

  mutable bool value_hash_valid_ = false;
  mutable bool name_hash_valid_ = false;
  mutable std::unordered_map<std::string, int> value_hash_;
  mutable std::unordered_map<std::string, int> name_hash_;
};

}  // namespace platform

#endif  // PLATFORM_CLASS_LIBRARY_STRING_LIST_H_
