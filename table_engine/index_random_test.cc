// Seeded random walk over a table with three maintained indexes (unique
// integer, case-insensitive text, descending low-cardinality integer),
// checked after every step against a plain model of the live records. With
// versioning the walk also begins, commits and rolls back nested
// transactions (with edits pending at the commit or rollback, and posts
// that change nothing); the model keeps what stood at each begin.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/class_library/variant.h"
#include "table_engine/data_transfer.h"
#include "table_engine/errors.h"
#include "table_engine/index.h"
#include "table_engine/internal/table_checks_test_support.h"
#include "table_engine/mem_table.h"
#include "table_engine/record_compare.h"
#include "testing/param_names.h"

namespace table_engine {
namespace {

using platform::TFieldType;
using platform::TIndexOption;
using platform::Variant;

struct Row {
  std::optional<std::string> name;
  int32_t grp = 0;
  double val = 0;
};

// The expected key order of each index, written independently of the
// engine: 0 = UID (id ascending), 1 = NAME (nulls first, then ASCII case
// folded), 2 = GRP (descending).
struct Key {
  int32_t id = 0;
  std::optional<std::string> name;
  int32_t grp = 0;
};

std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

int Sign(int v) { return (v > 0) - (v < 0); }

int OracleCompare(int which, const Key& a, const Key& b) {
  switch (which) {
    case 0:
      return Sign((a.id > b.id) - (a.id < b.id));
    case 1:
      if (!a.name || !b.name) return int(a.name.has_value()) - int(b.name.has_value());
      return Sign(Upper(*a.name).compare(Upper(*b.name)));
    default:
      return Sign((b.grp > a.grp) - (b.grp < a.grp));
  }
}

// A seeded walk of random steps, each followed by its checks; the first
// failure, or an exception no step expected, ends it and names the step.
class SeededWalk {
 protected:
  explicit SeededWalk(uint32_t seed) : rng_(seed) {}

  uint32_t R(uint32_t n) { return static_cast<uint32_t>(rng_() % n); }

  template <typename Step, typename Check>
  void RunSteps(int steps, Step step, Check check) {
    for (step_ = 0; step_ < steps; ++step_) {
      try {
        step();
      } catch (const std::exception& e) {
        FAIL() << "step " << step_ << " " << last_op_ << ": " << e.what();
      }
      check();
      if (::testing::Test::HasFailure()) {
        ADD_FAILURE() << "step " << step_ << " last op " << last_op_;
        return;
      }
    }
  }

  std::mt19937 rng_;
  int step_ = 0;
  std::string last_op_;
};

class RandomIndexWalk : public SeededWalk {
 public:
  explicit RandomIndexWalk(uint32_t seed, bool versioning = false)
      : SeededWalk(seed), versioning_(versioning) {
    t_.FieldDefs().Add("ID", TFieldType::ftInteger);
    t_.FieldDefs().Add("NAME", TFieldType::ftString, 8);
    t_.FieldDefs().Add("GRP", TFieldType::ftInteger);
    t_.FieldDefs().Add("VAL", TFieldType::ftFloat);
    t_.SetEnableVersioning(versioning);
    t_.SetVersioningMode(TmtVersioningMode::mtvmAllSinceCheckPoint);
    t_.Open();
    t_.DefineIndex("UID", "ID", {TIndexOption::ixUnique});
    t_.DefineIndex("NAME", "NAME", {TIndexOption::ixCaseInsensitive});
    t_.DefineIndex("GRP", "GRP", {TIndexOption::ixDescending});
  }

  void Run(int steps) {
    RunSteps(
        steps, [this] { Step(); },
        [this] {
          ASSERT_EQ(t_.State(), platform::TDataSetState::dsBrowse);
          Verify();
        });
  }

 private:
  std::optional<std::string> RandomName() {
    static const char* kNames[] = {"ab", "AB", "aB", "abc", "b", "B", "", "zz"};
    const uint32_t i = R(9);
    if (i == 8) return std::nullopt;
    return std::string(kNames[i]);
  }

  int32_t FreshId() {
    for (;;) {
      const int32_t id = static_cast<int32_t>(R(400));
      if (!model_.count(id)) return id;
    }
  }

  void SetName(const std::optional<std::string>& n) {
    if (n)
      t_.FieldByName("NAME")->SetAsString(*n);
    else
      t_.FieldByName("NAME")->Clear();
  }

