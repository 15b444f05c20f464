/*
 * Counts each order's entries for the ARPA header, then streams every entry order by order through
 * an ArpaWriter, clamping each probability and backoff at kLog10Zero; Finish must follow the last
 * entry.
 */
#include "lm/transform/table_writer.hh"

#include "lm/estimate/arpa_writer.hh"
#include "lm/transform/backoffs.hh"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace lm {
namespace transform {

void WriteTableArpa(const NgramTable &table, int fd) {
  estimate::ArpaWriter writer(fd, table.Words());
  std::vector<uint64_t> counts;
  for (unsigned n = 1; n <= table.Order(); ++n) counts.push_back(table.Entries(n).size());
  writer.Header(counts);
  for (unsigned n = 1; n <= table.Order(); ++n) {
    writer.BeginOrder(n);
    for (const TableEntry &entry : table.Entries(n)) {
      const bool begin = n == 1 && entry.words[0] == estimate::kBeginSentence;
      // The 1-gram <s> gets kLog10Zero whatever the table stores for it; every other probability
      // is only clamped from below.
      const double log10_prob = begin ? kLog10Zero : std::max(entry.log10_prob, kLog10Zero);
      const double backoff = std::max(entry.log10_backoff, kLog10Zero);
      writer.Entry(log10_prob, entry.words.data(), n, entry.extended ? &backoff : nullptr);
    }
  }
  writer.Finish();
}

}  // namespace transform
}  // namespace lm
