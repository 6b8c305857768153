// Names of parameterised test rows, so that a failing row reads by its case
// (`Seeds/IndexRandomTest.IndexesFollowTheStore/Seed3`) rather than by its
// position (`/2`).
//
//   INSTANTIATE_TEST_SUITE_P(Seeds, WalkTest, ::testing::Values(1u, 2u),
//                            test_support::SeedName());
#ifndef TESTING_PARAM_NAMES_H_
#define TESTING_PARAM_NAMES_H_

#include <gtest/gtest.h>

#include <string>

namespace test_support {

// "Seed7" for a row whose parameter is the random seed 7.
struct SeedName {
  template <typename T>
  std::string operator()(const ::testing::TestParamInfo<T>& info) const {
    return "Seed" + std::to_string(info.param);
  }
};

}  // namespace test_support

#endif  // TESTING_PARAM_NAMES_H_
