// Mix: the static linear interpolation of several models as one ARPA model.
//
// With p_i(w | h) as Component gives it and weights lambda_i that sum to
// one, the output's order is the largest of the inputs' and its vocabulary
// V the union of theirs (<s>, </s> and <unk> included).  It lists the union
// G of the inputs' n-grams (NgramTable, closed under contexts and
// suffixes), each h w with
//   p(h w) = sum over i of lambda_i p_i(w | h)
// computed in double precision, and the backoffs of RecomputeBackoffs.  So
// the output gives exactly the mixture's probability of every listed
// n-gram and a normalized backoff estimate elsewhere.
#ifndef LM_TRANSFORM_MIX_H
#define LM_TRANSFORM_MIX_H

#include "lm/config.hh"
#include "lm/transform/component.hh"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace lm {
namespace transform {

// What a mix reports.
struct MixSummary {
  // N-grams written per order.
  std::vector<uint64_t> counts;
  // Contexts whose backoff came out log10 0 (their distributions may sum
  // to less than one).
  uint64_t zero_backoffs = 0;
};

// The warning that a summary's zero backoffs call for, or "" when there
// are none.
std::string ZeroBackoffWarning(const MixSummary &summary);

// `weights` scaled to sum to one exactly.  Throws util::Exception unless
// there is one weight per model, each positive and finite, summing to one
// within 1e-6.
std::vector<double> CheckWeights(const std::vector<double> &weights, std::size_t models);

// Mixes the ARPA models at `models` (loaded with `config`) with `weights`
// (as CheckWeights returns them) and writes the result as ARPA text to
// `fd`.
MixSummary Mix(const std::vector<std::string> &models, const std::vector<double> &weights,
               const ngram::Config &config, int fd);

// The same with the models already loaded: components[i] is models[i].
MixSummary Mix(const std::vector<std::string> &models, const std::vector<std::unique_ptr<Component>> &components,
               const std::vector<double> &weights, int fd);

}  // namespace transform
}  // namespace lm

#endif  // LM_TRANSFORM_MIX_H
