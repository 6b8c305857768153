// The check of a fuzz target's property: a property that does not hold
// stops the run as a crash does, so libFuzzer keeps the input, and names
// the line of the check.
#ifndef TESTING_FUZZ_CHECK_H_
#define TESTING_FUZZ_CHECK_H_

#include <cstdio>
#include <cstdlib>

namespace test_support {

inline void FuzzCheck(bool holds, int line = __builtin_LINE()) {
  if (holds) return;
  std::fprintf(stderr, "property of line %d does not hold\n", line);
  std::abort();
}

}  // namespace test_support

#endif  // TESTING_FUZZ_CHECK_H_
