/*
 * Scores a sentence under every model in step, keeping one ngram::State per model, and merges each
 * word's probabilities into one MixedScore. The current and next state vectors swap after each
 * word. Score only adds up the log10 values that FullScores appends.
 */
#include "lm/transform/mixture.hh"

#include "lm/state.hh"
#include "util/split_words.hh"

#include <algorithm>
#include <cmath>

namespace lm {
namespace transform {

Mixture::Mixture(std::vector<const base::Model *> models, std::vector<double> weights)
    : models_(std::move(models)), weights_(std::move(weights)) {
  for (const base::Model *model : models_) order_ = std::max(order_, model->Order());
}

void Mixture::FullScores(StringPiece sentence, bool bos, bool eos, std::vector<MixedScore> &scores) const {
  const std::size_t count = models_.size();
  // Each model writes its new state into next, and the swap at the end of the loop makes it
  // current without copying.
  std::vector<ngram::State> current(count), next(count);
  std::vector<FullScoreReturn> got(count);
  std::vector<char> known(count);
  for (std::size_t i = 0; i < count; ++i) {
    if (bos) {
      models_[i]->BeginSentenceWrite(&current[i]);
    } else {
      models_[i]->NullContextWrite(&current[i]);
    }
  }
  util::SentenceWords words(sentence, util::NulByte::kEndsWord);
  StringPiece word;
  for (;;) {
    const bool more = words.Next(word);
    // When the words run out and eos is set, one more pass scores </s>, and the break below then
    // ends the loop.
    if (!more && !eos) break;
    bool anyone = false;
    for (std::size_t i = 0; i < count; ++i) {
      const base::Vocabulary &vocabulary = models_[i]->VocabularyView();
      const WordIndex index = more ? vocabulary.Index(word) : vocabulary.EndSentenceIndex();
      // A word counts as known to a model when its index is nonzero or the word is literally
      // <unk>. </s> always counts as known.
      known[i] = !more || index != 0 || word == StringPiece("<unk>");
      anyone |= static_cast<bool>(known[i]);
      // Every model scores and advances even when it lacks the word, so each state keeps pace with
      // the sentence.
      got[i] = models_[i]->BaseFullScore(&current[i], index, &next[i]);
    }
    MixedScore score{0, 0, !anyone};
    double p = 0;
    for (std::size_t i = 0; i < count; ++i) {
      // If no model knows the word, all the <unk> probabilities are mixed. Otherwise a model
      // lacking the word adds 0. For example, weights 0.5 and 0.5 with p = 0.1 from the only
      // knowing model give 0.05, or log10 ≈ -1.301.
      if (known[i] || !anyone) p += weights_[i] * std::pow(10.0, static_cast<double>(got[i].prob));
      // Takes the maximum over all models, including those that lack the word.
      score.ngram_length = std::max(score.ngram_length, got[i].ngram_length);
    }
    score.log10_prob = std::log10(p);
    scores.push_back(score);
    current.swap(next);
    if (!more) break;
  }
}

double Mixture::Score(StringPiece sentence, bool bos, bool eos) const {
  std::vector<MixedScore> scores;
  FullScores(sentence, bos, eos, scores);
  double total = 0;
  for (const MixedScore &score : scores) total += score.log10_prob;
  return total;
}

}  // namespace transform
}  // namespace lm
