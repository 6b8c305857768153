/*
 * Keeps a tree of TynRecord nodes over the rows of a memory table, so that a pre-order walk of the
 * tree matches the table's row-order index. A row's parent is found through the integer read from
 * field number 2. TynRecord holds the links (parent, ordered children, row, table) and reads and
 * writes inline 4-byte integer slots straight from the row's value area. TynCustomData sends
 * change notices to its listeners and marks the table modified. TynCustomTreeData builds the tree
 * from the row order, then adds, deletes and moves rows so the row order and each row's UserTag
 * keep following the tree. The row-changing steps need the row-order index to be current.
 */
#include "table_engine/tree_data.h"

#include <algorithm>
#include <cstring>

#include "platform/base/errors.h"
#include "platform/base/scope_guard.h"
#include "table_engine/errors.h"
#include "table_engine/messages.h"

namespace table_engine {

using platform::TFieldType;

namespace {

// Whether field position p (0-based) of the table is an inline 32-bit
// integer slot that may be read by position.
bool IsInlineIntSlot(TmtCustomMemTable* table, int32_t p) {
  // The checks run in this order so each later lookup by p stays in range of the store and the
  // field definitions.
  if (table == nullptr || p < 0) return false;
  TmtCommon* store = table->Store();
  if (store == nullptr || p >= store->StoreFieldCount()) return false;
  if (store->StorageSizes(p) != 4) return false;
  if ((store->FieldFlags(p) & ffVarLength) != 0) return false;
  if (p >= table->FieldDefs().Count()) return false;
  TFieldType t = table->FieldDefs().Items(p).DataType();
  return t == TFieldType::ftInteger || t == TFieldType::ftAutoInc;
}

}  // namespace

// --- TynRecord ----------------------------------------------------------------

TynRecord::TynRecord(TynRecord* parent, int32_t index, TmtRecord* row_record,
                     TmtCustomMemTable* table)
    : parent_(parent), row_record_(row_record), table_(table) {
  // The node joins the parent through InsertChild, which sets parent_ and fills a null table_ from
  // the parent.
  if (parent != nullptr) {
    parent_ = nullptr;
    parent->InsertChild(this, index);
  }
}

TynRecord::~TynRecord() {
  ClearChildren();
  // While the parent runs ClearChildren it is looping over its own list, so the child must not
  // erase itself from that list.
  if (parent_ != nullptr && !parent_->clearing_) parent_->RemoveChild(this);
}

void TynRecord::RemoveChild(TynRecord* child) {
  auto it = std::find(children_.begin(), children_.end(), child);
  if (it != children_.end()) children_.erase(it);
}

int32_t TynRecord::FieldInt(int32_t i) const {
  // Yields -1 when the node has no row or the position is not an inline integer slot.
  if (row_record_ == nullptr || !IsInlineIntSlot(table_, i)) return -1;
  const uint8_t* slot =
      row_record_->ValueArea + table_->Store()->FieldOffsets(i);
  int32_t v;
  // Byte 0 of the slot is the presence flag and the value follows it. memcpy copies the value
  // without needing aligned access; the presence flag is not checked when reading.
  std::memcpy(&v, slot + 1, 4);
  return v;
}

void TynRecord::SetFieldInt(int32_t i, int32_t value) {
  if (row_record_ == nullptr || !IsInlineIntSlot(table_, i)) return;
  uint8_t* slot = row_record_->ValueArea + table_->Store()->FieldOffsets(i);
  // Sets the presence flag so the field no longer reads as null.
  slot[0] = kValuePresent;
  std::memcpy(slot + 1, &value, 4);
}

TynRecord* TynRecord::NewNodeAt(TynRecord* parent, int32_t index,
                                TmtRecord* row) {
  auto* node = new TynRecord(parent, index, row, table_);
  // Writes the parent's id as the node's parent id, or -1 when there is no parent.
  node->SetPid(parent != nullptr ? parent->Id() : -1);
  return node;
}

TynRecord* TynRecord::AddChild(TmtRecord* row_record) {
  return NewNodeAt(this, -1, row_record);
}

// Without a parent the new node has none either (parent id -1).
TynRecord* TynRecord::AddSiblingAfter(TmtRecord* row_record) {
  return NewNodeAt(parent_, IndexInParent() + 1, row_record);
}

TynRecord* TynRecord::AddSiblingBefore(TmtRecord* row_record) {
  return NewNodeAt(parent_, IndexInParent(), row_record);
}

int32_t TynRecord::InsertChild(TynRecord* child, int32_t index) {
  int32_t used;
  // An index out of range, -1 included, appends. For example, with 3 children and index 5 the
  // child goes last and 3 is returned.
  if (index >= 0 && index < ChildCount()) {
    children_.insert(children_.begin() + index, child);
    used = index;
  } else {
    children_.push_back(child);
    used = ChildCount() - 1;
  }
  child->parent_ = this;
  if (child->table_ == nullptr) child->table_ = table_;
  return used;
}

void TynRecord::SetParent(TynRecord* new_parent) {
  // Moves the node to the end of the new parent's list unless it is already there, then writes the
  // parent id. It does not check for cycles; MoveRecord rejects those before moving.
  if (new_parent == parent_) return;
  if (parent_ != nullptr) parent_->RemoveChild(this);
  parent_ = nullptr;
  if (new_parent != nullptr) {
    auto& c = new_parent->children_;
    if (std::find(c.begin(), c.end(), this) == c.end()) c.push_back(this);
    parent_ = new_parent;
    SetPid(new_parent->Id());
  }
}

void TynRecord::ClearChildren() {
  if (children_.empty()) return;
  clearing_ = true;
  // The guard clears the list and the flag even if a child's destructor throws, so no freed
  // pointer stays in the list.
  auto reset = platform::MakeScopeGuard([&] {
    children_.clear();
    clearing_ = false;
  });
  for (TynRecord* c : children_) delete c;
}

// The modes are: 0 puts the node last among target's siblings, 1 first among them, 2 last child of
// target, 3 first child of target, 4 right before target. Modes 0, 1 and 4 do nothing when target
// has no parent, and any other mode does nothing.
void TynRecord::MoveTo(TynRecord* target, int32_t mode) {
  if (target == nullptr) return;
  TynRecord* tp = target->parent_;
  auto make_first = [this] {
    auto& c = parent_->children_;
    // Uses parent_ as SetParent left it. An unchanged parent leaves the node in its list, where it
    // is erased and put first.
    c.erase(std::find(c.begin(), c.end(), this));
    c.insert(c.begin(), this);
  };
  switch (mode) {
    case 0:
      if (tp != nullptr) SetParent(tp);
      break;
    case 1:
      if (tp != nullptr) {
        SetParent(tp);
        make_first();
      }
      break;
    case 2:
      SetParent(target);
      break;
    case 3:
      SetParent(target);
      make_first();
      break;
    case 4:
      if (tp != nullptr) {
        // The parent id is written only when the parent changes: a move
        // among siblings keeps the stored one (a top-level row keeps its 0).
        const bool new_parent = parent_ != tp;
        if (parent_ != nullptr) parent_->RemoveChild(this);
        parent_ = nullptr;
        auto& c = tp->children_;
        // target is in tp's list because tp is its parent, so the node lands directly before it.
        c.insert(std::find(c.begin(), c.end(), target), this);
        parent_ = tp;
        if (new_parent) SetPid(tp->Id());
      }
      break;
    default:
      break;
  }
}

int32_t TynRecord::IndexInParent() const {
  if (parent_ == nullptr) return -1;
  auto& c = parent_->children_;
  auto it = std::find(c.begin(), c.end(), this);
  return it == c.end() ? -1 : static_cast<int32_t>(it - c.begin());
}

int32_t TynRecord::DescendantCount() const {
  int32_t n = 0;
  // Counts every node below, not the node itself. Two children that each have one child give 4.
  for (const TynRecord* c : children_) n += 1 + c->DescendantCount();
  return n;
}

TynRecord* TynRecord::NextSibling() const {
  int32_t i = IndexInParent();
  // When i is not negative, parent_ is not null.
  if (i < 0 || i + 1 >= parent_->ChildCount()) return nullptr;
  return parent_->Child(i + 1);
}

TynRecord* TynRecord::PrevSibling() const {
  int32_t i = IndexInParent();
  if (i <= 0) return nullptr;
  return parent_->Child(i - 1);
}

bool TynRecord::IsDescendant(const TynRecord* node) const {
  // Starts at node's parent, so a node is never its own descendant.
  for (const TynRecord* p = node != nullptr ? node->parent_ : nullptr;
       p != nullptr; p = p->parent_) {
    if (p == this) return true;
  }
  return false;
}

// Visits the node and then each child subtree in child order: the order rows keep in the table.
void TynRecord::PreOrder(std::vector<TynRecord*>& out) {
  out.push_back(this);
  for (TynRecord* c : children_) c->PreOrder(out);
}

// --- TynCustomData -------------------------------------------------------------

TynCustomData::TynCustomData(platform::TDataSet* data_set,
                             const std::string& name)
    : ThbMtTable(data_set, name) {
  // Opens the given data set as soon as the wrapper is made.
  if (data_set != nullptr) data_set->Open();
}

TynCustomData::~TynCustomData() {
  destroying_ = true;
  listeners_.clear();
}

void TynCustomData::MarkTableModified() {
  if (auto* mem = MemTable()) mem->MarkModified(true);
}

void TynCustomData::TellFramed(
    const std::function<void(TynDataListener*)>& fn) {
  for (TynDataListener* l : listeners_) {
    l->BeginUpdate();
    // Each listener's call sits between BeginUpdate and EndUpdate. The guard closes that frame
    // even when fn throws, but the exception skips the listeners that remain.
    auto end = platform::MakeScopeGuard([l] { l->EndUpdate(); });
    fn(l);
  }
}

void TynCustomData::NotifyRowAdded(TynRecord* node) {
  TellFramed([node](TynDataListener* l) { l->RowAdded(node); });
  MarkTableModified();
}

void TynCustomData::NotifyRowDeleting(TynRecord* node) {
  TellFramed([node](TynDataListener* l) { l->RowDeleting(node); });
  MarkTableModified();
}

void TynCustomData::NotifyRowChanged(TynRecord* node) {
  TellFramed([node](TynDataListener* l) { l->RowChanged(node); });
  MarkTableModified();
}

// Unlike the row notices, a field value notice does not mark the table modified.
void TynCustomData::NotifyFieldValue(TynRecord* node, int32_t field) {
  TellFramed(
      [node, field](TynDataListener* l) { l->FieldValueChanged(node, field); });
}

void TynCustomData::NotifyRowMoved(TynRecord* node, TynRecord* target,
                                   int32_t mode) {
  TellFramed([=](TynDataListener* l) { l->RowMoved(node, target, mode); });
  MarkTableModified();
}

// These two notices are sent without an update frame and do not mark the table modified.
void TynCustomData::NotifyRowsReset() {
  for (TynDataListener* l : listeners_) l->RowsReset();
}

void TynCustomData::NotifyNotice(TynRecord* node) {
  for (TynDataListener* l : listeners_) l->Notice(node);
}

void TynCustomData::RenumberRows(int32_t position) {
  if (auto* mem = MemTable()) mem->RenumberRowTags(position);
}

void TynCustomData::BeginUpdate() {
  ThbMtTable::BeginUpdate();
  for (TynDataListener* l : listeners_) l->BeginUpdate();
}

void TynCustomData::EndUpdate() {
  ThbMtTable::EndUpdate();
  for (TynDataListener* l : listeners_) l->EndUpdate();
}

// --- TynCustomTreeData -----------------------------------------------------------

TynCustomTreeData::TynCustomTreeData(platform::TDataSet* data_set,
                                     const std::string& name)
    : TynCustomData(data_set, name),
      root_(new TynRecord(nullptr, -1, nullptr, nullptr)) {}

TynCustomTreeData::~TynCustomTreeData() {
  // Listeners hear of the end, in reverse order, before the root and all its nodes are freed.
  destroying_ = true;
  TellGoingAway();
  delete root_;
  root_ = nullptr;
}

void TynCustomTreeData::TellGoingAway() {
  for (auto it = listeners_.rbegin(); it != listeners_.rend(); ++it) {
    (*it)->DataGoingAway(this);
  }
}

TmtCustomMemTable* TynCustomTreeData::TreeTable() const { return MemTable(); }

TmtIndex* TynCustomTreeData::RowOrder() const {
  auto* t = TreeTable();
  return t != nullptr ? t->Indexes().RowOrderIndex() : nullptr;
}

void TynCustomTreeData::CheckTreeFields() const {
  auto* t = TreeTable();
  // Positions 0 and 1 must both be inline integer slots, since nodes read and write them by
  // position.
  if (t == nullptr || !IsInlineIntSlot(t, 0) || !IsInlineIntSlot(t, 1)) {
    throw EMemTableError(kSTreeFieldsNotInteger);
  }
}

void TynCustomTreeData::CheckRowOrderCurrent() const {
  auto* t = TreeTable();
  // With no table there is nothing to check, so it passes.
  if (t != nullptr && t->CurrentIndex() != RowOrder()) {
    throw EMemTableError(kSTreeNeedsRowOrder);
  }
}

void TynCustomTreeData::SetTable(platform::TDataSet* data_set) {
  ThbMtTable::SetTable(data_set);
  BuildTree();
}

void TynCustomTreeData::ClearRows() {
  BeginUpdate();
  auto end = platform::MakeScopeGuard([&] { EndUpdate(); });
  root_->ClearChildren();
  // Nodes are freed before their rows are cleared; the guard ends the update even if clearing
  // throws.
  if (auto* t = TreeTable()) t->ClearRecords();
}

void TynCustomTreeData::BuildTree() {
  auto* t = TreeTable();
  if (t == nullptr) return;
  CheckTreeFields();
  BeginUpdate();
  auto end = platform::MakeScopeGuard([&] { EndUpdate(); });
  // With index maintenance off the row-order index goes out of order: it
  // misses added rows, or holds none after a delete under another index.
  // Rebuilt, it holds every row, so every row gets its node and its place.
  if (!RowOrder()->InOrder()) t->RebuildIndex(RowOrder());
  root_->ClearChildren();
  root_->table_ = t;  // new top-level nodes read this table
  std::vector<TynRecord*> path{root_};
  int32_t row = 0;
  // path is the chain from the root to the latest node, and each row's UserTag gets its row-order
  // position. Rows A(id 1, parent 0), B(2, 1), C(3, 2), D(4, 1) give path [root, A], then [root,
  // A, B], then [root, A, B, C], then [root, A, D], with D a second child of A.
  for (TmtRecord* r : RowOrder()->Refs()) {
    r->UserTag = row++;
    int32_t pid = 0;
    // pid starts at 0. A parent id that matches no node on the path gives k = 0, and the row
    // becomes top-level.
    t->GetIntegerByNumber(r, 2, &pid);
    size_t k = path.size();
    while (k > 0 && path[k - 1]->Id() != pid) --k;
    TynRecord* parent = k > 0 ? path[k - 1] : root_;
    size_t slot = k > 0 ? k : 1;
    auto* node = new TynRecord(parent, -1, r, t);
    // The path is cut after the new node, where storing it at its slot
    // alone would keep deeper nodes: a later row whose parent is one of
    // those (closed by a row between) becomes a top-level node instead of
    // a child placed out of its row order, so row order stays tree order.
    if (slot < path.size()) {
      path[slot] = node;
      path.resize(slot + 1);
    } else {
      path.push_back(node);
    }
  }
}

int32_t TynCustomTreeData::TreeRowOf(TynRecord* node) {
  // Gives the 1-based tree row: 1 plus the size of each earlier sibling's subtree plus the
  // parent's row. The root or null gives 0. For example, a top-level B after a top-level A with 2
  // descendants is row 1 + 3 + 0 = 4.
  if (node == nullptr || node->Parent() == nullptr) return 0;
  int32_t row = 1;
  for (TynRecord* s = node->PrevSibling(); s != nullptr; s = s->PrevSibling()) {
    row += s->DescendantCount() + 1;
  }
  return row + TreeRowOf(node->Parent());
}

void TynCustomTreeData::NotifyTreeNotice(TynRecord* node) {
  NotifyNotice(node);
}

TynRecord* TynCustomTreeData::RecordOperate(TynRecord* node, int32_t mode,
                                            const TynInitNode& init_node) {
  auto* t = TreeTable();
  // The table is marked modified and the data set's controls are turned off even for a mode that
  // throws; the guard turns them back on.
  if (t != nullptr) t->MarkModified(true);
  if (table_ != nullptr) table_->DisableControls();
  auto enable = platform::MakeScopeGuard([&] {
    if (table_ != nullptr) table_->EnableControls();
  });
  // A null node with modes 1 to 4 adds a top-level row at the end. Mode 1 adds a last sibling of
  // node, and mode 0 deletes node with its whole subtree.
  switch (mode) {
    case 0:
      if (node != nullptr) DeleteSubtree(node);
      return nullptr;
    case 1:
      return AddChildRow(
          node != nullptr && node->Parent() != nullptr ? node->Parent() : root_,
          init_node);
    case 2:
      return AddChildRow(node != nullptr ? node : root_, init_node);
    case 3:
      return node != nullptr ? AddSiblingAfterRow(node, init_node)
                             : AddChildRow(root_, init_node);
    case 4:
      return node != nullptr ? InsertSiblingBeforeRow(node, init_node)
                             : AddChildRow(root_, init_node);
    default:
      throw platform::Exception(kSMissingAOperation);
  }
}

TynRecord* TynCustomTreeData::FinishNewRow(
    TynRecord* next, const std::function<TynRecord*(TmtRecord*)>& make,
    const TynInitNode& init) {
  CheckTreeFields();
  CheckRowOrderCurrent();
  auto* t = TreeTable();
  // The new row goes at next's row so it lands at its tree position; with no following row it is
  // appended.
  if (next != nullptr && next->RowRecord() != nullptr) {
    t->SetRecNo(next->RowNo());
    t->Insert();
  } else {
    t->Append();
  }
  t->Post();
  // RecNo is 1-based, so p is the new row's position in the row order.
  const int32_t p = t->RecNo() - 1;
  auto& refs = RowOrder()->Refs();
  if (p < 0 || p >= static_cast<int32_t>(refs.size())) {
    throw EMemTableInvalidRecord(kSInvalidRecord);
  }
  TynRecord* node = make(refs[static_cast<size_t>(p)]);
  refs[static_cast<size_t>(p)]->UserTag = p;
  if (TmtRecord* active = t->ActiveRecord()) {
    active->UserTag = p;
    // The node was built with its parent id already set, and that id is copied into the new
    // record.
    t->SetIntegerByNumber(active, 2, node->Pid());
  }
  // Every row after p has shifted by one, so tags are renumbered from p.
  RenumberRows(p);
  if (init) init(node);
  NotifyRowAdded(node);
  return node;
}

namespace {
// The row that must follow a new last child of parent: the row of the next
// sibling of parent or of its nearest ancestor that has one.
TynRecord* FollowingRow(TynRecord* parent) {
  for (TynRecord* n = parent; n != nullptr; n = n->Parent()) {
    // For the root, NextSibling is null because it has no parent, so the result is null and the
    // row is appended.
    if (TynRecord* s = n->NextSibling()) return s;
  }
  return nullptr;
}
}  // namespace

TynRecord* TynCustomTreeData::AddChildRow(TynRecord* parent,
                                          const TynInitNode& init) {
  return FinishNewRow(
      FollowingRow(parent),
      [parent](TmtRecord* r) { return parent->AddChild(r); }, init);
}

TynRecord* TynCustomTreeData::AddSiblingAfterRow(TynRecord* node,
                                                 const TynInitNode& init) {
  TynRecord* next = node->NextSibling();
  // A last child's subtree ends where its parent's subtree ends, so adding after it is the same as
  // adding a last child of the parent. Otherwise the new row goes before next's row, past node's
  // whole subtree.
  if (next == nullptr && node->Parent() != nullptr) {
    return AddChildRow(node->Parent(), init);
  }
  return FinishNewRow(
      next, [node](TmtRecord* r) { return node->AddSiblingAfter(r); }, init);
}

TynRecord* TynCustomTreeData::InsertSiblingBeforeRow(TynRecord* node,
                                                     const TynInitNode& init) {
  return FinishNewRow(
      node, [node](TmtRecord* r) { return node->AddSiblingBefore(r); }, init);
}

void TynCustomTreeData::DeleteSubtree(TynRecord* node) {
  CheckRowOrderCurrent();
  auto* t = TreeTable();
  std::vector<TynRecord*> nodes;
  node->PreOrder(nodes);
  int32_t smallest = -1;
  // Walking the pre-order backwards deletes children before their parents. Each child's destructor
  // removes it from its parent's list. The root itself is never freed, only emptied.
  for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
    TynRecord* n = *it;
    NotifyRowDeleting(n);
    if (n->RowRecord() != nullptr && t != nullptr) {
      // The row is found by its reference, not by its noted position: when
      // rows are out of tree order an earlier delete has shifted the
      // positions after it, and UserTag would name another row.
      const int32_t pos = RowOrder()->SearchRecord(n->RowRecord());
      if (pos >= 0) {
        if (smallest < 0 || pos < smallest) smallest = pos;
        t->SetRecNo(pos + 1);
        t->Delete();
      }
    }
    if (n != root_) delete n;
  }
  // Rows from the smallest deleted position onward have moved, so tags are renumbered from there.
  if (smallest >= 0) RenumberRows(smallest);
}