  // Moves to a random visible record; false when there is none. The walk
  // starts from the first record: the "rebuild" step refills the indexes
  // behind the cursor's back, and a filtered RecNo moves from the record
  // shown.
  bool GoToRandomRecord() {
    if (t_.RecordCount() == 0) return false;
    t_.First();
    t_.SetRecNo(1 + static_cast<int32_t>(R(t_.RecordCount())));
    return true;
  }

  // Begin, commit or roll back, at times with an edit pending: a rollback
  // posts it first (and so undoes it), a commit posts it once committed
  // (at the level around the transaction).
  void TransactionStep() {
    const uint32_t op = R(6);
    if (op == 0 && snapshots_.size() < 4) {
      last_op_ = "begin";
      t_.BeginTransaction();
      snapshots_.push_back(model_);
      return;
    }
    if (op == 1) {
      last_op_ = "post without a change";
      if (!GoToRandomRecord()) return;
      t_.Edit();
      t_.Post();
      return;
    }
    if (snapshots_.empty()) return;
    std::optional<std::pair<int32_t, double>> pending;
    if (R(3) == 0 && GoToRandomRecord()) {
      pending.emplace(t_.FieldByName("ID")->AsInteger(), double(R(1000)));
      t_.Edit();
      t_.FieldByName("VAL")->SetAsFloat(pending->second);
    }
    if (op < 4) {
      last_op_ = pending ? "commit with an edit pending" : "commit";
      t_.CommitTransaction();
      snapshots_.pop_back();
      if (pending) model_[pending->first].val = pending->second;
    } else {
      last_op_ = pending ? "rollback with an edit pending" : "rollback";
      t_.RollbackTransaction();
      model_ = snapshots_.back();
      snapshots_.pop_back();
    }
  }

  void Step() {
    if (versioning_ && R(100) < 12) {
      TransactionStep();
      return;
    }
    uint32_t op = R(100);
    // The population stays between a handful and 250 records.
    if (op < 30 && model_.size() >= 250) op = 60;
    const bool enabled = t_.EnableIndexes();
    if (op < 30) {
      last_op_ = "insert";
      if (t_.RecordCount() > 0 && R(2)) {
        GoToRandomRecord();
        t_.Insert();
      } else {
        t_.Append();
      }
      int32_t id = static_cast<int32_t>(R(400));
      if (!enabled && model_.count(id)) id = FreshId();
      Row row{RandomName(), static_cast<int32_t>(R(4)), double(R(1000))};
      t_.FieldByName("ID")->SetAsInteger(id);
      SetName(row.name);
      t_.FieldByName("GRP")->SetAsInteger(row.grp);
      t_.FieldByName("VAL")->SetAsFloat(row.val);
      if (R(10) == 0) {
        t_.Cancel();
        return;
      }
      if (model_.count(id)) {
        const int32_t before = t_.Store()->RecordCount();
        EXPECT_THROW(t_.Post(), EMemTableDupKey);
        EXPECT_EQ(t_.Store()->RecordCount(), before);
        t_.Cancel();
        return;
      }
      t_.Post();
      model_[id] = row;
    } else if (op < 50) {
      last_op_ = "edit";
      if (!GoToRandomRecord()) return;
      const int32_t id = t_.FieldByName("ID")->AsInteger();
      ASSERT_TRUE(model_.count(id));
      Row row = model_[id];
      int32_t new_id = id;
      t_.Edit();
      switch (R(4)) {
        case 0:
          new_id = static_cast<int32_t>(R(400));
          if (!enabled && model_.count(new_id) && new_id != id)
            new_id = FreshId();
          t_.FieldByName("ID")->SetAsInteger(new_id);
          break;
        case 1:
          row.name = RandomName();
          SetName(row.name);
          break;
        case 2:
          row.grp = static_cast<int32_t>(R(4));
          t_.FieldByName("GRP")->SetAsInteger(row.grp);
          break;
        default:
          row.val = double(R(1000));
          t_.FieldByName("VAL")->SetAsFloat(row.val);
          break;
      }
      if (R(10) == 0) {
        t_.Cancel();
        return;
      }
      if (new_id != id && model_.count(new_id)) {
        EXPECT_THROW(t_.Post(), EMemTableDupKey);
        t_.Cancel();
        return;
      }
      t_.Post();
      model_.erase(id);
      model_[new_id] = row;
    } else if (op < 70) {
      last_op_ = "delete";
      if (!GoToRandomRecord()) return;
      const int32_t id = t_.FieldByName("ID")->AsInteger();
      t_.Delete();
      model_.erase(id);
    } else if (op < 75) {
      last_op_ = "toggle maintenance";
      if (enabled) {
        t_.SetEnableIndexes(false);
      } else {
        t_.SetEnableIndexes(true);
        t_.SyncIndexes();
      }
    } else if (op < 82) {
      last_op_ = "switch index";
      static const char* kNames[] = {"", "UID", "NAME", "GRP"};
      t_.SetIndexName(kNames[R(4)]);
    } else if (op < 85) {
      last_op_ = "rebuild";
      t_.Indexes().RebuildAll();
    } else {
      last_op_ = "search";
    }
  }

