// Checks and small fixtures shared by the table tests: what every index of
// a table must hold whatever raised, the store's live records, and a table
// with a calculated field. Test-only.
#ifndef TABLE_ENGINE_INTERNAL_TABLE_CHECKS_TEST_SUPPORT_H_
#define TABLE_ENGINE_INTERNAL_TABLE_CHECKS_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

#include "platform/class_library/data_set.h"
#include "platform/class_library/field.h"
#include "table_engine/index.h"
#include "table_engine/mem_table.h"

namespace table_engine::checks {

// The store's records that are not marked deleted, in slot order.
inline std::vector<TmtRecord*> LiveRecords(const TmtCommon& store) {
  std::vector<TmtRecord*> live;
  for (TmtRecord* r : store.RecordSlots())
    if (r && r->ChangeState !=
                 static_cast<uint8_t>(platform::TUpdateStatus::usDeleted))
      live.push_back(r);
  return live;
}

// No index of t holds a record twice or one the store does not hold
// (compared by address only, so a freed record is never read).
inline void ExpectOnlyStoredRecords(TmtCustomMemTable& t) {
  std::set<const TmtRecord*> stored;
  for (TmtRecord* r : t.Store()->RecordSlots())
    if (r) stored.insert(r);
  for (int32_t i = 0; i < t.Indexes().Count(); ++i) {
    TmtIndex* idx = t.Indexes().Items(i);
    SCOPED_TRACE(idx->IdxName());
    std::set<const TmtRecord*> seen;
    for (TmtRecord* r : idx->Refs()) {
      ASSERT_EQ(stored.count(r), 1u) << "a record the store does not hold";
      ASSERT_TRUE(seen.insert(r).second) << "a record held twice";
    }
  }
}

// ExpectOnlyStoredRecords, and each index of t in order holds the records of
// one built afresh from the store, in the same key order.
inline void ExpectIndexesMatchARebuild(TmtCustomMemTable& t) {
  ExpectOnlyStoredRecords(t);
  if (::testing::Test::HasFatalFailure()) return;
  for (int32_t i = 0; i < t.Indexes().Count(); ++i) {
    TmtIndex* idx = t.Indexes().Items(i);
    if (!idx->InOrder()) continue;
    SCOPED_TRACE(idx->IdxName());
    const std::vector<TmtRecord*> refs = idx->Refs().ToVector();
    TmtIndex fresh(idx->IdxName(), &t, idx->KeyFieldNames(),
                   idx->CompareOptions(), idx->Sorted(), true);
    fresh.LoadRefs();
    fresh.SortRefs();
    const std::vector<TmtRecord*> want = fresh.Refs().ToVector();
    ASSERT_EQ(refs.size(), want.size());
    EXPECT_EQ(std::set<TmtRecord*>(refs.begin(), refs.end()),
              std::set<TmtRecord*>(want.begin(), want.end()));
    if (!idx->Sorted()) continue;
    for (size_t k = 0; k < refs.size(); ++k)
      ASSERT_EQ(CompareIndexRecords(idx, idx->KeyFields(), refs[k], want[k],
                                    false, false),
                0)
          << "position " << k;
  }
}

// Adds the persistent Integer field A and the calculated field C = A * 2
// (computed by OnCalcFields) to the closed table t.
inline void AddDoubledField(TmtCustomMemTable& t) {
  platform::TField* a = t.Fields().Add(
      platform::CreateFieldOfType(platform::TFieldType::ftInteger));
  a->SetFieldName("A");
  platform::TField* c = t.Fields().Add(
      platform::CreateFieldOfType(platform::TFieldType::ftInteger));
  c->SetFieldName("C");
  c->SetFieldKind(platform::TFieldKind::fkCalculated);
  t.SetOnCalcFields([](platform::TDataSet* ds) {
    ds->FieldByName("C")->SetAsInteger(ds->FieldByName("A")->AsInteger() * 2);
  });
}

}  // namespace table_engine::checks

#endif  // TABLE_ENGINE_INTERNAL_TABLE_CHECKS_TEST_SUPPORT_H_
