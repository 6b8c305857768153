/*
 * Keeps an index's record references in a chain of blocks, with a Fenwick tree over the block
 * counts that maps a list position to a block. Locate turns a position into a block and an offset,
 * and reads, insert, erase and Rotate all go through it. A change of one entry updates the tree
 * with AddCount. Appending a block extends the tree with AppendBlockToTree, and any other change
 * to the set of blocks rebuilds it. Insert fills a block with room, spills into the previous
 * block, opens a new block or splits a full one; erase shrinks storage and rebalances small
 * blocks.
 */
#include "table_engine/internal/ref_list.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

namespace table_engine {

namespace {

// The lowest set bit of i, by two's complement: 12 (binary 1100) gives 4.
size_t LowBit(size_t i) { return i & (~i + 1); }

// Storage for a block that is to hold count entries and may grow a little:
// one and a half times the count, within the allocation limits.
int32_t RoomyCap(int32_t count, int32_t block_capacity) {
  // Example with block_capacity 16: a count of 10 gives 15, a count of 12 gives 18, capped to 16,
  // and a count of 2 gives the minimum of 4.
  return std::min(block_capacity,
                  std::max(TmtRefList::kMinBlockAlloc, count + count / 2));
}

}  // namespace

// 9 becomes 10, 1 becomes 2 and then 8, and 16 stays 16.
TmtRefList::TmtRefList(int32_t block_capacity)
    : block_capacity_(
          std::max<int32_t>(8, block_capacity + block_capacity % 2)) {}

// --- directory ---------------------------------------------------------------
void TmtRefList::RebuildTree() {
  const size_t nb = blocks_.size();
  // A list that has shrunk a lot gives back its directory.
  if (blocks_.capacity() > 4 * nb + 16) {
    blocks_.shrink_to_fit();
    tree_.clear();
    tree_.shrink_to_fit();
  }
  // Linear build: each node adds its block's count and then passes its total to its parent i +
  // lowbit(i). With counts 5, 6 and 7, tree_ becomes [0, 5, 11, 7], and Prefix(3) = 7 + 11 = 18.
  tree_.assign(nb == 0 ? 0 : nb + 1, 0);
  for (size_t i = 1; i <= nb; ++i) {
    tree_[i] += blocks_[i - 1].count;
    const size_t j = i + LowBit(i);
    if (j <= nb) tree_[j] += tree_[i];
  }
}

// The last block was just appended: its tree node covers the blocks
// (i - lowbit(i), i].
void TmtRefList::AppendBlockToTree() {
  const size_t i = blocks_.size();
  if (tree_.empty()) tree_.push_back(0);
  // Only nodes below i are used here, and those are already complete. For i = 4, the covered sum
  // is Prefix(3) - Prefix(0), the sum of blocks 1 to 3. Index 0 of tree_ is an unused slot that is
  // pushed when the first block arrives.
  const int64_t covered = static_cast<int64_t>(Prefix(i - 1)) -
                          static_cast<int64_t>(Prefix(i - LowBit(i)));
  tree_.push_back(static_cast<int32_t>(covered + blocks_[i - 1].count));
}

size_t TmtRefList::Prefix(size_t k) const {
  size_t sum = 0;
  // Walks down by clearing low bits; Prefix(0) is 0.
  for (size_t i = k; i > 0; i -= LowBit(i))
    sum += static_cast<size_t>(tree_[i]);
  return sum;
}

void TmtRefList::AddCount(size_t block, int32_t delta) {
  const size_t nb = blocks_.size();
  // Blocks are 0-based and tree nodes are 1-based, so block k is node k + 1.
  for (size_t i = block + 1; i <= nb; i += LowBit(i)) tree_[i] += delta;
}

void TmtRefList::Locate(size_t pos, size_t& block, int32_t& offset) const {
  const size_t nb = blocks_.size();
  // The last block directly (a table reads its newest records most).
  const size_t last_start = size_ - static_cast<size_t>(blocks_.back().count);
  if (pos >= last_start) {
    block = nb - 1;
    offset = static_cast<int32_t>(pos - last_start);
    return;
  }
  // Descend the tree to the last block whose prefix sum is at most pos.
  size_t b = 0, rem = pos;
  // b ends as the number of whole blocks before pos, which is also the 0-based index of pos's
  // block. With counts 5, 6 and 7 and pos 6: node 2 (11) is too big, node 1 (5) fits, so the block
  // is 1 and the offset is 1.
  for (size_t step = std::bit_floor(nb); step > 0; step >>= 1) {
    const size_t next = b + step;
    if (next <= nb && static_cast<size_t>(tree_[next]) <= rem) {
      b = next;
      rem -= static_cast<size_t>(tree_[next]);
    }
  }
  block = b;
  offset = static_cast<int32_t>(rem);
}

// --- block storage -----------------------------------------------------------
void TmtRefList::Reallocate(Block& b, int32_t cap) {
  // Copies count entries, so count must not exceed cap. Rebalance sets count to 0 first to get
  // empty storage.
  std::unique_ptr<TmtRecord*[]> refs(new TmtRecord*[static_cast<size_t>(cap)]);
  if (b.count > 0)
    std::memcpy(refs.get(), b.refs.get(),
                static_cast<size_t>(b.count) * sizeof(TmtRecord*));
  b.refs = std::move(refs);
  b.cap = cap;
}

void TmtRefList::Grow(Block& b) const {
  // Example: cap 4 becomes 8, and cap 384 with a block capacity of 512 becomes 512. insert only
  // calls InsertInBlock on a block below block_capacity_, so this always adds room.
  Reallocate(b, std::min(block_capacity_, std::max(kMinBlockAlloc, 2 * b.cap)));
}

void TmtRefList::MaybeShrink(Block& b) {
  // Example: cap 16 with count 7 is reallocated to 10.
  if (b.cap > kMinBlockAlloc && b.cap > 2 * b.count)
    Reallocate(b, std::max(kMinBlockAlloc, b.count + b.count / 2));
}

TmtRefList::Block TmtRefList::NewBlock(int32_t cap) const {
  Block b;
  b.refs.reset(new TmtRecord*[static_cast<size_t>(cap)]);
  b.cap = cap;
  return b;
}

void TmtRefList::InsertBlock(size_t k, Block b) {
  // Appending needs only one new tree node; a block in the middle shifts the indexes of every
  // later node.
  const bool at_end = k == blocks_.size();
  blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(k),
                 std::move(b));
  if (at_end)
    AppendBlockToTree();
  else
    RebuildTree();
}