  Key KeyOf(TmtRecord* r) {
    Key k;
    const uint8_t* s = t_.Store()->FieldValuePtr(r, t_.FieldByName("ID"));
    std::memcpy(&k.id, s + 1, 4);
    s = t_.Store()->FieldValuePtr(r, t_.FieldByName("NAME"));
    if (s[0]) k.name = std::string(reinterpret_cast<const char*>(s + 1));
    s = t_.Store()->FieldValuePtr(r, t_.FieldByName("GRP"));
    std::memcpy(&k.grp, s + 1, 4);
    return k;
  }

  void Verify() {
    static const char* kIdx[] = {"UID", "NAME", "GRP"};
    // The store's live records are the model's.
    std::map<int32_t, Key> stored;
    for (TmtRecord* r : checks::LiveRecords(*t_.Store())) {
      const Key k = KeyOf(r);
      ASSERT_TRUE(stored.emplace(k.id, k).second) << "id twice " << k.id;
    }
    ASSERT_EQ(stored.size(), model_.size());
    for (const auto& [id, row] : model_) {
      ASSERT_TRUE(stored.count(id)) << id;
      EXPECT_EQ(stored[id].name, row.name) << id;
      EXPECT_EQ(stored[id].grp, row.grp) << id;
    }
    EXPECT_EQ(t_.TransactionDepth(), static_cast<int32_t>(snapshots_.size()));
    // Every in-order index holds exactly the live records.
    for (int i = 0; i < t_.Indexes().Count(); ++i) {
      TmtIndex* idx = t_.Indexes().Items(i);
      if (!idx->InOrder()) continue;
      SCOPED_TRACE(idx->IdxName());
      std::set<int32_t> ids;
      for (TmtRecord* r : idx->Refs()) {
        const Key k = KeyOf(r);
        ASSERT_TRUE(model_.count(k.id)) << k.id;
        EXPECT_EQ(k.name, model_[k.id].name);
        EXPECT_EQ(k.grp, model_[k.id].grp);
        ids.insert(k.id);
      }
      EXPECT_EQ(ids.size(), model_.size());
      EXPECT_EQ(idx->Refs().size(), model_.size());
    }
    for (int w = 0; w < 3; ++w) {
      TmtIndex* idx = t_.Indexes().IndexByName(kIdx[w]);
      ASSERT_NE(idx, nullptr);
      if (!idx->InOrder()) continue;
      SCOPED_TRACE(kIdx[w]);
      const auto& refs = idx->Refs();
      std::vector<Key> keys;
      for (TmtRecord* r : refs) keys.push_back(KeyOf(r));
      for (size_t i = 1; i < keys.size(); ++i)
        ASSERT_LE(OracleCompare(w, keys[i - 1], keys[i]), 0) << i;
      // Search against a brute-force scan.
      Key probe;
      probe.id = static_cast<int32_t>(R(400));
      probe.name = RandomName();
      probe.grp = static_cast<int32_t>(R(5));
      TmtRecord* kr = t_.Store()->NewRecord();
      t_.SetRecordFieldValue(kr, t_.FieldByName("ID"), probe.id);
      t_.SetRecordFieldValue(kr, t_.FieldByName("NAME"),
                             probe.name ? Variant(*probe.name) : Variant::Null());
      t_.SetRecordFieldValue(kr, t_.FieldByName("GRP"), probe.grp);
      int32_t pos = -2;
      bool found = false;
      idx->Search(nullptr, kr, false, false, pos, found);
      t_.Store()->FreeRecord(kr, true, false);
      int32_t first_equal = -1, less = 0;
      for (size_t i = 0; i < keys.size(); ++i) {
        const int c = OracleCompare(w, keys[i], probe);
        if (c == 0 && first_equal < 0) first_equal = static_cast<int32_t>(i);
        if (c < 0) ++less;
      }
      const int32_t n = static_cast<int32_t>(keys.size());
      EXPECT_EQ(found, first_equal >= 0);
      if (first_equal >= 0)
        EXPECT_EQ(pos, first_equal);
      else if (n == 0)
        EXPECT_EQ(pos, -1);
      else
        EXPECT_EQ(pos, n > 20 ? less : n);
    }
    // SearchKey on the unique field, as Locate uses it.
    TmtIndex* cur = t_.CurrentIndex();
    if (cur->InOrder()) {
      TmtFieldList l;
      BuildFieldList(&t_, l, "ID");
      const int32_t id = static_cast<int32_t>(R(400));
      TmtRecord* kr = t_.Store()->NewRecord();
      t_.SetRecordFieldValue(kr, t_.FieldByName("ID"), id);
      int32_t pos = -2;
      bool found = false;
      t_.Indexes().SearchKey(l, kr, false, false, false, pos, found);
      t_.Store()->FreeRecord(kr, true, false);
      EXPECT_EQ(found, model_.count(id) == 1) << id;
      if (found) {
        ASSERT_GE(pos, 0);
        ASSERT_LT(pos, cur->Count());
        EXPECT_EQ(KeyOf(cur->Refs()[static_cast<size_t>(pos)]).id, id);
      }
    }
  }

