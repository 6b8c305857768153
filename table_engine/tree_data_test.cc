/*
 * Tests the tree data over an in-memory table whose first two fields are integer id and parent id.
 * The fixture opens a table with id, pid and name fields; AddRows appends rows and Rows reads back
 * each row's (id, pid) in row order while checking that UserTag equals the row's position. Each
 * test builds a tree with SetTable and then runs RecordOperate modes, moves, refused calls or
 * listener checks. Most expectations are whole row lists, so one check covers both the stored rows
 * and the tree order they must follow.
 */
#include "table_engine/tree_data.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "table_engine/data_transfer.h"
#include "table_engine/errors.h"
#include "testing/matchers.h"

namespace table_engine {
namespace {

using platform::TFieldType;

// Every test gets a freshly opened table with id, pid and a 10-character name; the tests here
// never write the name.
class TreeDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    table_.FieldDefs().Add("id", TFieldType::ftInteger);
    table_.FieldDefs().Add("pid", TFieldType::ftInteger);
    table_.FieldDefs().Add("name", TFieldType::ftString, 10);
    table_.Open();
  }

  void AddRows(const std::vector<std::pair<int32_t, int32_t>>& rows) {
    for (auto [id, pid] : rows) {
      table_.Append();
      table_.Fields()[0]->SetAsInteger(id);
      table_.Fields()[1]->SetAsInteger(pid);
      table_.Post();
    }
  }

  // (id, pid) of every row in row order; checks that UserTag is the
  // position.
  std::vector<std::pair<int32_t, int32_t>> Rows() {
    std::vector<std::pair<int32_t, int32_t>> out;
    // Reads the row-order index itself, so the list is in row order even while another index is
    // current, as in the refusal test below.
    auto& refs = table_.Indexes().RowOrderIndex()->Refs();
    for (size_t i = 0; i < refs.size(); ++i) {
      EXPECT_EQ(refs[i]->UserTag, static_cast<int32_t>(i));
      int32_t id = 0, pid = 0;
      // GetIntegerByNumber counts fields from 1, so 1 and 2 are id and pid, while Fields() above
      // is indexed from 0.
      table_.GetIntegerByNumber(refs[i], 1, &id);
      table_.GetIntegerByNumber(refs[i], 2, &pid);
      out.emplace_back(id, pid);
    }
    return out;
  }

  TynRecord* Node(TynRecord* parent, int32_t i) { return parent->Child(i); }

  TmtMemTable table_;
};

using RowList = std::vector<std::pair<int32_t, int32_t>>;

TEST_F(TreeDataTest, BuildsFromRowsInTreeOrder) {
  // Row 5 names parent 99, which has no node, so it becomes a top-level node after 4. Node 3 sits
  // at position 2, so RowNo gives 2+1=3; node 4 sits at position 3 and TreeRowOf gives 4, so both
  // count from 1.
  AddRows({{1, 0}, {2, 1}, {3, 1}, {4, 0}, {5, 99}});
  TynDefaultTreeData tree(nullptr, "");
  tree.SetTable(&table_);
  TynRecord* root = tree.Root();
  ASSERT_EQ(root->ChildCount(), 3);  // 1, 4 and the orphan 5
  EXPECT_EQ(root->Child(0)->Id(), 1);
  EXPECT_EQ(root->Child(1)->Id(), 4);
  EXPECT_EQ(root->Child(2)->Id(), 5);
  ASSERT_EQ(root->Child(0)->ChildCount(), 2);
  EXPECT_EQ(root->Child(0)->Child(1)->Id(), 3);
  EXPECT_EQ(root->Child(0)->Child(1)->RowNo(), 3);
  EXPECT_EQ(tree.TreeRowOf(root->Child(1)), 4);
  EXPECT_EQ(Rows().size(), 5u);
}

