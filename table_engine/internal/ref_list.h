// The ordered list of record references an index keeps. It reads like a
// vector (positions 0..size()-1, operator[], iteration in order) but stores
// the references in a chain of blocks of at most block_capacity entries with
// a Fenwick tree over the block sizes, so that looking up, inserting and
// removing at a position cost O(log n) plus a move of at most one block's
// entries, instead of shifting the whole list. Splitting or merging a block
// rebuilds the directory (O(n / block_capacity)); a block splits only after
// half a block of insertions into it and merges only after falling below a
// quarter, so this adds little per change.
//
// Invariants (checked by Valid()):
//   - no block is empty; 1 <= count <= cap <= block_capacity;
//   - a block's storage is at most twice its count (or the smallest
//     allocation), so the list never holds more than twice the memory of a
//     tightly packed array plus a small directory;
//   - any two neighbouring blocks hold at least a quarter block together
//     (a block that drops below a quarter after a removal is merged with or
//     levelled against a neighbour), so there are at most 8n/capacity + 1
//     blocks;
//   - the Fenwick tree holds the prefix sums of the block counts.
//
// Not thread-safe; const operations do not modify anything, so concurrent
// readers are fine while nobody writes (the indexes run under the store
// lock).
#ifndef TABLE_ENGINE_INTERNAL_REF_LIST_H_
#define TABLE_ENGINE_INTERNAL_REF_LIST_H_

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <vector>

namespace table_engine {

struct TmtRecord;

class TmtRefList {
 public:
  static constexpr int32_t kDefaultBlockCapacity = 512;
  // The smallest block allocation (entries).
  static constexpr int32_t kMinBlockAlloc = 4;

  // Iterator over the references in order. Invalidated by any change to
  // the list.
  class const_iterator {
   public:
    using iterator_category = std::bidirectional_iterator_tag;
    using value_type = TmtRecord*;
    using difference_type = std::ptrdiff_t;
    using pointer = TmtRecord* const*;
    using reference = TmtRecord* const&;

    const_iterator() = default;
    reference operator*() const { return list_->blocks_[block_].refs[offset_]; }
    const_iterator& operator++() {
      if (++offset_ == list_->blocks_[block_].count) {
        ++block_;
        offset_ = 0;
      }
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator old = *this;
      ++*this;
      return old;
    }
    const_iterator& operator--() {
      if (offset_ == 0) {
        --block_;
        offset_ = list_->blocks_[block_].count;
      }
      --offset_;
      return *this;
    }
    const_iterator operator--(int) {
      const_iterator old = *this;
      --*this;
      return old;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) {
      return a.block_ == b.block_ && a.offset_ == b.offset_;
    }
    friend bool operator!=(const const_iterator& a, const const_iterator& b) {
      return !(a == b);
    }

   private:
    friend class TmtRefList;
    const_iterator(const TmtRefList* list, size_t block, int32_t offset)
        : list_(list), block_(block), offset_(offset) {}
    const TmtRefList* list_ = nullptr;
    size_t block_ = 0;
    int32_t offset_ = 0;
  };
  using iterator = const_iterator;

  // Reads positions of a list that does not change meanwhile, keeping the
  // block of the last read: reads close together (the last halvings of a
  // binary search, a walk to a neighbour) skip the directory.
  class Reader {
   public:
    explicit Reader(const TmtRefList& list) : list_(list) {}
    // pos < size().
    TmtRecord* operator[](size_t pos) {
      if (pos - start_ >= count_) Seek(pos);  // also when pos < start_
      return refs_[pos - start_];
    }
    // The reference at pos when it lies in the block of the last read,
    // else null (never moves to another block).
    TmtRecord* Peek(size_t pos) const {
      return pos - start_ < count_ ? refs_[pos - start_] : nullptr;
    }

   private:
    void Seek(size_t pos);
    const TmtRefList& list_;
    TmtRecord* const* refs_ = nullptr;
    size_t start_ = 0;
    size_t count_ = 0;
  };

