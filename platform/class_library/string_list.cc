/*
 * Implements TStringList as a vector of string and opaque-pointer items, plus a hashed subclass.
 * Every change of content or of comparison settings calls the virtual Changed hook;
 * THashedStringList overrides it to drop its lookup tables, which are rebuilt lazily on the next
 * lookup. A sorted list keeps its order through binary search in Find, which AddObject uses for
 * the insertion point. Operations that could break that order are refused. Name and value
 * accessors split each line at the first single-byte separator, scanning character by character.
 */
#include "platform/class_library/string_list.h"

#include <algorithm>
#include <utility>

#include "platform/base/errors.h"
#include "platform/text/ansi_text.h"
#include "platform/text/locale_compare.h"
#include "platform/text/string_utils.h"

namespace platform {
namespace {

// Never returns, so the dupError case below needs no break to keep it from falling into dupAccept.
[[noreturn]] void ListError(const char* message) {
  throw EStringListError(message);
}

}  // namespace

// Copies the items and every setting except update_count_, which starts at 0 in the copy.
TStringList::TStringList(const TStringList& other)
    : items_(other.items_),
      sorted_(other.sorted_),
      case_sensitive_(other.case_sensitive_),
      duplicates_(other.duplicates_),
      separator_(other.separator_) {}

// Changed lets a subclass drop caches built for the old content; the self-assignment check skips
// both the copy and the hook.
TStringList& TStringList::operator=(const TStringList& other) {
  if (this != &other) {
    items_ = other.items_;
    sorted_ = other.sorted_;
    case_sensitive_ = other.case_sensitive_;
    duplicates_ = other.duplicates_;
    separator_ = other.separator_;
    Changed();
  }
  return *this;
}

void TStringList::CheckIndex(int index) const {
  if (index < 0 || index >= Count()) {
    throw EStringListError(Format(kSListIndexError, {index}));
  }
}

void TStringList::CheckNotSorted() const {
  if (sorted_) ListError(kSSortedListError);
}

int TStringList::CompareStrings(std::string_view s1,
                                std::string_view s2) const {
  // The locale compare takes an ignore-case flag, the inverse of case_sensitive_.
  return LocaleOrder(s1, s2, !case_sensitive_);
}

const std::string& TStringList::Get(int index) const {
  CheckIndex(index);
  return items_[static_cast<size_t>(index)].s;
}

void TStringList::Put(int index, std::string s) {
  CheckNotSorted();
  CheckIndex(index);
  // Only the string is replaced; the object pointer at that index stays.
  items_[static_cast<size_t>(index)].s = std::move(s);
  Changed();
}

void* TStringList::Objects(int index) const {
  CheckIndex(index);
  return items_[static_cast<size_t>(index)].object;
}

void TStringList::PutObject(int index, void* object) {
  CheckIndex(index);
  items_[static_cast<size_t>(index)].object = object;
  Changed();
}

void TStringList::InsertItem(int index, std::string s, void* object) {
  // No range or sort check here: callers validate index first, or take it from Find.
  items_.insert(items_.begin() + index, Item{std::move(s), object});
  Changed();
}

int TStringList::Add(std::string s) { return AddObject(std::move(s), nullptr); }

// An unsorted list appends at Count. A sorted list inserts at Find's position, which is the
// insertion point when no equal string exists. With dupAccept, Find returns the first equal
// string, so the new one goes before the run: adding "BANANA" to apple, Banana, cherry inserts at
// 1.
int TStringList::AddObject(std::string s, void* object) {
  int index;
  if (!sorted_) {
    index = Count();
  } else if (Find(s, &index)) {
    switch (duplicates_) {
      case TDuplicates::dupIgnore:
        return index;
      case TDuplicates::dupError:
        ListError(kSDuplicateString);
      case TDuplicates::dupAccept:
        break;
    }
  }
  InsertItem(index, std::move(s), object);
  return index;
}

void TStringList::AddStrings(const TStringList& other) {
  // Adding a list to itself goes through a copy, since inserting into items_ while iterating it
  // would invalidate the loop's iterators.
  if (&other == this) {
    const TStringList copy(other);
    AddStrings(copy);
    return;
  }
  // The update count only brackets the loop; InsertItem still calls Changed for each item.
  BeginUpdate();
  for (const Item& item : other.items_) AddObject(item.s, item.object);
  EndUpdate();
}

void TStringList::Assign(const TStringList& other) {
  if (&other == this) return;
  const TStringList copy(other);  // other may alias a list we own
  // Only the items are cleared and refilled, so a sorted target inserts the copied strings in its
  // own order under its own Duplicates.
  Clear();
  AddStrings(copy);
}

void TStringList::Insert(int index, std::string s) {
  InsertObject(index, std::move(s), nullptr);
}

void TStringList::InsertObject(int index, std::string s, void* object) {
  CheckNotSorted();
  // index == Count is accepted and appends.
  if (index < 0 || index > Count()) {
    throw EStringListError(Format(kSListIndexError, {index}));
  }
  InsertItem(index, std::move(s), object);
}

void TStringList::Delete(int index) {
  CheckIndex(index);
  items_.erase(items_.begin() + index);
  Changed();
}

void TStringList::Clear() {
  if (items_.empty()) return;
  items_.clear();
  Changed();
}

void TStringList::Exchange(int index1, int index2) {
  // Exchanging would break the order a sorted list's searches rely on.
  CheckNotSorted();
  CheckIndex(index1);
  CheckIndex(index2);
  std::swap(items_[static_cast<size_t>(index1)],
            items_[static_cast<size_t>(index2)]);
  Changed();
}

// The item is removed first and then inserted into the shorter vector: moving 0 to 2 in a, b, c, d
// gives b, c, a, d. Moving to the same index returns before any check.
void TStringList::Move(int cur_index, int new_index) {
  if (cur_index == new_index) return;
  CheckNotSorted();
  CheckIndex(cur_index);
  CheckIndex(new_index);
  Item item = std::move(items_[static_cast<size_t>(cur_index)]);
  items_.erase(items_.begin() + cur_index);
  items_.insert(items_.begin() + new_index, std::move(item));
  Changed();
}

int TStringList::IndexOf(std::string_view s) const {
  // A sorted list uses binary search. With dupAccept this finds the first of an equal run;
  // otherwise it finds whichever equal string the search meets first.
  if (sorted_) {
    int index;
    return Find(s, &index) ? index : -1;
  }
  for (int i = 0; i < Count(); ++i) {
    if (CompareStrings(items_[static_cast<size_t>(i)].s, s) == 0) return i;
  }
  return -1;
}

bool TStringList::LineName(std::string_view line,
                           std::string_view* name) const {
  // Scanned by character: a trail byte may equal the separator's value.
  for (size_t i = 0; i < line.size();) {
    // Only a one-byte character is compared with the separator, so the name ends at the first such
    // character.
    const size_t len = AnsiCharLength(line, i);
    if (len == 1 && line[i] == separator_) {
      *name = line.substr(0, i);
      return true;
    }
    i += len;
  }
  return false;
}

int TStringList::IndexOfName(std::string_view name) const {
  for (int i = 0; i < Count(); ++i) {
    std::string_view line_name;
    if (LineName(items_[static_cast<size_t>(i)].s, &line_name) &&
        CompareStrings(line_name, name) == 0) {
      return i;
    }
  }
  return -1;
}

int TStringList::IndexOfObject(const void* object) const {
  for (int i = 0; i < Count(); ++i) {
    if (items_[static_cast<size_t>(i)].object == object) return i;
  }
  return -1;
}

// Lower-bound binary search. On apple, Banana, cherry, a search for "banana" meets Banana at mid 1
// (c = 0), sets hi to 0 and, outside dupAccept, lo to 1, so the loop ends with index 1. A search
// for "b" passes Banana (c > 0) and apple (c < 0) and ends at the insertion point 1, not found.
// With dupAccept, lo keeps moving left toward the first equal string.
bool TStringList::Find(std::string_view s, int* index) const {
  bool found = false;
  int lo = 0;
  int hi = Count() - 1;
  while (lo <= hi) {
    const int mid = lo + (hi - lo) / 2;
    const int c = CompareStrings(items_[static_cast<size_t>(mid)].s, s);
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
      if (c == 0) {
        found = true;
        if (duplicates_ != TDuplicates::dupAccept) lo = mid;
      }
    }
  }
  *index = lo;
  return found;
}

