/*
 * Builds and edits the field lists that keys, searches and links compare on. BuildFieldList parses
 * the key syntax into a TmtFieldList and checks each named field against the table and
 * IsIndexableFieldType. Once every name is in, it fills the offset and field-number tables from
 * the table's store. SetFieldListOption reuses that parser to switch one option on or off across
 * an existing list. Add, IndexOf and MergeOptions work on the fixed-size parallel tables, and
 * IsFieldListPrefix compares two lists by field identity.
 */
#include "table_engine/field_list.h"

#include "platform/class_library/data_set.h"
#include "table_engine/errors.h"
#include "table_engine/mem_table.h"
#include "table_engine/messages.h"

namespace table_engine {

using platform::TFieldType;

int32_t TmtFieldList::Add(platform::TField* field, TmtifoOptions options) {
  // The limit is checked before anything is written, so a full list stays unchanged and count_
  // never exceeds kMaxFields.
  if (count_ >= kMaxFields) throw EMemTableError(kSTooManyKeyFields);
  const size_t i = static_cast<size_t>(count_);
  fields_[i] = field;
  options_[i] = options;
  // Offset -1 and field number 0 stay until BuildFieldList fills them after parsing; a list built
  // only through Add keeps them.
  offsets_[i] = -1;
  field_nos_[i] = 0;
  return count_++;
}

int32_t TmtFieldList::IndexOf(const platform::TField* field) const {
  for (int32_t i = 0; i < count_; ++i)
    if (fields_[static_cast<size_t>(i)] == field) return i;
  return -1;
}

void TmtFieldList::MergeOptions(TmtFieldList& dest) const {
  // Entries past the shorter list are left alone; merging a 3-entry list into a 5-entry dest
  // touches dest's first 3 entries only.
  const int32_t n = std::min(count_, dest.count_);
  for (int32_t i = 0; i < n; ++i) {
    const size_t k = static_cast<size_t>(i);
    dest.options_[k] =
        TmtifoOptions::FromBits(dest.options_[k].Bits() | options_[k].Bits());
  }
}

bool IsIndexableFieldType(TFieldType type) {
  if (!IsAcceptedFieldType(type)) return false;
  if (type == TFieldType::ftBytes || type == TFieldType::ftVarBytes)
    return false;
  if (platform::IsBlobFieldType(type)) return false;
  // Structured types hold no value of their own in a record.
  return type != TFieldType::ftADT && type != TFieldType::ftArray;
}

void BuildFieldList(TmtCustomMemTable* table, TmtFieldList& list,
                    const std::string& field_names) {
  list.Clear();
  size_t pos = 0;
  while (pos < field_names.size()) {
    size_t end = field_names.find(';', pos);
    if (end == std::string::npos) end = field_names.size();
    std::string part = field_names.substr(pos, end - pos);
    // After the last part pos can pass size(), which ends the loop; an empty part, as in "A;;B",
    // is skipped below.
    pos = end + 1;
    TmtifoOptions options;
    const size_t colon = part.find(':');
    if (colon != std::string::npos) {
      // Unknown letters are ignored and repeats do no harm: "A:cDx" makes A case-insensitive and
      // descending.
      for (size_t i = colon + 1; i < part.size(); ++i) {
        switch (part[i]) {
          case 'C':
          case 'c':
            options.Include(TmtifoOption::mtifoCaseInsensitive);
            break;
          case 'D':
          case 'd':
            options.Include(TmtifoOption::mtifoDescending);
            break;
          case 'N':
          case 'n':
            options.Include(TmtifoOption::mtifoIgnoreNull);
            break;
          case 'P':
          case 'p':
            options.Include(TmtifoOption::mtifoPartial);
            break;
          case 'L':
          case 'l':
            options.Include(TmtifoOption::mtifoIgnoreLocale);
            break;
          default:
            break;
        }
      }
      part.resize(colon);
    }
    // Names are taken as written, without surrounding blanks.
    const size_t b = part.find_first_not_of(' ');
    const size_t e = part.find_last_not_of(' ');
    part = b == std::string::npos ? std::string() : part.substr(b, e - b + 1);
    if (part.empty()) continue;
    platform::TField* f = table->FieldByName(part);
    if (f->FieldKind() == platform::TFieldKind::fkAggregate ||
        !IsIndexableFieldType(f->DataType()))
      platform::DatabaseError(
          platform::FormatOne(kSIndexFieldType, f->DisplayName()), table);
    list.Add(f, options);
    if (f->FieldKind() == platform::TFieldKind::fkCalculated ||
        f->FieldKind() == platform::TFieldKind::fkInternalCalc)
      table->SetRecalcOnIndex(true);
  }
  // A second pass over the finished list takes each entry's offset in the table's store and its
  // field number.
  for (int32_t i = 0; i < list.Count(); ++i) {
    list.SetFieldOffsets(i, table->Store()->FieldOffset(list.Fields(i)));
    list.SetFieldNos(i, list.Fields(i)->FieldNo());
  }
}

void SetFieldListOption(TmtCustomMemTable* table, TmtFieldList& list,
                        TmtifoOption option, const std::string& field_names) {
  TmtFieldList named;
  // Any option letters in field_names are parsed but play no part here; only which fields are
  // named matters.
  BuildFieldList(table, named, field_names);
  for (int32_t i = 0; i < list.Count(); ++i) {
    TmtifoOptions o = list.Options(i);
    // Entries are matched by field object, so a field that appears twice in list gets the same
    // setting both times.
    if (named.IndexOf(list.Fields(i)) >= 0)
      o.Include(option);
    else
      o.Exclude(option);
    list.SetOptions(i, o);
  }
}

bool IsFieldListPrefix(const TmtFieldList& list1, const TmtFieldList& list2) {
  // An empty list2 is a prefix of every list, including an empty list1.
  if (list1.Count() < list2.Count()) return false;
  for (int32_t i = 0; i < list2.Count(); ++i)
    if (list1.Fields(i) != list2.Fields(i)) return false;
  return true;
}

}  // namespace table_engine