  using value_type = TmtRecord*;
  using size_type = size_t;

  // block_capacity is raised to at least 8 and to an even number (a full
  // block splits into two halves).
  explicit TmtRefList(int32_t block_capacity = kDefaultBlockCapacity);
  TmtRefList(TmtRefList&&) noexcept = default;
  TmtRefList& operator=(TmtRefList&&) noexcept = default;
  TmtRefList(const TmtRefList&) = delete;
  TmtRefList& operator=(const TmtRefList&) = delete;

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  int32_t BlockCapacity() const { return block_capacity_; }
  size_t BlockCount() const { return blocks_.size(); }

  // pos < size().
  TmtRecord* operator[](size_t pos) const;
  TmtRecord* front() const { return blocks_.front().refs[0]; }
  TmtRecord* back() const {
    const Block& b = blocks_.back();
    return b.refs[b.count - 1];
  }
  const_iterator begin() const { return const_iterator(this, 0, 0); }
  const_iterator end() const { return const_iterator(this, blocks_.size(), 0); }
  // The iterator at pos (pos <= size(); size() gives end()).
  const_iterator IteratorAt(size_t pos) const;

  void clear();
  void push_back(TmtRecord* r);
  // Inserts r before position pos (pos <= size()).
  void insert(size_t pos, TmtRecord* r);
  // Removes the entry at pos (pos < size()).
  void erase(size_t pos);
  // Replaces the contents by refs, packed into full blocks.
  void Assign(const std::vector<TmtRecord*>& refs);
  // The entries [first, last) rotated so that the entry at middle comes
  // first (std::rotate); first <= middle <= last <= size().
  void Rotate(size_t first, size_t middle, size_t last);

  // The references as a flat array (a copy).
  std::vector<TmtRecord*> ToVector() const;
  // Same as ToVector(), for code that takes the list as a vector.
  operator std::vector<TmtRecord*>() const { return ToVector(); }

  // Heap bytes held by the list (blocks and directory, not the object).
  size_t BytesAllocated() const;
  // Checks every invariant above; for tests.
  bool Valid() const;

 private:
  struct Block {
    std::unique_ptr<TmtRecord*[]> refs;
    int32_t count = 0;
    int32_t cap = 0;
  };

  // The block holding position pos (< size()) and the offset in it.
  void Locate(size_t pos, size_t& block, int32_t& offset) const;
  // Sum of the counts of the first k blocks.
  size_t Prefix(size_t k) const;
  void AddCount(size_t block, int32_t delta);
  void RebuildTree();
  void AppendBlockToTree();
  // Gives block storage of exactly cap entries, keeping its contents.
  static void Reallocate(Block& b, int32_t cap);
  // Grows a full block's storage (cap < block_capacity_) by doubling.
  void Grow(Block& b) const;
  // Shrinks storage that is more than twice the count.
  static void MaybeShrink(Block& b);
  Block NewBlock(int32_t cap) const;
  // Inserts into block k at offset, which has room.
  void InsertInBlock(size_t k, int32_t offset, TmtRecord* r);
  // Adds block b at index k (a new block holding r between full
  // neighbours, or the upper half of a split).
  void InsertBlock(size_t k, Block b);
  // Splits the full block k in two halves; the half that is to receive an
  // entry at offset keeps room for it. Returns that block and offset.
  void Split(size_t& k, int32_t& offset);
  // After a removal from block k: merges or levels it with its smaller
  // neighbour when it holds less than a quarter block.
  void Rebalance(size_t k);

  std::vector<Block> blocks_;
  // Fenwick tree (1-based) over blocks_[i].count: blocks_.size() + 1
  // entries, or none while the list is empty.
  std::vector<int32_t> tree_;
  size_t size_ = 0;
  int32_t block_capacity_;
};

}  // namespace table_engine

#endif  // TABLE_ENGINE_INTERNAL_REF_LIST_H_
