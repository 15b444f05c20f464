// Models estimated from the shipped text, for tests of what a model answers
// beyond scores: the first lines of data/kjv-genesis-exodus.txt (tests run
// in the source directory) and their estimate of a given order, and a
// configuration that loads them quietly.
#ifndef LM_TEXT_MODEL_FOR_TEST_H
#define LM_TEXT_MODEL_FOR_TEST_H

#include "lm/config.hh"
#include "lm/estimate/estimate.hh"
#include "lm/estimate/memory_lines_for_test.hh"

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace lm {
namespace ngram {

// A configuration that prints nothing.
inline Config Quiet() {
  Config config;
  config.message_stream = nullptr;
  return config;
}

inline std::vector<std::string> ShippedTextLines(std::size_t count) {
  std::vector<std::string> lines;
  std::ifstream text("data/kjv-genesis-exodus.txt");
  for (std::string line; lines.size() < count && std::getline(text, line);) lines.push_back(line);
  return lines;
}

// Writes the model of `order` estimated from `lines` (a model whose
// distributions sum to one), count-pruned by `prune` as
// estimate::EstimateOptions::prune says, to `arpa` as ARPA text, quietly.
inline void EstimateForTest(unsigned order, const std::vector<std::string> &lines, const std::string &arpa,
                            const std::vector<uint64_t> &prune = {}) {
  estimate::EstimateOptions options;
  options.order = order;
  options.memory = 64 << 20;
  options.discount_fallback = true;
  options.show_progress = false;
  options.prune = prune;
  estimate::MemoryLines source(lines);
  estimate::Estimate(source, options, arpa);
}

}  // namespace ngram
}  // namespace lm

#endif  // LM_TEXT_MODEL_FOR_TEST_H