void TmtRefList::InsertInBlock(size_t k, int32_t offset, TmtRecord* r) {
  Block& b = blocks_[k];
  if (b.count == b.cap) Grow(b);
  TmtRecord** at = b.refs.get() + offset;
  // offset may equal count, and then nothing moves.
  std::memmove(at + 1, at,
               static_cast<size_t>(b.count - offset) * sizeof(TmtRecord*));
  *at = r;
  ++b.count;
  ++size_;
  AddCount(k, 1);
}

void TmtRefList::Split(size_t& k, int32_t& offset) {
  Block& left = blocks_[k];
  // With a full block of 8: offset 5 goes right (half 4), so right gets cap 8, left shrinks to 4,
  // and the result is block k+1 at offset 1. At offset 4 or less, left keeps its full storage with
  // half of it in use, which is within twice its count because the capacity is even.
  const int32_t half = left.count / 2;
  const int32_t upper = left.count - half;
  const bool to_right = offset > half;
  // The half that receives the entry gets room to grow; the other one is
  // stored tightly (it may well never grow again).
  Block right = NewBlock(to_right ? std::min(block_capacity_, 2 * upper)
                                  : std::max(kMinBlockAlloc, upper));
  std::memcpy(right.refs.get(), left.refs.get() + half,
              static_cast<size_t>(upper) * sizeof(TmtRecord*));
  right.count = upper;
  left.count = half;
  // The tree must hold left's reduced count before InsertBlock, because an append to the tree
  // derives the new node from Prefix.
  AddCount(k, -upper);
  if (to_right) Reallocate(left, std::max(kMinBlockAlloc, half));
  InsertBlock(k + 1, std::move(right));
  if (to_right) {
    ++k;
    offset -= half;
  }
}

// --- reading -----------------------------------------------------------------
TmtRecord* TmtRefList::operator[](size_t pos) const {
  size_t k;
  int32_t offset;
  Locate(pos, k, offset);
  return blocks_[k].refs[static_cast<size_t>(offset)];
}