// Ids of the tree's nodes in pre-order.
void PreOrderIds(TynRecord* node, std::vector<int32_t>& out) {
  for (int32_t i = 0; i < node->ChildCount(); ++i) {
    out.push_back(node->Child(i)->Id());
    PreOrderIds(node->Child(i), out);
  }
}

// With index maintenance off the row-order index goes out of order (it
// misses added rows, and loses all its entries when a row is deleted while
// another index is current); a tree built then still shows every row.
TEST_F(TreeDataTest, BuildsEveryRowWhileRowOrderIsOutOfOrder) {
  struct Case {
    const char* name;
    std::function<void(TmtMemTable&)> change;
    std::vector<int32_t> ids;  // pre-order
  };
  const Case cases[] = {
      {"append",
       [this](TmtMemTable&) {
         // Row 5 names parent 1 but comes after row 4, which closed node 1's path, so it is placed
         // at the top level and pre-order ends 4, 5.
         AddRows({{5, 1}});
       },
       {1, 2, 3, 4, 5}},
      {"delete under another index",
       [](TmtMemTable& t) {
         // Under BYID the last row is id 4, the largest, so that row is deleted and 1, 2, 3
         // remain.
         t.DefineIndex("BYID", "id", {});
         t.SetIndexName("BYID");
         t.Last();
         t.Delete();
       },
       {1, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Reopening with indexes on gives every case the same four in-order rows; indexes go off only
    // afterwards, so only the case's change can put row order out of step.
    table_.Close();
    table_.IndexDefs().Clear();
    table_.SetEnableIndexes(true);
    table_.Open();
    AddRows({{1, 0}, {2, 1}, {3, 1}, {4, 0}});
    table_.SetEnableIndexes(false);
    c.change(table_);
    ASSERT_FALSE(table_.Indexes().RowOrderIndex()->InOrder());
    TynDefaultTreeData tree(nullptr, "");
    tree.SetTable(&table_);
    std::vector<int32_t> ids;
    PreOrderIds(tree.Root(), ids);
    EXPECT_EQ(ids, c.ids);
    // Rows also checks each UserTag, so after SetTable the row-order index holds every row with
    // its position.
    EXPECT_EQ(Rows().size(), c.ids.size());  // UserTag is each row's place
    EXPECT_EQ(table_.RecordCount(), static_cast<int32_t>(c.ids.size()));
  }
}

TEST_F(TreeDataTest, AddChildInsertsBeforeNextSubtree) {
  AddRows({{1, 0}, {2, 1}, {3, 1}, {4, 0}});
  TynDefaultTreeData tree(nullptr, "");
  tree.SetTable(&table_);
  TynRecord* n1 = tree.Root()->Child(0);
  TynRecord* added =
      tree.RecordOperate(n1, 2, [](TynRecord* n) { n->SetFieldInt(0, 10); });
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(added->RowNo(), 4);
  EXPECT_EQ(Rows(), (RowList{{1, 0}, {2, 1}, {3, 1}, {10, 1}, {4, 0}}));
  // The insert marks the table modified.
  EXPECT_TRUE(table_.GetDataChanged());
}

TEST_F(TreeDataTest, SiblingsBeforeAndAfter) {
  AddRows({{1, 0}, {2, 1}, {3, 1}, {4, 0}});
  TynDefaultTreeData tree(nullptr, "");
  tree.SetTable(&table_);
  TynRecord* n2 = tree.Root()->Child(0)->Child(0);
  // Mode 4 puts the new row just before node 2; mode 3 below puts it just after node 2, which has
  // no children, and so before 3.
  tree.RecordOperate(n2, 4, [](TynRecord* n) { n->SetFieldInt(0, 20); });
  EXPECT_EQ(Rows(), (RowList{{1, 0}, {20, 1}, {2, 1}, {3, 1}, {4, 0}}));
  tree.RecordOperate(n2, 3, [](TynRecord* n) { n->SetFieldInt(0, 30); });
  EXPECT_EQ(Rows(),
            (RowList{{1, 0}, {20, 1}, {2, 1}, {30, 1}, {3, 1}, {4, 0}}));
  TynRecord* n4 = tree.Root()->Child(1);
  // A sibling of a top-level node gets pid -1, the root's id, not the 0 that the other top-level
  // rows store.
  tree.RecordOperate(n4, 3, [](TynRecord* n) { n->SetFieldInt(0, 40); });
  EXPECT_EQ(
      Rows(),
      (RowList{{1, 0}, {20, 1}, {2, 1}, {30, 1}, {3, 1}, {4, 0}, {40, -1}}));
  // Mode 1 with no node appends a row that also gets pid -1.
  tree.RecordOperate(nullptr, 1, [](TynRecord* n) { n->SetFieldInt(0, 50); });
  EXPECT_EQ(Rows().back(), (std::pair<int32_t, int32_t>{50, -1}));
}

TEST_F(TreeDataTest, DeleteNodeAndSubtree) {
  AddRows({{1, 0}, {2, 1}, {3, 1}, {4, 0}});
  TynDefaultTreeData tree(nullptr, "");
  tree.SetTable(&table_);
  TynRecord* n1 = tree.Root()->Child(0);
  // Mode 0 deletes and returns null; deleting node 1 next also removes its remaining child 3.
  EXPECT_EQ(tree.RecordOperate(n1->Child(0), 0), nullptr);
  EXPECT_EQ(Rows(), (RowList{{1, 0}, {3, 1}, {4, 0}}));
  tree.RecordOperate(tree.Root()->Child(0), 0);
  EXPECT_EQ(Rows(), (RowList{{4, 0}}));
  EXPECT_EQ(tree.Root()->ChildCount(), 1);
}

TEST_F(TreeDataTest, DeleteSubtreeWhoseRowsAreOutOfTreeOrder) {
  AddRows({{1, 0}, {2, 1}, {3, 1}, {4, 0}, {5, 0}});
  TynDefaultTreeData tree(nullptr, "");
  tree.SetTable(&table_);
  TynRecord* root = tree.Root();
  // Node 4 is put under node 2 in the tree only; its row stays behind 3.
  root->Child(1)->SetParent(root->Child(0)->Child(0));
  // Node 1's subtree now holds rows 1, 2, 3 and also 4, although row 4 lies beyond the run 1 to 3.
  // All four go, and the row after them, 5, stays.
  tree.RecordOperate(root->Child(0), 0);
  EXPECT_EQ(Rows(), (RowList{{5, 0}}));  // row 5 survives
}

TEST_F(TreeDataTest, MoveDownUpAndRefusedMoves) {
  AddRows({{1, 0}, {2, 1}, {3, 1}, {4, 0}});
  TynDefaultTreeData tree(nullptr, "");
  tree.SetTable(&table_);
  TynRecord* n1 = tree.Root()->Child(0);
  TynRecord* n2 = n1->Child(0);
  // Node 2 lies inside node 1's subtree and mode 4 onto node 1 itself targets the node itself, so
  // both moves are refused and no row changes.
  tree.MoveRecord(n1, n2, 2);  // below itself: nothing
  tree.MoveRecord(n1, n1, 4);
  EXPECT_EQ(Rows(), (RowList{{1, 0}, {2, 1}, {3, 1}, {4, 0}}));
  // Moves among siblings keep every parent id as stored (the top-level
  // rows keep their 0).
  tree.MoveDown(n1);
  EXPECT_EQ(Rows(), (RowList{{4, 0}, {1, 0}, {2, 1}, {3, 1}}));
  EXPECT_EQ(tree.Root()->Child(0)->Id(), 4);
  tree.MoveUp(n1);
  EXPECT_EQ(Rows(), (RowList{{1, 0}, {2, 1}, {3, 1}, {4, 0}}));
  tree.MoveDown(n2);
  EXPECT_EQ(Rows(), (RowList{{1, 0}, {3, 1}, {2, 1}, {4, 0}}));
  // Node 4 becomes the first child of node 1: its parent id follows.
  tree.MoveRecord(tree.Root()->Child(1), n1, 3);
  // Node 4 lands right after 1, ahead of 3 and 2, whose order came from the MoveDown above.
  EXPECT_EQ(Rows(), (RowList{{1, 0}, {4, 1}, {3, 1}, {2, 1}}));
  // The cursor still walks the rows in the new order.
  std::vector<int32_t> ids;
  // Walking with the cursor gives 1, 4, 3, 2, so moves reorder the rows the cursor walks, not only
  // the UserTags.
  for (table_.First(); !table_.Eof(); table_.Next())
    ids.push_back(table_.Fields()[0]->AsInteger());
  EXPECT_EQ(ids, (std::vector<int32_t>{1, 4, 3, 2}));
}

TEST_F(TreeDataTest, UnknownModeRaisesAndEnablesControls) {
  AddRows({{1, 0}});
  TynDefaultTreeData tree(nullptr, "");
  tree.SetTable(&table_);
  try {
    // Mode 5 is not a handled mode. After the exception the table's controls are enabled again, so
    // failing calls restore them too.
    tree.RecordOperate(tree.Root()->Child(0), 5);
    FAIL();
  } catch (const platform::Exception& e) {
    EXPECT_EQ(e.Message(), "Missing AOperation on RecordOperate");
  }
  EXPECT_FALSE(table_.ControlsDisabled());
}

// Rows are placed by row-order positions, so every row operation refuses a
// table whose current index is another one and leaves rows and tree as they
// were; back on row order the same operation runs.
TEST_F(TreeDataTest, RowOperationsNeedRowOrderAsCurrentIndex) {
  // Three ways of making an index other than row order current: index field names, index name, and
  // SortByFields.
  enum class Select { kIndexFieldNames, kIndexName, kSortByFields };
  struct Op {
    const char* name;
    std::function<void(TynDefaultTreeData&)> run;
    RowList after;  // on row order
  };
  const Op ops[] = {
      {"delete",
       [](TynDefaultTreeData& t) { t.RecordOperate(t.Root()->Child(0), 0); },
       {{1, 0}}},
      {"add child",
       [](TynDefaultTreeData& t) { t.RecordOperate(t.Root()->Child(0), 2); },
       {{2, 0}, {0, 2}, {1, 0}}},
      {"move down",
       [](TynDefaultTreeData& t) { t.MoveDown(t.Root()->Child(0)); },
       {{1, 0}, {2, 0}}},
  };
  for (Select how :
       {Select::kIndexFieldNames, Select::kIndexName, Select::kSortByFields}) {
    for (const Op& op : ops) {
      SCOPED_TRACE(std::string(op.name) + " " +
                   std::to_string(static_cast<int>(how)));
      table_.Close();
      table_.IndexDefs().Clear();
      table_.Open();
      AddRows({{2, 0}, {1, 0}});
      TynDefaultTreeData tree(nullptr, "");
      tree.SetTable(&table_);
      switch (how) {
        case Select::kIndexFieldNames:
          table_.DefineIndex("BYID", "id", {});
          table_.SetIndexFieldNames("id");
          break;
        case Select::kIndexName:
          table_.DefineIndex("BYID", "id", {});
          table_.SetIndexName("BYID");
          break;
        case Select::kSortByFields:
          SortByFields(table_, "id");
          break;
      }
      ASSERT_NE(table_.CurrentIndex(), table_.Indexes().RowOrderIndex());
      // The refusal comes before any change: rows, tree and table controls are checked as they
      // were.
      ASSERT_THROW_MESSAGE(op.run(tree), EMemTableError, kSTreeNeedsRowOrder);
      EXPECT_EQ(Rows(), (RowList{{2, 0}, {1, 0}}));
      EXPECT_EQ(tree.Root()->ChildCount(), 2);
      EXPECT_FALSE(table_.ControlsDisabled());
      // Back on row order the operation runs.
      if (how == Select::kSortByFields)
        SortByFields(table_, "");
      else
        table_.SetIndexFieldNames("");
      ASSERT_EQ(table_.CurrentIndex(), table_.Indexes().RowOrderIndex());
      op.run(tree);
      EXPECT_EQ(Rows(), op.after);
    }
  }
}

TEST(TreeDataFieldsTest, RefusesNonIntegerIdFields) {
  // Largeint and Smallint are integer types too but are refused, so only 32-bit inline integer
  // fields pass; the one-field table below is refused for lacking a second field.
  for (TFieldType second : {TFieldType::ftString, TFieldType::ftFloat,
                            TFieldType::ftLargeint, TFieldType::ftSmallint}) {
    SCOPED_TRACE(static_cast<int>(second));
    TmtMemTable t;
    t.FieldDefs().Add("id", TFieldType::ftInteger);
    t.FieldDefs().Add("pid", second, second == TFieldType::ftString ? 4 : 0);
    t.Open();
    TynDefaultTreeData tree(nullptr, "");
    EXPECT_THROW(tree.SetTable(&t), EMemTableError);
  }
  TmtMemTable one;
  one.FieldDefs().Add("id", TFieldType::ftInteger);
  one.Open();
  TynDefaultTreeData tree(nullptr, "");
  EXPECT_THROW(tree.SetTable(&one), EMemTableError);
}

TEST(TreeRecordTest, NodeOperations) {
  // The root lives on the stack and frees a, b, c and d when it goes out of scope, so only d needs
  // an explicit delete.
  TynRecord root(nullptr, -1, nullptr, nullptr);
  auto* a = new TynRecord(&root, -1, nullptr, nullptr);
  auto* b = new TynRecord(&root, -1, nullptr, nullptr);
  auto* c = new TynRecord(&root, 0, nullptr, nullptr);  // inserted first
  EXPECT_EQ(root.Child(0), c);
  // c was inserted at index 0, which pushes a to index 1.
  EXPECT_EQ(a->IndexInParent(), 1);
  auto* d = new TynRecord(a, -1, nullptr, nullptr);
  // Counts a, b, c and d, not the root itself.
  EXPECT_EQ(root.DescendantCount(), 4);
  EXPECT_TRUE(root.IsDescendant(d));
  EXPECT_FALSE(b->IsDescendant(d));
  EXPECT_EQ(d->Id(), -1);
  EXPECT_EQ(d->RowNo(), -1);
  // d leaves a and becomes the third of root's four children: c, a, d, b.
  d->MoveTo(b, 4);  // before b under root
  EXPECT_EQ(root.ChildCount(), 4);
  EXPECT_EQ(b->PrevSibling(), d);
  EXPECT_EQ(a->ChildCount(), 0);
  // Deleting d takes it out of root's list, so b is last again.
  delete d;
  EXPECT_EQ(root.ChildCount(), 3);
  EXPECT_EQ(b->NextSibling(), nullptr);
}

// A move writes a parent id only when the node's parent changes: moves
// under the same parent (up, down, mode 4 before a sibling, modes 0 to 3
// under the parent it has) leave the stored id as it is, moves to another
// parent take that parent's id (-1 for the root).
TEST_F(TreeDataTest, MovesWriteParentIdOnlyWhenTheParentChanges) {
  struct Case {
    const char* name;
    std::function<void(TynDefaultTreeData&, TynRecord* root)> move;
    RowList after;
  };
  const Case cases[] = {
      {"down",
       [](auto& t, TynRecord* r) { t.MoveDown(r->Child(0)); },
       {{4, 0}, {1, 0}, {2, 1}, {3, 1}}},
      {"up",
       [](auto& t, TynRecord* r) { t.MoveUp(r->Child(1)); },
       {{4, 0}, {1, 0}, {2, 1}, {3, 1}}},
      {"before a sibling",
       [](auto& t, TynRecord* r) {
         t.MoveRecord(r->Child(0)->Child(1), r->Child(0)->Child(0), 4);
       },
       {{1, 0}, {3, 1}, {2, 1}, {4, 0}}},
      {"last under the same parent",
       [](auto& t, TynRecord* r) { t.MoveRecord(r->Child(0), r->Child(1), 0); },
       {{1, 0}, {2, 1}, {3, 1}, {4, 0}}},
      {"first under the same parent",
       [](auto& t, TynRecord* r) { t.MoveRecord(r->Child(1), r->Child(0), 1); },
       {{4, 0}, {1, 0}, {2, 1}, {3, 1}}},
      {"before a node of another parent",
       [](auto& t, TynRecord* r) {
         t.MoveRecord(r->Child(1), r->Child(0)->Child(1), 4);
       },
       {{1, 0}, {2, 1}, {4, 1}, {3, 1}}},
      {"out to the top level",
       [](auto& t, TynRecord* r) {
         t.MoveRecord(r->Child(0)->Child(0), r->Child(1), 4);
       },
       {{1, 0}, {3, 1}, {2, -1}, {4, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    table_.ClearRecords();
    AddRows({{1, 0}, {2, 1}, {3, 1}, {4, 0}});
    TynDefaultTreeData tree(nullptr, "");
    tree.SetTable(&table_);
    c.move(tree, tree.Root());
    EXPECT_EQ(Rows(), c.after);
  }
}

// A sibling of a node that has no parent has no parent either: its row
// gets the parent id -1, whatever the slot held.
TEST(TreeRecordTest, SiblingOfAParentlessNodeGetsParentIdMinusOne) {
  TmtMemTable t;
  t.FieldDefs().Add("id", TFieldType::ftInteger);
  t.FieldDefs().Add("pid", TFieldType::ftInteger);
  t.Open();
  for (int32_t id : {1, 2, 3}) {
    t.Append();
    t.Fields()[0]->SetAsInteger(id);
    t.Fields()[1]->SetAsInteger(7);
    t.Post();
  }
  auto& refs = t.Indexes().RowOrderIndex()->Refs();
  TynRecord lone(nullptr, -1, refs[0], &t);
  // No parent owns these nodes, so unique_ptr frees them.
  std::unique_ptr<TynRecord> after(lone.AddSiblingAfter(refs[1]));
  std::unique_ptr<TynRecord> before(lone.AddSiblingBefore(refs[2]));
  for (TynRecord* n : {after.get(), before.get()}) {
    EXPECT_EQ(n->Parent(), nullptr);
    EXPECT_EQ(n->Pid(), -1);
  }
  EXPECT_EQ(lone.Pid(), 7);  // the node itself is not touched
}

// The tree data without a table (the unit's instance): clearing frees the
// root's children and touches no table; update brackets still reach the
// listeners.
TEST(TreeDataWithoutTableTest, ClearRowsAndUpdatesTouchNoTable) {
  // Runs the same check on the process-wide instance and on a fresh TynCustomTreeData.
  for (TynCustomTreeData* tree :
       {static_cast<TynCustomTreeData*>(DefaultTreeData()),
        static_cast<TynCustomTreeData*>(nullptr)}) {
    std::unique_ptr<TynCustomTreeData> own;
    if (tree == nullptr) {
      own = std::make_unique<TynCustomTreeData>(nullptr, "");
      tree = own.get();
    }
    ASSERT_EQ(tree->Table(), nullptr);
    // These nodes are owned by the root and are freed by ClearRows.
    new TynRecord(tree->Root(), -1, nullptr, nullptr);
    new TynRecord(tree->Root(), -1, nullptr, nullptr);
    struct Brackets : TynDataListener {
      void BeginUpdate() override { ++begins; }
      void EndUpdate() override { ++ends; }
      int begins = 0, ends = 0;
    } l;
    tree->Listeners().push_back(&l);
    tree->BeginUpdate();
    tree->EndUpdate();
    tree->ClearRows();
    // The listener is removed before l leaves scope, because the process-wide instance outlives
    // this test and would keep the pointer.
    tree->Listeners().clear();
    EXPECT_EQ(tree->Root()->ChildCount(), 0);
    // One begin/end pair comes from the explicit calls and the second from ClearRows.
    EXPECT_EQ(l.begins, 2);
    EXPECT_EQ(l.ends, 2);
  }
}

// Rows (1,0),(2,1),(3,2),(4,1),(5,3): the path is cut after each node, so
// row 5 no longer finds node 3 (closed by row 4) and becomes a top-level
// node; the tree's order is the rows' order.
TEST_F(TreeDataTest, NodeWhosePathWasClosedBecomesTopLevel) {
  AddRows({{1, 0}, {2, 1}, {3, 2}, {4, 1}, {5, 3}});
  TynDefaultTreeData tree(nullptr, "");
  tree.SetTable(&table_);
  TynRecord* root = tree.Root();
  ASSERT_EQ(root->ChildCount(), 2);
  TynRecord* n1 = root->Child(0);
  EXPECT_EQ(n1->Id(), 1);
  EXPECT_EQ(root->Child(1)->Id(), 5);
  ASSERT_EQ(n1->ChildCount(), 2);
  EXPECT_EQ(n1->Child(0)->Id(), 2);
  EXPECT_EQ(n1->Child(1)->Id(), 4);
  ASSERT_EQ(n1->Child(0)->ChildCount(), 1);
  EXPECT_EQ(n1->Child(0)->Child(0)->Id(), 3);
  EXPECT_EQ(n1->Child(0)->Child(0)->ChildCount(), 0);
  std::vector<int32_t> ids;
  PreOrderIds(root, ids);
  EXPECT_EQ(ids, (std::vector<int32_t>{1, 2, 3, 4, 5}));
  for (TynRecord* n :
       {n1, n1->Child(0), n1->Child(0)->Child(0), n1->Child(1), root->Child(1)})
    EXPECT_EQ(tree.TreeRowOf(n), n->RowNo()) << n->Id();
  EXPECT_EQ(Rows(), (RowList{{1, 0}, {2, 1}, {3, 2}, {4, 1}, {5, 3}}));
}

class CountingListener : public TynDataListener {
 public:
  void BeginUpdate() override { ++begins; }
  void EndUpdate() override { ++ends; }
  void RowAdded(TynRecord*) override { ++added; }
  void RowDeleting(TynRecord*) override { ++deleting; }
  void DataGoingAway(TynCustomData*) override { ++gone; }
  int begins = 0, ends = 0, added = 0, deleting = 0, gone = 0;
};

TEST_F(TreeDataTest, ListenersAreFramedAndTold) {
  AddRows({{1, 0}, {2, 1}});
  CountingListener l;
  {
    // Unlike the default class, TynCustomTreeData tells its listeners when it is destroyed.
    TynCustomTreeData tree(nullptr, "");
    tree.Listeners().push_back(&l);
    tree.SetTable(&table_);
    // Mode 2 under node 1 adds one row. Deleting node 1 then reports RowDeleting for node 1, its
    // child 2 and the added child: three in all.
    tree.RecordOperate(tree.Root()->Child(0), 2);
    tree.RecordOperate(tree.Root()->Child(0), 0);
    EXPECT_EQ(l.added, 1);
    EXPECT_EQ(l.deleting, 3);
    // Every begin update reached a listener with a matching end.
    EXPECT_EQ(l.begins, l.ends);
  }
  EXPECT_EQ(l.gone, 1);
  CountingListener quiet;
  {
    TynDefaultTreeData tree(nullptr, "");
    tree.Listeners().push_back(&quiet);
  }
  // The default class empties its listener list before telling, so quiet hears nothing.
  EXPECT_EQ(quiet.gone, 0);
}

}  // namespace
}  // namespace table_engine
