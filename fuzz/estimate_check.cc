/*
 * Turns each check of a written model into one fault text; an empty text passes, and any other is
 * printed before the abort.
 */
#include "fuzz/estimate_check.hh"

#include "lm/estimate/distribution_sums_for_test.hh"
#include "lm/max_order.hh"
#include "util/exception.hh"

#include <cstdio>
#include <cstdlib>

namespace fuzz {

void CheckEstimate(const std::string &arpa_path, unsigned order) {
  std::string faults;
  try {
    if (order >= 2 && order <= QUARN_MAX_ORDER) {
      faults = lm::estimate::DistributionSumFaults(arpa_path);
    } else {
      lm::estimate::ReadArpaTableForTest(arpa_path);
    }
  } catch (const util::Exception &e) {
    // A library exception from either check becomes the fault text, so it aborts too rather than
    // leaving this function.
    faults = e.what();
  }
  if (faults.empty()) return;
  std::fprintf(stderr, "The estimator wrote a model of order %u that fails its check:\n%s\n", order, faults.c_str());
  std::abort();
}

}  // namespace fuzz