void TmtRefList::Reader::Seek(size_t pos) {
  size_t k;
  int32_t offset;
  list_.Locate(pos, k, offset);
  const Block& b = list_.blocks_[k];
  refs_ = b.refs.get();
  // start_ is the position of the block's first entry, so operator[] tests block membership with
  // one unsigned comparison.
  start_ = pos - static_cast<size_t>(offset);
  count_ = static_cast<size_t>(b.count);
}

TmtRefList::const_iterator TmtRefList::IteratorAt(size_t pos) const {
  // end() is (block count, 0), the same state that ++ reaches after the last entry.
  if (pos >= size_) return end();
  size_t k;
  int32_t offset;
  Locate(pos, k, offset);
  return const_iterator(this, k, offset);
}

std::vector<TmtRecord*> TmtRefList::ToVector() const {
  std::vector<TmtRecord*> out;
  out.reserve(size_);
  for (const Block& b : blocks_)
    out.insert(out.end(), b.refs.get(), b.refs.get() + b.count);
  return out;
}

// Counts capacities, not sizes; after clear() it is 0 because the storage is released.
size_t TmtRefList::BytesAllocated() const {
  size_t bytes =
      blocks_.capacity() * sizeof(Block) + tree_.capacity() * sizeof(int32_t);
  for (const Block& b : blocks_)
    bytes += static_cast<size_t>(b.cap) * sizeof(TmtRecord*);
  return bytes;
}

bool TmtRefList::Valid() const {
  const size_t nb = blocks_.size();
  if (nb == 0) return size_ == 0 && tree_.empty();
  if (tree_.size() != nb + 1) return false;
  size_t sum = 0;
  for (size_t k = 0; k < nb; ++k) {
    const Block& b = blocks_[k];
    if (b.count < 1 || b.count > b.cap || b.cap > block_capacity_ ||
        b.cap > std::max(2 * b.count, kMinBlockAlloc))
      return false;
    // Each block's prefix sum from the tree must match the running sum of the counts.
    if (Prefix(k) != sum) return false;
    sum += static_cast<size_t>(b.count);
    if (k + 1 < nb && b.count + blocks_[k + 1].count < block_capacity_ / 4)
      return false;
  }
  return sum == size_ && Prefix(nb) == sum;
}

// --- changing ----------------------------------------------------------------
void TmtRefList::clear() {
  blocks_.clear();
  // Releases the storage as well, so an emptied list holds no heap and has the empty tree that
  // Valid expects.
  blocks_.shrink_to_fit();
  tree_.clear();
  tree_.shrink_to_fit();
  size_ = 0;
}

void TmtRefList::push_back(TmtRecord* r) { insert(size_, r); }

void TmtRefList::insert(size_t pos, TmtRecord* r) {
  // A first block at index 0 is an append, so InsertBlock pushes the unused slot and node 1.
  if (blocks_.empty()) {
    Block b = NewBlock(kMinBlockAlloc);
    b.refs[0] = r;
    b.count = 1;
    InsertBlock(0, std::move(b));
    size_ = 1;
    return;
  }
  size_t k;
  int32_t offset;
  // An append takes the end of the last block; Locate only accepts pos < size_.
  if (pos >= size_) {
    k = blocks_.size() - 1;
    offset = blocks_[k].count;
  } else {
    Locate(pos, k, offset);
  }
  if (blocks_[k].count == block_capacity_) {
    // A full block. At its start the entry may go to the end of the
    // previous block when that has room; at its start or at the end of the
    // list it otherwise gets a new block of its own (an index growing at
    // one end, or at one place such as the head of a run of equal keys,
    // fills whole blocks); inside it the block splits.
    if (offset == 0 && k > 0 && blocks_[k - 1].count < block_capacity_) {
      --k;
      offset = blocks_[k].count;
    } else if (offset == 0 || offset == blocks_[k].count) {
      Block b = NewBlock(kMinBlockAlloc);
      b.refs[0] = r;
      b.count = 1;
      // Example with block capacity 8 and three full blocks: an insert at 8 lands at block 1,
      // offset 0, with a full block 0 before it, so the new block goes to index 1. An insert at 24
      // becomes a new block 3.
      InsertBlock(offset == 0 ? k : k + 1, std::move(b));
      ++size_;
      return;
    } else {
      Split(k, offset);
    }
  }
  InsertInBlock(k, offset, r);
}

