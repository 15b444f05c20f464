// CheckEstimate: what every model the estimator writes must be.  An ARPA
// file of an order quarn loads (2 to QUARN_MAX_ORDER) must load with every
// warning an error and without a word printed, and after every context its
// distribution must sum to one; a file of another order must still read as
// ARPA text whose sections hold what its header gives.  A failed check
// prints what went wrong and aborts, which the fuzzer reports.
#ifndef FUZZ_ESTIMATE_CHECK_H
#define FUZZ_ESTIMATE_CHECK_H

#include <string>

namespace fuzz {

void CheckEstimate(const std::string &arpa_path, unsigned order);

}  // namespace fuzz

#endif  // FUZZ_ESTIMATE_CHECK_H