void TynCustomTreeData::MoveRecord(TynRecord* node, TynRecord* target,
                                   int32_t mode) {
  // Moving into itself, into its own subtree, or moving the root would break the tree.
  if (node == nullptr || target == nullptr || target == node ||
      node->IsDescendant(target) || node == root_) {
    return;
  }
  auto* t = TreeTable();
  if (t == nullptr || node->RowRecord() == nullptr) return;
  CheckRowOrderCurrent();
  t->MarkModified(true);
  const int32_t old_pos = RowOrder()->SearchRecord(node->RowRecord());
  node->MoveTo(target, mode);
  // The new place is read from the tree after the move. For example, a node with 2 descendants
  // that moves from position 5 to tree row 2 gives MoveBlock(5, 3, 1).
  const int32_t new_pos = TreeRowOf(node) - 1;
  if (old_pos >= 0) {
    RowOrder()->MoveBlock(old_pos, node->DescendantCount() + 1, new_pos);
    RenumberRows(std::min(old_pos, new_pos));
    // Resyncs the table so its records follow the rearranged row-order index.
    t->Resync({});
  }
  NotifyRowMoved(node, target, mode);
}

void TynCustomTreeData::MoveUp(TynRecord* node) {
  if (node == nullptr) return;
  TynRecord* prev = node->PrevSibling();
  if (prev == nullptr) return;
  BeginUpdate();
  auto end = platform::MakeScopeGuard([&] { EndUpdate(); });
  // Places the node directly before its previous sibling.
  MoveRecord(node, prev, 4);
}

void TynCustomTreeData::MoveDown(TynRecord* node) {
  if (node == nullptr) return;
  TynRecord* next = node->NextSibling();
  if (next == nullptr) return;
  BeginUpdate();
  auto end = platform::MakeScopeGuard([&] { EndUpdate(); });
  // Moves the next sibling before the node, which moves the node down by one place.
  MoveRecord(next, node, 4);
}

TynDefaultTreeData::~TynDefaultTreeData() { listeners_.clear(); }

TynDefaultTreeData* DefaultTreeData() {
  // One shared instance with no data set, made on the first call.
  static TynDefaultTreeData instance(nullptr, "");
  return &instance;
}

}  // namespace table_engine