  bool versioning_;
  TmtMemTable t_;
  std::map<int32_t, Row> model_;
  // The model as it stood at each begin of the open transactions.
  std::vector<std::map<int32_t, Row>> snapshots_;
};

class IndexRandomTest : public ::testing::TestWithParam<uint32_t> {};

TEST_P(IndexRandomTest, IndexesFollowTheStore) {
  RandomIndexWalk walk(GetParam());
  walk.Run(10000);
}

INSTANTIATE_TEST_SUITE_P(Seeds, IndexRandomTest, ::testing::Values(1u, 2u, 3u),
                         test_support::SeedName());

class TransactionRandomTest : public ::testing::TestWithParam<uint32_t> {};

TEST_P(TransactionRandomTest, RollbacksGiveBackWhatStoodAtTheirBegin) {
  RandomIndexWalk walk(GetParam(), /*versioning=*/true);
  walk.Run(3000);
}

INSTANTIATE_TEST_SUITE_P(Seeds, TransactionRandomTest,
                         ::testing::Range(1u, 9u), test_support::SeedName());

// Seeded walk of inserts, edits and deletes while index maintenance is
// switched off and on and the current index changes, over texts that are
// prefixes of one another under ascending and descending keys and an index
// that is never maintained. After every step each index is compared with
// one built afresh from the store: an index in order holds the same records
// in the same key order; one out of order holds only records the store
// holds (checked by address, so a freed record is never read).
class MaintenanceToggleWalk : public SeededWalk {
 public:
  explicit MaintenanceToggleWalk(uint32_t seed) : SeededWalk(seed) {
    t_.FieldDefs().Add("ID", TFieldType::ftInteger);
    t_.FieldDefs().Add("QTY", TFieldType::ftInteger);
    t_.FieldDefs().Add("S", TFieldType::ftString, 4);
    t_.Open();
    t_.DefineIndex("QTY", "QTY", {});
    t_.DefineIndex("S", "S", {});
    t_.DefineIndex("SD", "S:D", {});
    t_.DefineIndex("SDQ", "S:D;QTY", {});
    t_.DefineIndex("NM", "QTY", {TIndexOption::ixNonMaintained});
  }

  void Run(int steps) {
    RunSteps(
        steps, [this] { Step(); },
        [this] {
          ASSERT_EQ(t_.State(), platform::TDataSetState::dsBrowse);
          Verify();
        });
  }

 private:
  void GoToRandomRecord() {
    t_.SetRecNo(1 + static_cast<int32_t>(R(t_.RecordCount())));
  }

