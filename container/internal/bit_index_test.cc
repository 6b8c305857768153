/*
 * Checks BitIndex against plain linear scans of a std::vector<bool> kept in step with it. The
 * cases cover sizes around word and level boundaries and densities from full to sparse, after
 * random sets, ignored out-of-range sets, a grow, a shrink, and byte assignment with and without
 * inversion.
 */
#include "container/internal/bit_index.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "container/internal/container_test_util.h"

namespace container::internal {
namespace {

// The searches, the plain way.
int64_t PlainNext(const std::vector<bool>& bits, int64_t from, int64_t end) {
  for (int64_t i = std::max<int64_t>(from, 0);
       i < std::min<int64_t>(end, static_cast<int64_t>(bits.size())); ++i) {
    if (bits[static_cast<size_t>(i)]) return i;
  }
  return -1;
}
int64_t PlainPrev(const std::vector<bool>& bits, int64_t at) {
  for (int64_t i = std::min<int64_t>(at, static_cast<int64_t>(bits.size()) - 1);
       i >= 0; --i) {
    if (bits[static_cast<size_t>(i)]) return i;
  }
  return -1;
}

void ExpectSame(const BitIndex& index, const std::vector<bool>& bits,
                test_util::Rng& rng) {
  const auto n = static_cast<int64_t>(bits.size());
  ASSERT_EQ(index.Size(), n);
  for (int probe = 0; probe < 200; ++probe) {
    // a runs from -70 to n + 69 and b from a to a + n + 69, so the probes go below 0 and past the
    // size.
    const int64_t a = rng.Below(n + 140) - 70;
    const int64_t b = a + rng.Below(n + 70);
    ASSERT_EQ(index.NextSet(a, b), PlainNext(bits, a, b)) << a << " " << b;
    ASSERT_EQ(index.PrevSet(a), PlainPrev(bits, a)) << a;
    ASSERT_EQ(index.Get(a), a >= 0 && a < n && bits[static_cast<size_t>(a)]);
  }
  // The whole-range searches are checked on top of the random probes.
  ASSERT_EQ(index.NextSet(0, n), PlainNext(bits, 0, n));
  ASSERT_EQ(index.PrevSet(n), PlainPrev(bits, n));
}

// Sizes around word and level boundaries, sparse and dense sets, bits set
// and cleared, the size grown and cut, and whole bitmaps assigned.
TEST(BitIndex, FindsWhatAPlainWalkFinds) {
  for (const int64_t size : {0, 1, 63, 64, 65, 4095, 4096, 4097, 262145}) {
    for (const int64_t one_in : {1, 2, 50, 5000}) {
      SCOPED_TRACE(std::to_string(size) + " one in " + std::to_string(one_in));
      // The seed is derived from size and density, so each case repeats exactly.
      test_util::Rng rng(static_cast<uint64_t>(size * 7 + one_in));
      BitIndex index;
      index.Resize(size);
      std::vector<bool> bits(static_cast<size_t>(size), false);
      for (int64_t i = 0; i < size; ++i) {
        if (rng.OneIn(one_in)) {
          index.Set(i, true);
          bits[static_cast<size_t>(i)] = true;
        }
      }
      ExpectSame(index, bits, rng);
      // Below needs n > 0, so size 0 skips the random edits.
      for (int step = 0; step < 500 && size > 0; ++step) {
        const int64_t i = rng.Below(size);
        const bool v = rng.OneIn(2);
        index.Set(i, v);
        bits[static_cast<size_t>(i)] = v;
      }
      index.Set(-1, true);  // outside: ignored
      index.Set(size, true);
      ExpectSame(index, bits, rng);
      // Bits added by the grow must read clear.
      index.Resize(size + 100);
      bits.resize(static_cast<size_t>(size + 100), false);
      ExpectSame(index, bits, rng);
      index.Resize(size / 2);
      bits.resize(static_cast<size_t>(size / 2));
      ExpectSame(index, bits, rng);
      // size / 8 bytes make the assigned size a multiple of 8; for example, size 65 becomes 64
      // bits.
      std::vector<uint8_t> bytes(static_cast<size_t>(size / 8));
      for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng.Next());
      for (const bool invert : {false, true}) {
        index.Assign(bytes, invert);
        bits.assign(bytes.size() * 8, false);
        for (size_t i = 0; i < bits.size(); ++i) {
          // != invert flips each bit when the bytes are inverted.
          bits[i] = ((bytes[i / 8] >> (i % 8)) & 1) != invert;
        }
        ExpectSame(index, bits, rng);
      }
    }
  }
}

}  // namespace
}  // namespace container::internal