std::string TStringList::Names(int index) const {
  std::string_view name;
  return LineName(Get(index), &name) ? std::string(name) : std::string();
}

std::string TStringList::ValueFromIndex(int index) const {
  const std::string& line = Get(index);
  std::string_view name;
  if (!LineName(line, &name)) return std::string();
  // The separator is one byte, so the value starts at name.size() + 1 and keeps any later
  // separators, as in "a=b=c".
  return line.substr(name.size() + 1);
}

std::string TStringList::Values(std::string_view name) const {
  const int index = IndexOfName(name);
  return index < 0 ? std::string() : ValueFromIndex(index);
}

void TStringList::SetValues(std::string_view name, std::string_view value) {
  int index = IndexOfName(name);
  // The new line is built as name, separator, value, using the caller's spelling of the name.
  std::string line(name);
  line += separator_;
  line += value;
  // A sorted list cannot Put, so the old line is deleted and the new one added at its sorted
  // place. An empty value only deletes.
  if (sorted_) {
    if (index >= 0) Delete(index);
    if (!value.empty()) Add(std::move(line));
    return;
  }
  if (value.empty()) {
    if (index >= 0) Delete(index);
    return;
  }
  if (index < 0) {
    Add(std::move(line));
  } else {
    // Put keeps the line's index and its object.
    Put(index, std::move(line));
  }
}