  void SetRandomText() {
    static const char* kTexts[] = {"b", "bb", "c", "cc", "ccc", ""};
    const uint32_t i = R(7);
    if (i == 6)
      t_.FieldByName("S")->Clear();
    else
      t_.FieldByName("S")->SetAsString(kTexts[i]);
  }

  void Step() {
    uint32_t op = R(100);
    if (op < 30 && t_.Store()->RecordCount() >= 60) op = 55;
    if (op < 30) {
      last_op_ = "insert";
      if (t_.RecordCount() > 0 && R(2)) {
        GoToRandomRecord();
        t_.Insert();
      } else {
        t_.Append();
      }
      t_.FieldByName("ID")->SetAsInteger(++next_id_);
      t_.FieldByName("QTY")->SetAsInteger(static_cast<int32_t>(R(8)));
      SetRandomText();
      t_.Post();
    } else if (op < 50) {
      last_op_ = "edit";
      if (t_.RecordCount() == 0) return;
      GoToRandomRecord();
      t_.Edit();
      if (R(2)) t_.FieldByName("QTY")->SetAsInteger(static_cast<int32_t>(R(8)));
      if (R(2)) SetRandomText();
      t_.Post();
    } else if (op < 70) {
      last_op_ = "delete";
      if (t_.RecordCount() == 0) return;
      GoToRandomRecord();
      t_.Delete();
    } else if (op < 82) {
      last_op_ = "toggle maintenance";
      t_.SetEnableIndexes(!t_.EnableIndexes());
    } else if (op < 95) {
      last_op_ = "switch index";
      static const char* kNames[] = {"", "QTY", "S", "SD", "SDQ", "NM"};
      t_.SetIndexName(kNames[R(6)]);
    } else {
      last_op_ = "locate";
      static const char* kTexts[] = {"b", "bb", "c", "cc", "ccc"};
      const char* text = kTexts[R(5)];
      bool stored = false;
      for (TmtRecord* r : t_.Store()->RecordSlots())
        if (r && TextOf(r) == text) stored = true;
      EXPECT_EQ(Locate(t_, "S", Variant(text), {}), stored) << text;
    }
  }

  std::optional<std::string> TextOf(TmtRecord* r) {
    const uint8_t* s = t_.Store()->FieldValuePtr(r, t_.FieldByName("S"));
    if (!s[0]) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(s + 1));
  }

  void Verify() {
    checks::ExpectIndexesMatchARebuild(t_);
    if (::testing::Test::HasFatalFailure()) return;
    // The cursor walks the current index and reads every record.
    int32_t visited = 0;
    for (t_.First(); !t_.Eof(); t_.Next()) {
      EXPECT_GT(t_.FieldByName("ID")->AsInteger(), 0);
      ++visited;
    }
    EXPECT_EQ(visited, t_.CurrentIndex()->Count());
  }

  TmtMemTable t_;
  int32_t next_id_ = 0;
};

class MaintenanceToggleTest : public ::testing::TestWithParam<uint32_t> {};

TEST_P(MaintenanceToggleTest, IndexesMatchARebuild) {
  MaintenanceToggleWalk walk(GetParam());
  walk.Run(1500);
}

INSTANTIATE_TEST_SUITE_P(Seeds, MaintenanceToggleTest,
                         ::testing::Values(1u, 2u, 3u, 4u),
                         test_support::SeedName());

// Seeded walk over two tables sharing one store, with versioning and nested
// transactions, in which a third of the operations meet a fault: the k-th
// comparison raises (k at random), or the locale is one the platform cannot
// compare in. Every operation is exercised: appends, inserts, edits (posts
// without a change too), deletes, begin, commit and rollback (with an edit
// pending in either table), index switches, maintenance switched off and
// on, SyncIndexes and Locate (which sorts an index out of order, or builds
// one). After every step, with the fault gone: every index holds only
// records the store holds, none twice, and one in order matches a fresh
// rebuild; the store's live records are the model's, in which a raised
// operation took effect wholly or not at all; every cursor walk reads only
// live records. Run under the address sanitizer, a freed record reached
// anywhere stops the walk.
class FaultWalk : public SeededWalk {
 public:
  explicit FaultWalk(uint32_t seed) : SeededWalk(seed) {
    t_.FieldDefs().Add("ID", TFieldType::ftInteger);
    t_.FieldDefs().Add("QTY", TFieldType::ftInteger);
    t_.FieldDefs().Add("S", TFieldType::ftString, 4);
    t_.SetAttachMaxCount(2);
    t_.SetEnableVersioning(true);
    t_.SetVersioningMode(TmtVersioningMode::mtvmAllSinceCheckPoint);
    other_.SetAttachedTo(&t_);
    other_.SetAutoAddIndexes(true);
    Open();
  }

