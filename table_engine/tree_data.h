// Tree data: a tree of nodes over the rows of one table whose rows carry an
// id (field 1) and a parent id (field 2), both inline 32-bit integers. The
// table's row order (its row-order index, which must be its current index)
// is kept equal to the tree order: parents before their children, siblings
// in order. Every stored record's UserTag holds its position in the
// row-order index and is renumbered after every insert, delete and move.
//
// TynRecord is a node; TynCustomData adds listeners to the table-access
// wrapper; TynCustomTreeData is the tree; TynDefaultTreeData the concrete
// class (its destruction tells no listener).
//
// Failures: a table whose first two fields are not inline 32-bit integer
// fields is refused with EMemTableError kSTreeFieldsNotInteger before any
// value is read by position, and row operations on a table whose current
// index is not the row-order index are refused the same way; an unknown RecordOperate mode raises
// platform::Exception "Missing AOperation on RecordOperate"; failures of the
// table operations reach the caller (nodes made before stay in the tree).
#ifndef TABLE_ENGINE_TREE_DATA_H_
#define TABLE_ENGINE_TREE_DATA_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "table_engine/hb_mt_table.h"
#include "table_engine/index.h"
#include "table_engine/mem_table.h"

namespace table_engine {

inline constexpr char kSTreeFieldsNotInteger[] =
    "Tree data needs 32-bit integer id and parent id as its first two fields";
inline constexpr char kSTreeNeedsRowOrder[] =
    "Tree data needs the row-order index as the table's current index";
inline constexpr char kSMissingAOperation[] =
    "Missing AOperation on RecordOperate";

class TynCustomData;

class TynRecord {
 public:
  // Stores row_record and parent; with a parent, InsertChild(this, index)
  // on it. table: the table whose records the node reads (null for nodes
  // without row).
  TynRecord(TynRecord* parent, int32_t index, TmtRecord* row_record,
            TmtCustomMemTable* table);
  // Frees the children, then leaves the parent's children unless the parent
  // is clearing.
  ~TynRecord();
  TynRecord(const TynRecord&) = delete;
  TynRecord& operator=(const TynRecord&) = delete;

  TynRecord* Parent() const { return parent_; }
  TmtRecord* RowRecord() const { return row_record_; }
  bool Clearing() const { return clearing_; }

  int32_t Id() const { return FieldInt(0); }
  int32_t Pid() const { return FieldInt(1); }
  // The value in slot i, -1 without row or for a slot that is not an
  // inline 32-bit integer field (bounds-checked).
  int32_t FieldInt(int32_t i) const;
  void SetFieldInt(int32_t i, int32_t value);
  void SetPid(int32_t value) { SetFieldInt(1, value); }
  int32_t RowNo() const {
    return row_record_ != nullptr ? row_record_->UserTag + 1 : -1;
  }

  TynRecord* AddChild(TmtRecord* row_record);
  TynRecord* AddSiblingAfter(TmtRecord* row_record);
  TynRecord* AddSiblingBefore(TmtRecord* row_record);
  int32_t InsertChild(TynRecord* child, int32_t index);
  void SetParent(TynRecord* new_parent);
  void ClearChildren();
  void MoveTo(TynRecord* target, int32_t mode);

  int32_t ChildCount() const { return static_cast<int32_t>(children_.size()); }
  TynRecord* Child(int32_t i) const {
    return children_.at(static_cast<size_t>(i));
  }
  int32_t IndexInParent() const;
  int32_t DescendantCount() const;
  TynRecord* NextSibling() const;
  TynRecord* PrevSibling() const;
  bool IsDescendant(const TynRecord* node) const;
  // This node and every node below it, parents first.
  void PreOrder(std::vector<TynRecord*>& out);

 private:
  friend class TynCustomTreeData;
  void RemoveChild(TynRecord* child);
  TynRecord* NewNodeAt(TynRecord* parent, int32_t index, TmtRecord* row);

