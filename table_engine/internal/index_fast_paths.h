// The exact shortcuts of sorted indexes, seen from tests: a switch that
// turns them off, so that a test can run the same work both ways and compare
// the outcomes, and counters of how often each was taken, so that a test can
// tell where one engaged and where it must not have. One set per thread; the
// indexes only read the switch and count.
//
// The shortcuts (TmtIndex::SortRefs and the key search):
//   - a full rebuild whose list is already strictly ascending under a
//     consistent comparison keeps it as it is instead of sorting it;
//   - a key search on an in-order index over integer-like keys whose key
//     sorts after the last entry answers from that one comparison;
//   - a sort reads each record's key once and compares the keys read
//     (TmtSortKeys) instead of the records.
#ifndef TABLE_ENGINE_INTERNAL_INDEX_FAST_PATHS_H_
#define TABLE_ENGINE_INTERNAL_INDEX_FAST_PATHS_H_

#include <cstdint>

namespace table_engine::internal {

struct IndexFastPaths {
  bool enabled = true;
  // Rebuilds that found their list already sorted.
  int64_t sorted_input_kept = 0;
  // Key searches answered by the comparison with the last entry.
  int64_t key_after_last = 0;
  // Sorts that read each record's key once.
  int64_t keys_read_once = 0;
};

// The calling thread's switch and counters.
IndexFastPaths& ThreadIndexFastPaths();

}  // namespace table_engine::internal

#endif  // TABLE_ENGINE_INTERNAL_INDEX_FAST_PATHS_H_