  void Run(int steps) {
    RunSteps(
        steps, [this] { Step(); },
        [this] {
          SetFault(false);
          for (TmtMemTable* table : {&t_, &other_})
            ASSERT_EQ(table->State(), platform::TDataSetState::dsBrowse);
          Verify();
        });
  }

 private:
  struct Row {
    int32_t qty = 0;
    std::optional<std::string> s;
    bool operator==(const Row& o) const { return qty == o.qty && s == o.s; }
    friend void PrintTo(const Row& r, std::ostream* os) {
      *os << r.qty << "/" << (r.s ? *r.s : "<null>");
    }
  };

  void Open() {
    t_.Open();
    other_.Open();
    for (auto [name, fields] :
         {std::pair{"S", "S"}, {"SDQ", "S:D;QTY"}, {"QTY", "QTY"}})
      if (t_.IndexDefs().IndexOf(name) < 0) t_.DefineIndex(name, fields, {});
    for (auto [name, fields] : {std::pair{"SI", "S;ID"}, {"ID", "ID"}})
      if (other_.IndexDefs().IndexOf(name) < 0)
        other_.DefineIndex(name, fields, {});
  }

  // The fault of this step: off, the k-th comparison raises, or a locale
  // the platform cannot compare in.
  void SetFault(bool on) {
    t_.SetOnCompareFields(nullptr);
    t_.SetLocaleID(1024);
    if (!on) return;
    if (R(2)) {
      t_.SetLocaleID(12345);
      return;
    }
    const int32_t raise_at = 1 + static_cast<int32_t>(R(60));
    int32_t compared = 0;
    t_.SetOnCompareFields([=, this](platform::TDataSet*, platform::TField* f,
                                    const void* key, const void* value,
                                    TFieldType type, TmtifoOptions options,
                                    bool& full, int32_t& result) mutable {
      if (++compared == raise_at) throw EMemTableError("boom");
      auto raw = [&](const void* p) {
        const auto* b = static_cast<const uint8_t*>(p);
        return TmtRawValue{b, type == TFieldType::ftString
                                  ? strnlen(static_cast<const char*>(p),
                                            static_cast<size_t>(f->Size()) + 1)
                                  : size_t{4}};
      };
      result = CompareFieldValues(raw(key), raw(value), type, t_.LocaleID(),
                                  options, full);
    });
  }

  TmtMemTable& AnyTable() { return R(2) ? t_ : other_; }
  TmtMemTable& Other(TmtMemTable& x) { return &x == &t_ ? other_ : t_; }

  bool GoToRandomRecord(TmtMemTable& x) {
    if (x.RecordCount() == 0) return false;
    x.First();
    x.SetRecNo(1 + static_cast<int32_t>(R(x.RecordCount())));
    return true;
  }

  void SetRandomValues(TmtMemTable& x) {
    if (R(2)) x.FieldByName("QTY")->SetAsInteger(static_cast<int32_t>(R(8)));
    if (R(2)) {
      static const char* kTexts[] = {"b", "bb", "c", "cc", "ccc", ""};
      const uint32_t i = R(7);
      if (i == 6)
        x.FieldByName("S")->Clear();
      else
        x.FieldByName("S")->SetAsString(kTexts[i]);
    }
  }

  Row BufferRow(TmtMemTable& x) {
    Row row;
    row.qty = x.FieldByName("QTY")->AsInteger();
    if (!x.FieldByName("S")->IsNull()) row.s = x.FieldByName("S")->AsString();
    return row;
  }

  // Runs op with the fault on; whether it raised.
  template <typename Op>
  bool Faulted(bool fault, Op op) {
    SetFault(fault);
    try {
      op();
    } catch (const platform::Exception&) {
      SetFault(false);
      if (!fault) throw;
      return true;
    }
    SetFault(false);
    return false;
  }

