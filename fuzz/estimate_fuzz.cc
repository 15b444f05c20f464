// Fuzz target: the input is a small text, estimated whole as a model of
// order 2 to 5, with the discount fallback or without, pruning or not, on
// one thread or two (the input's hash picks).  Each estimate must end in a
// library exception (a text without a word, with <s>, </s> or a NUL byte,
// or discounts out of range without the fallback) or in a model that
// passes CheckEstimate; anything else (a crash, a sanitizer report, another
// exception, a hang) is a finding.
#include "fuzz/estimate_check.hh"
#include "fuzz/scratch_files.hh"
#include "lm/estimate/estimate.hh"
#include "lm/estimate/memory_lines_for_test.hh"
#include "util/exception.hh"
#include "util/murmur_hash.hh"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

const fuzz::ScratchFiles &Files() { return fuzz::ScratchFiles::OfThisProcess(); }

std::vector<std::string> Lines(const uint8_t *data, std::size_t size) {
  std::vector<std::string> lines(1);
  for (const uint8_t *at = data; at != data + size; ++at) {
    if (*at == '\n') {
      lines.emplace_back();
    } else {
      lines.back() += static_cast<char>(*at);
    }
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  const uint64_t hash = util::MurmurHash64A(data, size, 0);
  lm::estimate::EstimateOptions options;
  options.order = 2 + hash % 4;
  options.memory = 1 << 20;
  options.temp_prefix = Files().TempPrefix();
  options.show_progress = false;
  options.discount_fallback = (hash >> 2) % 4 != 0;
  options.threads = 1 + (hash >> 4) % 2;
  if ((hash >> 5) % 2) options.prune = {0, 1};
  lm::estimate::MemoryLines text(Lines(data, size));
  try {
    lm::estimate::Estimate(text, options, Files().Arpa());
  } catch (const util::Exception &) {
    return 0;
  }
  fuzz::CheckEstimate(Files().Arpa(), options.order);
  return 0;
}