std::string TStringList::Text() const {
  size_t size = 0;
  // Reserves exactly the total size: each string plus two bytes for CR LF.
  for (const Item& item : items_) size += item.s.size() + 2;
  std::string text;
  text.reserve(size);
  for (const Item& item : items_) {
    text += item.s;
    text += "\r\n";
  }
  return text;
}

void TStringList::SetText(std::string_view text) {
  BeginUpdate();
  Clear();
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = pos;
    while (end < text.size() && text[end] != '\r' && text[end] != '\n') ++end;
    Add(std::string(text.substr(pos, end - pos)));
    pos = end;
    if (pos < text.size() && text[pos] == '\r') ++pos;
    if (pos < text.size() && text[pos] == '\n') ++pos;
  }
  EndUpdate();
}

void TStringList::SetSorted(bool sorted) {
  if (sorted_ == sorted) return;
  // Sort runs before the flag is set. Turning sorting off keeps the current order.
  if (sorted) Sort();
  sorted_ = sorted;
}

void TStringList::SetCaseSensitive(bool case_sensitive) {
  if (case_sensitive_ == case_sensitive) return;
  case_sensitive_ = case_sensitive;
  // Equal and ordered strings differ between the two modes, so a sorted list is sorted again.
  if (sorted_) Sort();
  Changed();
}

void TStringList::SetNameValueSeparator(char c) {
  // Changed makes the hashed subclass rebuild its name table with the new separator.
  separator_ = c;
  Changed();
}

void TStringList::Sort() {
  // Stable, so strings that compare equal keep their relative order.
  std::stable_sort(items_.begin(), items_.end(),
                   [this](const Item& a, const Item& b) {
                     return CompareStrings(a.s, b.s) < 0;
                   });
  Changed();
}

std::string THashedStringList::Key(std::string_view s) const {
  // Upper-casing makes the case-insensitive keys of strings that differ only in case identical.
  return CaseSensitive() ? std::string(s) : UpperCase(s);
}

void THashedStringList::Changed() {
  // Both tables are only marked stale; the next IndexOf or IndexOfName rebuilds the one it needs.
  value_hash_valid_ = false;
  name_hash_valid_ = false;
}

int THashedStringList::IndexOf(std::string_view s) const {
  if (!value_hash_valid_) {
    value_hash_.clear();
    // Indices are stored in ascending order, so a later equal key overwrites an earlier one and
    // the last occurrence wins.
    for (int i = 0; i < Count(); ++i) value_hash_[Key(Get(i))] = i;
    value_hash_valid_ = true;
  }
  const auto it = value_hash_.find(Key(s));
  return it == value_hash_.end() ? -1 : it->second;
}

int THashedStringList::IndexOfName(std::string_view name) const {
  if (!name_hash_valid_) {
    name_hash_.clear();
    for (int i = 0; i < Count(); ++i) {
      std::string_view line_name;
      // Lines without a separator get no entry, so they never match a name.
      if (LineName(Get(i), &line_name)) name_hash_[Key(line_name)] = i;
    }
    name_hash_valid_ = true;
  }
  const auto it = name_hash_.find(Key(name));
  return it == name_hash_.end() ? -1 : it->second;
}

}  // namespace platform