  // Settles an edit or insert of x left pending (a post that raised, or an
  // edit pending through a commit or rollback): posted or cancelled. A post
  // stores the whole buffer, which may be older than the record (a rollback
  // meanwhile), unless no field was changed: then it stores nothing.
  void Settle(TmtMemTable& x) {
    if (x.State() == platform::TDataSetState::dsBrowse) return;
    if (R(2)) {
      x.Cancel();
      return;
    }
    const int32_t id = x.FieldByName("ID")->AsInteger();
    const Row row = BufferRow(x);
    const bool changed = x.Modified();
    try {
      x.Post();
    } catch (const EMemTableInvalidRecord&) {
      // Its record was taken out by a rollback meanwhile.
      EXPECT_EQ(model_.count(id), 0u) << id;
      x.Cancel();
      return;
    }
    if (changed) model_[id] = row;
  }

  // Commits or rolls back the innermost transaction through x, at times
  // with an edit pending in x or in the other table. Whether it took effect
  // is read from the store's depth: one whose index rebuild raised has.
  void TransactionStep(TmtMemTable& x, bool fault) {
    const bool commit = R(2);
    last_op_ = commit ? "commit" : "rollback";
    std::optional<int32_t> pending_id;
    TmtMemTable* pending = nullptr;
    if (R(2) == 0) {
      pending = R(2) ? &x : &Other(x);
      if (GoToRandomRecord(*pending)) {
        pending->Edit();
        SetRandomValues(*pending);
        pending_id = pending->FieldByName("ID")->AsInteger();
        last_op_ += pending == &x ? ", edit pending" : ", other's edit pending";
      } else {
        pending = nullptr;
      }
    }
    const Row pending_row = pending ? BufferRow(*pending) : Row{};
    const size_t depth = snapshots_.size();
    Faulted(fault, [&] {
      if (commit)
        x.CommitTransaction();
      else
        x.RollbackTransaction();
    });
    const bool done = x.TransactionDepth() == static_cast<int32_t>(depth) - 1;
    if (!done) {
      EXPECT_EQ(x.TransactionDepth(), static_cast<int32_t>(depth));
      Settle(x);
      if (pending && pending != &x) Settle(*pending);
      return;
    }
    if (commit) {
      snapshots_.pop_back();
    } else {
      model_ = snapshots_.back();
      snapshots_.pop_back();
    }
    // x's edit was posted on the way when x is browsing again: before a
    // rollback (which undid it) or after a commit.
    if (pending == &x && commit &&
        x.State() == platform::TDataSetState::dsBrowse)
      model_[*pending_id] = pending_row;
    Settle(x);
    if (pending && pending != &x) Settle(*pending);
  }

