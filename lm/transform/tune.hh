// Tuning the weights of a mixture on held-out text by
// expectation-maximization.
//
// ScoreDev reads the development text (each line a sentence, scored from
// <s> with </s> last, as lm::base::ScoreSentence does) and scores every
// token with every component once, each component on a thread of its own.
// For token t and component i it keeps q_it = p_i(t | history): 0 when the
// token is outside component i's vocabulary but inside another's; a token
// outside every vocabulary is <unk> for them all.  It also keeps each
// component's own log10 probability of the text (its <unk> for unknown
// words), as querymodel gives it.
//
// EstimateWeights then costs no model lookups: starting from uniform
// weights, each round sets
//   lambda_i <- (1/T) sum over t of lambda_i q_it / sum over j of lambda_j q_jt
// until a round changes the log-likelihood of the text by less than 1e-10
// of itself, or after kMaxRounds rounds.
#ifndef LM_TRANSFORM_TUNE_H
#define LM_TRANSFORM_TUNE_H

#include "lm/config.hh"
#include "lm/transform/component.hh"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace lm {
namespace transform {

constexpr unsigned kMaxRounds = 1000;

struct DevScores {
  uint64_t tokens = 0;
  // q_it at probabilities[t * components + i].
  std::vector<double> probabilities;
  // Per component: log10 of the text's probability as the component scores.
  std::vector<double> own_log10;
};

// Throws util::Exception when the text cannot be read or holds no tokens.
DevScores ScoreDev(const std::vector<std::unique_ptr<Component>> &components, const std::string &dev_path);

struct TuneResult {
  std::vector<double> weights;
  // Per component: its own perplexity on the text.
  std::vector<double> component_perplexity;
  // The mixture's perplexity with `weights`.
  double perplexity = 0;
  // Rounds of updates made.
  unsigned rounds = 0;
  // The perplexity before each round and after the last.
  std::vector<double> perplexity_by_round;
};

TuneResult EstimateWeights(const DevScores &scores);

// Loads the models at `models` with `config` and tunes their weights on
// the text at `dev_path`.
TuneResult TuneWeights(const std::vector<std::string> &models, const std::string &dev_path,
                       const ngram::Config &config);

}  // namespace transform
}  // namespace lm

#endif  // LM_TRANSFORM_TUNE_H
