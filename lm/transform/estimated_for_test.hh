// EstimateForTest: writes quarn's own estimate of `lines` (a model whose
// distributions sum to one) as an ARPA file, quietly, for the tests of
// transforms that keep that sum.
#ifndef LM_TRANSFORM_ESTIMATED_FOR_TEST_H
#define LM_TRANSFORM_ESTIMATED_FOR_TEST_H

#include "lm/estimate/estimate.hh"
#include "lm/estimate/memory_lines_for_test.hh"

#include <cstdint>
#include <string>
#include <vector>

namespace lm {
namespace transform {

inline void EstimateForTest(const std::vector<std::string> &lines, unsigned order, const std::vector<uint64_t> &prune,
                            const std::string &path) {
  estimate::EstimateOptions options;
  options.order = order;
  options.discount_fallback = true;
  options.show_progress = false;
  options.memory = 64 << 20;
  options.prune = prune;
  estimate::MemoryLines lines_source(lines);
  estimate::Estimate(lines_source, options, path);
}

}  // namespace transform
}  // namespace lm

#endif  // LM_TRANSFORM_ESTIMATED_FOR_TEST_H
