// The table whose equal-key order after sorting is fixed by checked-in data
// (worked out by testdata/index_golden_oracle.py from the dumped input), used
// by the index and the data-transfer tests. Test-only.
#ifndef TABLE_ENGINE_INTERNAL_INDEX_GOLDEN_TEST_SUPPORT_H_
#define TABLE_ENGINE_INTERNAL_INDEX_GOLDEN_TEST_SUPPORT_H_

#include <cstdint>
#include <cstring>
#include <iterator>
#include <vector>

#include "table_engine/mem_table.h"

namespace table_engine::golden {

// Slot, IndexPos, K and N of every record in slot order (the order the sort
// starts from), then N in ascending and in descending order of K.
inline constexpr int32_t kInput[][4] = {
#include "table_engine/testdata/index_golden_input.inc"
};
inline constexpr int32_t kAscending[] = {
#include "table_engine/testdata/index_golden_asc.inc"
};
inline constexpr int32_t kDescending[] = {
#include "table_engine/testdata/index_golden_desc.inc"
};

inline std::vector<int32_t> Ascending() {
  return {std::begin(kAscending), std::end(kAscending)};
}
inline std::vector<int32_t> Descending() {
  return {std::begin(kDescending), std::end(kDescending)};
}

// The stored value of Integer field name in record r.
inline int32_t IntOf(TmtCustomMemTable& t, TmtRecord* r, const char* name) {
  const uint8_t* s = t.Store()->FieldValuePtr(r, t.FieldByName(name));
  int32_t v;
  std::memcpy(&v, s + 1, 4);
  return v;
}

// 20 loaded records (IndexPos -1), 3 deleted (their slots reused), 13
// appended or inserted and 2 loaded ones edited: 30 records, keys 0-2.
inline void BuildTable(TmtMemTable& t) {
  t.FieldDefs().Add("K", platform::TFieldType::ftInteger);
  t.FieldDefs().Add("N", platform::TFieldType::ftInteger);
  t.Open();
  TmtCommon* s = t.Store();
  for (int32_t i = 0; i < 20; ++i) {
    TmtRecord* r = s->NewRecord();
    t.SetRecordFieldValue(r, t.FieldByName("K"), (i * 7 + i / 5) % 3);
    t.SetRecordFieldValue(r, t.FieldByName("N"), i);
    r->StoreFlags |= 1;
    s->AddToStore(r);
  }
  s->InvalidateAllIndexes();
  s->RebuildAllIndexes();
  t.Refresh();
  for (int32_t recno : {5, 9, 13}) {
    t.SetRecNo(recno);
    t.Delete();
  }
  for (int32_t i = 0; i < 13; ++i) {
    if (i % 5 == 2) {
      t.SetRecNo(1 + (i * 3) % t.RecordCount());
      t.Insert();
    } else {
      t.Append();
    }
    t.FieldByName("K")->SetAsInteger((i * 2 + 1) % 3);
    t.FieldByName("N")->SetAsInteger(100 + i);
    t.Post();
  }
  for (int32_t recno : {2, 7}) {
    t.SetRecNo(recno);
    t.Edit();
    t.FieldByName("K")->SetAsInteger((t.FieldByName("K")->AsInteger() + 1) % 3);
    t.Post();
  }
}

// Slot, IndexPos, K and N of every stored record in slot order, to be
// compared with kInput.
inline std::vector<std::vector<int32_t>> DumpInput(TmtMemTable& t) {
  std::vector<std::vector<int32_t>> out;
  for (TmtRecord* r : t.Store()->RecordSlots())
    if (r) out.push_back({r->SlotNo, r->IndexPos, IntOf(t, r, "K"),
                          IntOf(t, r, "N")});
  return out;
}

inline std::vector<std::vector<int32_t>> ExpectedInput() {
  std::vector<std::vector<int32_t>> out;
  for (const auto& row : kInput) out.push_back({row, row + 4});
  return out;
}

}  // namespace table_engine::golden

#endif  // TABLE_ENGINE_INTERNAL_INDEX_GOLDEN_TEST_SUPPORT_H_
