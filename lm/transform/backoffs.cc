/*
 * Computes the backoffs of a closed NgramTable. BackedOffLog10 scores an n-gram by dropping
 * leading words until a listed one is found, adding the backoffs of the extended contexts it
 * passes. SumExtensions totals each context's listed extensions, once as listed and once as the
 * next lower order would give them. RecomputeBackoffs turns those two totals into each context's
 * backoff. Orders run from 1 upward, so every lower-order probability that SumExtensions reads
 * already uses recomputed backoffs.
 */
#include "lm/transform/backoffs.hh"

#include <cmath>
#include <vector>

namespace lm {
namespace transform {

double BackedOffLog10(const NgramTable &table, const WordId *words, unsigned n) {
  double backoff = 0;
  // Each step drops the first word, and a context adds its backoff only when it is extended. For
  // <s> <s> b, where only b is listed: <s> <s> b and its context <s> <s> are both absent, so
  // nothing is added. <s> b is absent, but <s> is extended, so b(<s>) is added. The loop then ends
  // at the unigram b.
  for (; n > 1; ++words, --n) {
    if (const TableEntry *listed = table.Find(words, n)) return backoff + listed->log10_prob;
    const TableEntry *context = table.Find(words, n - 1);
    if (context && context->extended) backoff += context->log10_backoff;
  }
  const TableEntry *unigram = table.Find(words, 1);
  return unigram ? backoff + unigram->log10_prob : kLog10Zero;
}

void SumExtensions(const NgramTable &table, unsigned n, std::vector<double> &listed, std::vector<double> &lower) {
  listed.assign(table.Entries(n).size(), 0.0);
  lower.assign(table.Entries(n).size(), 0.0);
  for (const TableEntry &entry : table.Entries(n + 1)) {
    // Extensions ending in <s> are skipped, since each distribution covers the vocabulary without
    // <s>.
    if (entry.words[n] == estimate::kBeginSentence) continue;
    const TableEntry *context = table.Find(entry.words.data(), n);
    // The pointer difference gives the context's index in Entries(n), which is the index that
    // listed and lower are sized to.
    const std::size_t at = context - table.Entries(n).data();
    listed[at] += std::pow(10.0, entry.log10_prob);
    // Skipping the first word gives c' w, n words long, scored with the lower orders' backoffs.
    lower[at] += std::pow(10.0, BackedOffLog10(table, entry.words.data() + 1, n));
  }
}

std::string ZeroBackoffWarning(uint64_t contexts) {
  if (!contexts) return "";
  return std::to_string(contexts) +
         " contexts have listed words that hold all their mass: their backoff is log10 0 (-99) and their "
         "distributions may sum to less than one";
}

uint64_t RecomputeBackoffs(NgramTable &table) {
  uint64_t zero = 0;
  std::vector<double> listed, lower;
  for (unsigned n = 1; n < table.Order(); ++n) {
    SumExtensions(table, n, listed, lower);
    std::vector<TableEntry> &entries = table.Entries(n);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      TableEntry &entry = entries[i];
      // The backoff is reset first, so an n-gram that nothing extends ends with 0 rather than the
      // value it was read with.
      entry.log10_backoff = 0;
      if (!entry.extended) continue;
      const double numerator = 1.0 - listed[i], denominator = 1.0 - lower[i];
      // For <s> in the test, listed is 0.6 and lower is 0.4, giving log10((1 - 0.6) / (1 - 0.4)),
      // about -0.176.
      if (numerator > 0 && denominator > 0) {
        entry.log10_backoff = std::log10(numerator / denominator);
      } else {
        entry.log10_backoff = kLog10Zero;
        ++zero;
      }
    }
  }
  return zero;
}

}  // namespace transform
}  // namespace lm
