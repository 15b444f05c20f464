// Mixture: the exact linear interpolation of several models at query time.
//
// Each word w after the history h gets p(w | h) = sum over i of
// lambda_i p_i(w | h), where p_i is what model i gives when it scores the
// sentence (its own state, its own backoff), except 0 when model i's
// vocabulary lacks w while another's holds it; a word outside every
// vocabulary is <unk> for every model.  The n-gram length reported is the
// largest of the models'; the word is out of vocabulary when no model
// knows it.  Sentences split into words as lm::base::ScoreSentence splits
// them.  The models are borrowed and must outlive the mixture; a mixture
// is read-only, so threads may score with it at once.
#ifndef LM_TRANSFORM_MIXTURE_H
#define LM_TRANSFORM_MIXTURE_H

#include "lm/virtual_interface.hh"
#include "util/string_piece.hh"

#include <vector>

namespace lm {
namespace transform {

struct MixedScore {
  double log10_prob;
  unsigned char ngram_length;
  bool oov;
};

class Mixture {
 public:
  // `weights` as CheckWeights (lm/transform/mix.hh) returns them, one per
  // model; every model's state must be an lm::ngram::State.
  Mixture(std::vector<const base::Model *> models, std::vector<double> weights);

  // The largest order of the models.
  unsigned char Order() const { return order_; }

  // Appends the score of every word of `sentence` (and of </s> when `eos`)
  // to `scores`, from the begin-of-sentence state when `bos`, otherwise
  // from the null context.
  void FullScores(StringPiece sentence, bool bos, bool eos, std::vector<MixedScore> &scores) const;

  // The sum of the log10 probabilities of FullScores.
  double Score(StringPiece sentence, bool bos, bool eos) const;

 private:
  std::vector<const base::Model *> models_;
  std::vector<double> weights_;
  unsigned char order_ = 0;
};

}  // namespace transform
}  // namespace lm

#endif  // LM_TRANSFORM_MIXTURE_H