  void Step() {
    TmtMemTable& x = AnyTable();
    const bool fault = R(3) == 0;
    const uint32_t op = R(100);
    if (op < 25 && model_.size() < 60) {
      last_op_ = "insert";
      if (x.RecordCount() > 0 && R(2)) {
        GoToRandomRecord(x);
        x.Insert();
      } else {
        x.Append();
      }
      x.FieldByName("ID")->SetAsInteger(++next_id_);
      x.FieldByName("QTY")->SetAsInteger(static_cast<int32_t>(R(8)));
      SetRandomValues(x);
      const Row row = BufferRow(x);
      Faulted(fault, [&] { x.Post(); });
      if (x.State() == platform::TDataSetState::dsBrowse)
        model_[next_id_] = row;
      Settle(x);
    } else if (op < 45) {
      last_op_ = "edit";
      if (!GoToRandomRecord(x)) return;
      const int32_t id = x.FieldByName("ID")->AsInteger();
      x.Edit();
      SetRandomValues(x);
      const Row row = BufferRow(x);
      Faulted(fault, [&] { x.Post(); });
      if (x.State() == platform::TDataSetState::dsBrowse) model_[id] = row;
      Settle(x);
    } else if (op < 58) {
      last_op_ = "delete";
      // At times with an edit of the other table pending, which may be of
      // the record deleted.
      if (!GoToRandomRecord(x)) return;
      const int32_t id = x.FieldByName("ID")->AsInteger();
      TmtMemTable& y = Other(x);
      if (R(3) == 0 && GoToRandomRecord(y)) {
        last_op_ += ", other's edit pending";
        y.Edit();
        SetRandomValues(y);
      }
      Faulted(fault, [&] { x.Delete(); });
      if (!Live().count(id)) model_.erase(id);
      Settle(y);
    } else if (op < 66) {
      last_op_ = "begin";
      if (snapshots_.size() >= 3) return;
      x.BeginTransaction();
      snapshots_.push_back(model_);
    } else if (op < 76) {
      if (snapshots_.empty()) return;
      TransactionStep(x, fault);
    } else if (op < 84) {
      last_op_ = "switch index";
      std::vector<std::string> names = {""};
      for (int32_t i = 0; i < x.Indexes().Count(); ++i)
        if (!x.Indexes().Items(i)->IsInternal())
          names.push_back(x.Indexes().Items(i)->IdxName());
      const std::string name = names[R(static_cast<uint32_t>(names.size()))];
      if (Faulted(fault, [&] { x.SetIndexName(name); }) && !x.Active())
        Reopen(x);
    } else if (op < 89) {
      last_op_ = "toggle maintenance";
      x.SetEnableIndexes(!x.EnableIndexes());
    } else if (op < 93) {
      last_op_ = "sync indexes";
      Faulted(fault, [&] { x.SyncIndexes(); });
    } else {
      last_op_ = "locate";
      const bool by_qty = R(2);
      const int32_t qty = static_cast<int32_t>(R(8));
      const std::string text = std::string(1 + R(2), "bc"[R(2)]);
      bool found = false;
      const bool raised = Faulted(fault, [&] {
        found = by_qty ? Locate(x, "QTY", Variant(qty), {})
                       : Locate(x, "S", Variant(text), {});
      });
      if (raised) return;
      bool stored = false;
      for (const auto& [id, row] : model_)
        if (by_qty ? row.qty == qty : row.s == text) stored = true;
      EXPECT_EQ(found, stored);
    }
  }

  // A failed index switch closed x. Closing the owner empties the store
  // (and closes the other table); its transactions then hold nothing.
  void Reopen(TmtMemTable& x) {
    Open();
    if (&x != &t_) return;
    model_.clear();
    snapshots_.clear();
    while (t_.TransactionDepth() > 0) t_.RollbackTransaction();
  }

  std::map<int32_t, Row> Live() {
    std::map<int32_t, Row> live;
    for (TmtRecord* r : checks::LiveRecords(*t_.Store())) {
      int32_t id = 0;
      Row row;
      t_.GetIntegerByNumber(r, 1, &id);
      t_.GetIntegerByNumber(r, 2, &row.qty);
      const uint8_t* s = t_.Store()->FieldValuePtr(r, t_.FieldByName("S"));
      if (s[0]) row.s = std::string(reinterpret_cast<const char*>(s + 1));
      EXPECT_TRUE(live.emplace(id, row).second) << "id twice " << id;
    }
    return live;
  }

  void Verify() {
    for (TmtMemTable* table : {&t_, &other_}) {
      checks::ExpectIndexesMatchARebuild(*table);
      if (::testing::Test::HasFatalFailure()) return;
    }
    EXPECT_EQ(Live(), model_);
    EXPECT_EQ(t_.TransactionDepth(), static_cast<int32_t>(snapshots_.size()));
    for (TmtMemTable* table : {&t_, &other_}) {
      int32_t visited = 0;
      for (table->First(); !table->Eof(); table->Next()) {
        EXPECT_EQ(model_.count(table->FieldByName("ID")->AsInteger()), 1u);
        ++visited;
      }
      EXPECT_EQ(visited, table->CurrentIndex()->Count());
    }
  }

  TmtMemTable t_, other_;
  std::map<int32_t, Row> model_;
  std::vector<std::map<int32_t, Row>> snapshots_;
  int32_t next_id_ = 0;
};

class FaultWalkTest : public ::testing::TestWithParam<uint32_t> {};

TEST_P(FaultWalkTest, RaisedOperationsTakeEffectWhollyOrNotAtAll) {
  FaultWalk walk(GetParam());
  walk.Run(1500);
}

INSTANTIATE_TEST_SUITE_P(Seeds, FaultWalkTest, ::testing::Range(1u, 25u),
                         test_support::SeedName());

}  // namespace
}  // namespace table_engine