  std::vector<TynRecord*> children_;  // owned
  bool clearing_ = false;
  TynRecord* parent_ = nullptr;
  TmtRecord* row_record_ = nullptr;
  TmtCustomMemTable* table_ = nullptr;
};

// What a listener of tree data hears.
class TynDataListener {
 public:
  virtual ~TynDataListener() = default;
  virtual void BeginUpdate() {}
  virtual void EndUpdate() {}
  virtual void RowAdded(TynRecord* /*node*/) {}
  virtual void RowDeleting(TynRecord* /*node*/) {}
  virtual void RowChanged(TynRecord* /*node*/) {}
  virtual void FieldValueChanged(TynRecord* /*node*/, int32_t /*field*/) {}
  virtual void RowMoved(TynRecord* /*node*/, TynRecord* /*target*/,
                        int32_t /*mode*/) {}
  virtual void RowsReset() {}
  virtual void Notice(TynRecord* /*node*/) {}
  virtual void DataGoingAway(TynCustomData* /*data*/) {}
};

class TynCustomData : public ThbMtTable {
 public:
  TynCustomData(platform::TDataSet* data_set, const std::string& name);
  ~TynCustomData() override;

  bool Destroying() const { return destroying_; }
  // Listeners are not owned.
  std::vector<TynDataListener*>& Listeners() { return listeners_; }

  virtual void NotifyRowAdded(TynRecord* node);
  virtual void NotifyRowDeleting(TynRecord* node);
  virtual void NotifyRowChanged(TynRecord* node);
  virtual void NotifyFieldValue(TynRecord* node, int32_t field);
  virtual void NotifyRowMoved(TynRecord* node, TynRecord* target,
                              int32_t mode);
  virtual void NotifyRowsReset();
  virtual void NotifyNotice(TynRecord* node);
  virtual void RenumberRows(int32_t position);

  void BeginUpdate() override;
  void EndUpdate() override;

 protected:
  // Calls fn on every listener in order, between its begin and end update
  // (end also when fn raises).
  void TellFramed(const std::function<void(TynDataListener*)>& fn);
  void MarkTableModified();

  bool destroying_ = false;
  std::vector<TynDataListener*> listeners_;
};

class TynCustomTreeData : public TynCustomData {
 public:
  using TynInitNode = std::function<void(TynRecord* node)>;

  TynCustomTreeData(platform::TDataSet* data_set, const std::string& name);
  ~TynCustomTreeData() override;

  TynRecord* Root() const { return root_; }

  virtual int32_t TreeRowOf(TynRecord* node);
  virtual TynRecord* RecordOperate(TynRecord* node, int32_t mode,
                                   const TynInitNode& init_node = {});
  virtual void NotifyTreeNotice(TynRecord* node);
  virtual void MoveRecord(TynRecord* node, TynRecord* target, int32_t mode);
  virtual void MoveUp(TynRecord* node);
  virtual void MoveDown(TynRecord* node);

  void SetTable(platform::TDataSet* data_set) override;
  void ClearRows() override;
  // Rebuilds the tree from the rows in row order.
  void BuildTree();

 protected:
  // Tells the listeners the tree goes away (last to first); the default
  // class empties the list before.
  void TellGoingAway();

 private:
  TmtCustomMemTable* TreeTable() const;
  TmtIndex* RowOrder() const;
  void CheckTreeFields() const;
  // Record numbers of the table are row-order positions only while the
  // row-order index is current; refused otherwise (EMemTableError).
  void CheckRowOrderCurrent() const;
  TynRecord* AddChildRow(TynRecord* parent, const TynInitNode& init);
  TynRecord* AddSiblingAfterRow(TynRecord* node, const TynInitNode& init);
  TynRecord* InsertSiblingBeforeRow(TynRecord* node, const TynInitNode& init);
  // Inserts before the row of next (appends without), posts, and makes the
  // node with make(stored record).
  TynRecord* FinishNewRow(TynRecord* next,
                          const std::function<TynRecord*(TmtRecord*)>& make,
                          const TynInitNode& init);
  void DeleteSubtree(TynRecord* node);

  TynRecord* root_;
};

class TynDefaultTreeData : public TynCustomTreeData {
 public:
  using TynCustomTreeData::TynCustomTreeData;
  ~TynDefaultTreeData() override;
};

// The process-wide instance, created on first use without table or name.
TynDefaultTreeData* DefaultTreeData();

}  // namespace table_engine

#endif  // TABLE_ENGINE_TREE_DATA_H_