void TmtRefList::erase(size_t pos) {
  size_t k;
  int32_t offset;
  Locate(pos, k, offset);
  Block& b = blocks_[k];
  TmtRecord** at = b.refs.get() + offset;
  std::memmove(at, at + 1,
               static_cast<size_t>(b.count - offset - 1) * sizeof(TmtRecord*));
  --b.count;
  --size_;
  // An empty list drops its last block and its tree through clear().
  if (size_ == 0) {
    clear();
    return;
  }
  if (b.count == 0) {
    blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(k));
    RebuildTree();
    // The blocks that became neighbours may both be small.
    if (k < blocks_.size()) Rebalance(k);
    if (k > 0 && k - 1 < blocks_.size()) Rebalance(k - 1);
    return;
  }
  // The tree is updated only while the block still exists.
  AddCount(k, -1);
  MaybeShrink(b);
  Rebalance(k);
}

void TmtRefList::Rebalance(size_t k) {
  const size_t nb = blocks_.size();
  // With block capacity 16 the threshold is 4, so a block of 3 is rebalanced.
  if (nb < 2 || blocks_[k].count >= block_capacity_ / 4) return;
  size_t j;
  if (k == 0)
    j = 1;
  else if (k + 1 == nb)
    j = k - 1;
  else
    j = blocks_[k + 1].count <= blocks_[k - 1].count ? k + 1 : k - 1;
  const size_t a = std::min(k, j), c = std::max(k, j);
  Block& first = blocks_[a];
  Block& second = blocks_[c];
  const int32_t total = first.count + second.count;
  if (total <= block_capacity_) {
    // Merge into the first block.
    if (first.cap < total) Reallocate(first, RoomyCap(total, block_capacity_));
    std::memcpy(first.refs.get() + first.count, second.refs.get(),
                static_cast<size_t>(second.count) * sizeof(TmtRecord*));
    first.count = total;
    blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(c));
    RebuildTree();
    return;
  }
  // Level the two: each gets about half, at least half a block.
  std::vector<TmtRecord*> both(static_cast<size_t>(total));
  std::memcpy(both.data(), first.refs.get(),
              static_cast<size_t>(first.count) * sizeof(TmtRecord*));
  std::memcpy(both.data() + first.count, second.refs.get(),
              static_cast<size_t>(second.count) * sizeof(TmtRecord*));
  const int32_t lower = total / 2;
  first.count = 0;
  second.count = 0;
  Reallocate(first, RoomyCap(lower, block_capacity_));
  Reallocate(second, RoomyCap(total - lower, block_capacity_));
  std::memcpy(first.refs.get(), both.data(),
              static_cast<size_t>(lower) * sizeof(TmtRecord*));
  std::memcpy(second.refs.get(), both.data() + lower,
              static_cast<size_t>(total - lower) * sizeof(TmtRecord*));
  first.count = lower;
  second.count = total - lower;
  RebuildTree();
}

void TmtRefList::Assign(const std::vector<TmtRecord*>& refs) {
  clear();
  const size_t n = refs.size();
  const size_t cap = static_cast<size_t>(block_capacity_);
  // 40 entries at capacity 16 become blocks of 16, 16 and 8, the last one allocated at 8. No input
  // gives no blocks and an empty tree.
  blocks_.reserve((n + cap - 1) / cap);
  for (size_t i = 0; i < n; i += cap) {
    const int32_t count = static_cast<int32_t>(std::min(cap, n - i));
    Block b = NewBlock(std::max(kMinBlockAlloc, count));
    std::memcpy(b.refs.get(), refs.data() + i,
                static_cast<size_t>(count) * sizeof(TmtRecord*));
    b.count = count;
    blocks_.push_back(std::move(b));
  }
  size_ = n;
  RebuildTree();
}

void TmtRefList::Rotate(size_t first, size_t middle, size_t last) {
  // An empty left or right part leaves the range unchanged.
  if (first >= middle || middle >= last) return;
  std::vector<TmtRecord*> span(IteratorAt(first), IteratorAt(last));
  std::rotate(span.begin(),
              span.begin() + static_cast<std::ptrdiff_t>(middle - first),
              span.end());
  size_t k;
  int32_t offset;
  Locate(first, k, offset);
  // Block counts stay the same, so the entries are written back in place and the tree needs no
  // update.
  for (TmtRecord* r : span) {
    blocks_[k].refs[static_cast<size_t>(offset)] = r;
    if (++offset == blocks_[k].count) {
      ++k;
      offset = 0;
    }
  }
}

}  // namespace table_engine
