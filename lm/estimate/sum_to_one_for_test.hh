// DistributionsSumToOne: DistributionSumFaults as a gtest assertion.
#ifndef LM_ESTIMATE_SUM_TO_ONE_FOR_TEST_H
#define LM_ESTIMATE_SUM_TO_ONE_FOR_TEST_H

#include "lm/estimate/distribution_sums_for_test.hh"

#include <gtest/gtest.h>

#include <string>

namespace lm {
namespace estimate {

// Turns the fault text into a gtest result, so a test can write
// EXPECT_TRUE(DistributionsSumToOne(path)); an empty string counts as success, and any other text
// becomes the failure message gtest prints.
inline ::testing::AssertionResult DistributionsSumToOne(const std::string &arpa_path, double tolerance = 1e-4) {
  const std::string faults = DistributionSumFaults(arpa_path, tolerance);
  if (faults.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << faults;
}

}  // namespace estimate
}  // namespace lm

#endif  // LM_ESTIMATE_SUM_TO_ONE_FOR_TEST_H
