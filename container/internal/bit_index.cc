/*
 * Implements BitIndex. Resize and Assign rewrite the bit level and then rebuild every summary,
 * while Set updates the summaries in place. NextSet and PrevSet climb the levels to the first
 * non-zero word in the search direction, then descend through the summary bits to a set bit.
 */
#include "container/internal/bit_index.h"

#include <algorithm>
#include <bit>

namespace container::internal {
namespace {

size_t WordsFor(int64_t bits) {
  // At least one word even for 0 bits, so word 0 of every level exists; for example, 65 bits take
  // 2 words.
  return std::max<size_t>(1, static_cast<size_t>((bits + 63) / 64));
}

}  // namespace

void BitIndex::Resize(int64_t size) {
  size = std::max<int64_t>(size, 0);
  if (levels_.empty()) levels_.emplace_back();
  std::vector<uint64_t>& bits = levels_[0];
  bits.resize(WordsFor(size), 0);
  // Clears the bits at and above the size in the last word, so bits cut off by a shrink read as
  // clear after a later grow; for example, size 70 keeps bits 64..69 of word 1.
  if (size % 64 != 0) bits.back() &= (uint64_t{1} << (size % 64)) - 1;
  // 0 % 64 is 0, so the mask step above skips size 0 and its single word is cleared here.
  if (size == 0) bits[0] = 0;
  size_ = size;
  BuildSummaries();
}

void BitIndex::Assign(const std::vector<uint8_t>& bytes, bool invert) {
  const int64_t size = static_cast<int64_t>(bytes.size()) * 8;
  levels_.assign(1, std::vector<uint64_t>(WordsFor(size), 0));
  std::vector<uint64_t>& bits = levels_[0];
  for (size_t i = 0; i < bytes.size(); ++i) {
    const uint8_t b = invert ? static_cast<uint8_t>(~bytes[i]) : bytes[i];
    // Eight bytes fill one word, byte i landing at bit 8 * (i % 8).
    bits[i / 8] |= uint64_t{b} << (8 * (i % 8));
  }
  size_ = size;
  BuildSummaries();
}

void BitIndex::BuildSummaries() {
  // Old summaries are dropped, and levels are added until one has a single word; for example,
  // 262145 bits give levels of 4097, 65, 2 and 1 words.
  levels_.resize(1);
  while (levels_.back().size() > 1) {
    const std::vector<uint64_t>& below = levels_.back();
    std::vector<uint64_t> above(WordsFor(static_cast<int64_t>(below.size())),
                                0);
    for (size_t w = 0; w < below.size(); ++w) {
      if (below[w] != 0) above[w / 64] |= uint64_t{1} << (w % 64);
    }
    levels_.push_back(std::move(above));
  }
}

bool BitIndex::Get(int64_t i) const {
  if (i < 0 || i >= size_) return false;
  return (levels_[0][static_cast<size_t>(i / 64)] >> (i % 64)) & 1;
}

void BitIndex::Set(int64_t i, bool value) {
  if (i < 0 || i >= size_) return;
  auto pos = static_cast<uint64_t>(i);
  bool bit = value;
  // Up the levels while a word turns from zero to non-zero or back.
  for (std::vector<uint64_t>& level : levels_) {
    uint64_t& word = level[pos / 64];
    const bool was_zero = word == 0;
    const uint64_t mask = uint64_t{1} << (pos % 64);
    word = bit ? word | mask : word & ~mask;
    // If the word's zero-ness did not change, the summary bits above are already right.
    if (was_zero == (word == 0)) return;
    bit = word != 0;
    pos /= 64;
  }
}

int64_t BitIndex::NextSet(int64_t from, int64_t end) const {
  end = std::min(end, size_);
  from = std::max<int64_t>(from, 0);
  if (from >= end) return -1;
  // Up: the first set bit at or after pos in a word of this level; when
  // the word has none, the next non-zero word is found one level up.
  auto pos = static_cast<uint64_t>(from);
  size_t k = 0;
  for (;; ++k) {
    if (k == levels_.size()) return -1;
    const std::vector<uint64_t>& level = levels_[k];
    const uint64_t w = pos / 64;
    if (w >= level.size()) return -1;
    // Masks off the bits below pos, so only positions at or after it count.
    const uint64_t bits = level[w] & (~uint64_t{0} << (pos % 64));
    if (bits != 0) {
      pos = w * 64 + static_cast<uint64_t>(std::countr_zero(bits));
      break;
    }
    // Word w has nothing left; bit w + 1 of the next level up stands for the next word.
    pos = w + 1;
  }
  // Down: the first set bit of each non-zero word named.
  while (k > 0) {
    --k;
    // A set summary bit means the named word is non-zero, so countr_zero stays below 64.
    pos = pos * 64 + static_cast<uint64_t>(std::countr_zero(levels_[k][pos]));
  }
  const auto found = static_cast<int64_t>(pos);
  // The climb ignores end, so a bit found past it means no set bit in range.
  return found < end ? found : -1;
}

int64_t BitIndex::PrevSet(int64_t at) const {
  at = std::min(at, size_ - 1);
  if (at < 0) return -1;
  auto pos = static_cast<uint64_t>(at);
  size_t k = 0;
  for (;; ++k) {
    if (k == levels_.size()) return -1;
    const uint64_t w = pos / 64;
    const unsigned shift = static_cast<unsigned>(63 - pos % 64);
    // Keeps bits 0 .. pos % 64 of word w; a shift of 63 leaves only bit 0.
    const uint64_t bits = levels_[k][w] & (~uint64_t{0} >> shift);
    if (bits != 0) {
      pos = w * 64 + 63 - static_cast<uint64_t>(std::countl_zero(bits));
      break;
    }
    // Nothing before word 0 at this level, so no set bit at or before at.
    if (w == 0) return -1;
    pos = w - 1;
  }
  while (k > 0) {
    --k;
    pos = pos * 64 + 63 -
          static_cast<uint64_t>(std::countl_zero(levels_[k][pos]));
  }
  return static_cast<int64_t>(pos);
}

}  // namespace container::internal
