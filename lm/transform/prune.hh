// Prune: shrinks an ARPA model by relative entropy, keeping the n-grams
// whose removal would change the model most.
//
// The model's n-grams, with every missing context and suffix added at the
// probability the model gives it by backoff (NgramTable), are the unpruned
// model.  Each n-gram h w of order n >= 2 is weighed by, with natural
// logarithms, h' = h without its first word, S(h) = {v != <s> : h v listed}
// and P(h) the probability of the history h (p(x_1) p(x_2 | x_1) ..., the
// factor of a leading <s> left out):
//   num = 1 - sum over S(h) of p(v | h),  den = 1 - sum over S(h) of p(v | h')
//   alpha = num / den,  alpha' = (num + p(w | h)) / (den + p(w | h'))
//   D = -P(h) [p(w | h) (ln p(w | h') + ln alpha' - ln p(w | h))
//              + num (ln alpha' - ln alpha)]
// every quantity from the unpruned model.  Its growth exp(D) - 1 is the
// relative growth of perplexity that pruning it causes; with a threshold
// T > 0 it is pruned when its growth is below T, deciding from the highest
// order down, unless it is the context or suffix of a kept longer n-gram,
// or num, den or den + p(w | h') is not positive.  A threshold of 0 prunes
// nothing.  Kept n-grams keep their probabilities; every backoff is then
// recomputed by RecomputeBackoffs, and a context left with no extension
// carries none.
#ifndef LM_TRANSFORM_PRUNE_H
#define LM_TRANSFORM_PRUNE_H

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace lm {
namespace transform {

// What a pruning reports.
struct PruneSummary {
  // N-grams written per order.
  std::vector<uint64_t> counts;
  // The threshold applied.
  double threshold = 0;
  // Contexts whose backoff came out log10 0.
  uint64_t zero_backoffs = 0;
};

// Throws util::Exception unless `threshold` is a number of at least 0.
void CheckThreshold(double threshold);

// Prunes the ARPA model at `model` with `threshold` and writes the result
// as ARPA text to `fd`; a progress bar of the reading goes to `progress`
// unless it is null.
PruneSummary Prune(const std::string &model, double threshold, std::ostream *progress, int fd);

// Prunes with the smallest threshold (found by bisection on a log scale,
// to within 1 %) whose output lists at most `target` n-grams of orders 2
// and more.  Throws util::Exception when no threshold gets there (n-grams
// kept whatever the threshold).
PruneSummary PruneToTarget(const std::string &model, uint64_t target, std::ostream *progress, int fd);

}  // namespace transform
}  // namespace lm

#endif  // LM_TRANSFORM_PRUNE_H
