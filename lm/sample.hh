// lm::ngram::SentenceSampler: sentences drawn from a model.
//
// Each word is drawn from p(. | context) over the vocabulary without <s>, as
// BaseScore gives it.  The words that the model lists after some suffix of
// the context (NextWords::Listed) weigh 10^BaseScore each.  Every other word
// backs off to its 1-gram with the same shift B (the backoffs of the
// context), so together they weigh 10^B times their 1-gram mass; a draw that
// falls there takes a word by 1-gram probability and rejects and draws again
// a word that is listed (or is <s>).  The weights are normalized, so a model
// whose probabilities do not quite sum to one is sampled as it scores.
//
// Randomness comes from the caller's std::mt19937_64 through Uniform, which
// the standard fixes bit for bit: a seed gives the same sentences on every
// platform.  A sampler is read-only once made; threads may share it, each
// with its own generator.
#ifndef LM_SAMPLE_H
#define LM_SAMPLE_H

#include "lm/next_words.hh"
#include "lm/state.hh"
#include "lm/virtual_interface.hh"
#include "lm/word_index.hh"

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace lm {
namespace ngram {

// A double in [0, 1) from the top 53 bits of one draw.
inline double Uniform(std::mt19937_64 &random) { return static_cast<double>(random() >> 11) * 0x1.0p-53; }

class SentenceSampler {
 public:
  // `model` and `next` (its index) must outlive the sampler.
  SentenceSampler(const base::Model &model, const NextWords &next);

  // The words after <s> of one sentence: up to and including </s>, or
  // `max_words` words without it.
  std::vector<WordIndex> Sentence(std::mt19937_64 &random, std::size_t max_words) const;

  // One word after `state`.
  WordIndex Draw(const State &state, std::mt19937_64 &random) const;

 private:
  // A word drawn by 1-gram probability that `listed` (sorted) lacks.
  WordIndex DrawUnlisted(const std::vector<WordIndex> &listed, std::mt19937_64 &random) const;

  const base::Model &model_;
  const NextWords &next_;
  // log10 p(w) of the 1-gram of each word.
  std::vector<float> unigram_;
  // cumulative_[w]: the 1-gram probabilities of the words up to w; <s>
  // weighs nothing.
  std::vector<double> cumulative_;
};

// `count` sentences (SentenceSampler::Sentence) drawn with a generator
// seeded by `seed`.
std::vector<std::vector<WordIndex>> SampleSentences(const base::Model &model, const NextWords &next, uint64_t seed,
                                                    std::size_t count, std::size_t max_words);

}  // namespace ngram
}  // namespace lm

#endif  // LM_SAMPLE_H
