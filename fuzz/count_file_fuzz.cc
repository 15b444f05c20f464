// Fuzz target: the input is a count file, whose checksum the harness
// recomputes after libFuzzer's change, so that changes reach the reader's
// checks and the merge instead of stopping at the checksum.  It is merged
// alone and beside a valid count file of its order, with the discount
// fallback or without, pruning or not, on one thread or two (the input's
// hash picks).  Each merge must end in a library exception or in a model
// that passes CheckEstimate; anything else (a crash, a sanitizer report,
// another exception, a hang) is a finding.
#include "fuzz/estimate_check.hh"
#include "fuzz/scratch_files.hh"
#include "lm/estimate/count_file_image_for_test.hh"
#include "lm/estimate/estimate.hh"
#include "lm/estimate/memory_lines_for_test.hh"
#include "util/exception.hh"
#include "util/murmur_hash.hh"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using lm::estimate::EstimateOptions;

const fuzz::ScratchFiles &Files() { return fuzz::ScratchFiles::OfThisProcess(); }

EstimateOptions Options(uint64_t hash) {
  EstimateOptions options;
  options.memory = 1 << 20;
  options.temp_prefix = Files().TempPrefix();
  options.show_progress = false;
  options.discount_fallback = hash % 4 != 0;
  options.threads = 1 + (hash >> 2) % 2;
  if ((hash >> 3) % 2) options.prune = {1};
  return options;
}

// A valid count file of `order` (1 to kMaxEstimateOrder), made once.
const std::string &Companion(unsigned order) {
  static std::map<unsigned, std::string> made;
  std::string &path = made[order];
  if (path.empty()) {
    path = Files().Named("counts" + std::to_string(order));
    lm::estimate::MemoryLines text({"a b c a", "b c d", "a b", "c a b c", "d d a b c e"});
    EstimateOptions options = Options(1);
    options.order = order;
    lm::estimate::CountOnly(text, options, path);
  }
  return path;
}

void Merge(const std::vector<std::string> &paths, EstimateOptions options, unsigned order) {
  // Pruning thresholds are for orders 2 and up.
  if (order < 2) options.prune.clear();
  try {
    lm::estimate::EstimateFromCounts(paths, options, Files().Arpa());
  } catch (const util::Exception &) {
    return;
  }
  fuzz::CheckEstimate(Files().Arpa(), order);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  std::string bytes(reinterpret_cast<const char *>(data), size);
  lm::estimate::Seal(bytes);
  Files().WriteInput(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
  const EstimateOptions options = Options(util::MurmurHash64A(data, size, 0));
  uint32_t order = 0;
  if (size >= 16) std::memcpy(&order, data + 12, sizeof(order));
  Merge({Files().Input()}, options, order);
  if (order >= 1 && order <= lm::estimate::kMaxEstimateOrder) Merge({Companion(order), Files().Input()}, options, order);
  return 0;
}
