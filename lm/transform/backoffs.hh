// RecomputeBackoffs: gives every extended n-gram of a closed NgramTable the
// backoff that makes its context's distribution sum to one over the
// vocabulary without <s>, from the lowest order up.
//
// For a context c with listed extensions S(c) = {w != <s> : c w in the
// table} and c' = c without its first word:
//   b(c) = (1 - sum over S(c) of p(c w)) / (1 - sum over S(c) of p'(c' w))
// where p'(c' w) is the table's own probability of w after c': listed, or
// backed off through the backoffs already computed for the lower orders.
// When the numerator or the denominator is not positive (the listed words
// hold all the mass within rounding) the backoff is log10 0, written -99,
// and the context is counted.  An n-gram that nothing extends keeps a
// backoff of 0 (the writer lists none).  The probabilities are taken as
// they are: nothing renormalizes them.
#ifndef LM_TRANSFORM_BACKOFFS_H
#define LM_TRANSFORM_BACKOFFS_H

#include "lm/transform/ngram_table.hh"

#include <cstdint>
#include <string>
#include <vector>

namespace lm {
namespace transform {

// The log10 value written for a probability or backoff of zero.
constexpr double kLog10Zero = -99.0;

// Returns the number of contexts whose backoff came out log10 0.
uint64_t RecomputeBackoffs(NgramTable &table);

// The warning that so many contexts with a backoff of log10 0 call for, or
// "" when there are none.
std::string ZeroBackoffWarning(uint64_t contexts);

// log10 p'(w | context): the table's probability of the n-gram context w
// (`words` holds context then w, n words in all, text order), backing off
// through the table's backoffs.
double BackedOffLog10(const NgramTable &table, const WordId *words, unsigned n);

// For each context c of order n (an entry of that order, by index), the
// sums over its listed extensions c w (w != <s>) of p(c w) into `listed`
// and of p'(c' w) into `lower`: the two sums that b(c) and pruning weigh.
void SumExtensions(const NgramTable &table, unsigned n, std::vector<double> &listed, std::vector<double> &lower);

}  // namespace transform
}  // namespace lm

#endif  // LM_TRANSFORM_BACKOFFS_H
