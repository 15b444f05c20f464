/*
 * Draws sentences word by word from a model. At each step NextWords::Listed splits the
 * distribution in two: the listed words, each scored on its own, and all other words, whose joint
 * weight is their 1-gram mass times one backoff shift. The constructor stores each word's 1-gram
 * log probability and a running sum of 1-gram probabilities in which <s> adds nothing. Draw
 * chooses between the listed words and that remainder. DrawUnlisted samples the remainder by
 * bisecting the running sum, rejecting listed words and <s>. Sentence carries the state between
 * draws.
 */
#include "lm/sample.hh"

#include <algorithm>
#include <cmath>

namespace lm {
namespace ngram {

SentenceSampler::SentenceSampler(const base::Model &model, const NextWords &next) : model_(model), next_(next) {
  State ignored;
  double total = 0.0;
  for (WordIndex word = 0; word < next.VocabularySize(); ++word) {
    unigram_.push_back(model.BaseScore(model.NullContextRecord(), word, &ignored));
    // <s> keeps a slot so cumulative_ stays indexed by identifier, but it adds no weight.
    if (word != model.VocabularyView().BeginSentenceIndex()) total += std::pow(10.0, unigram_.back());
    cumulative_.push_back(total);
  }
}

std::vector<WordIndex> SentenceSampler::Sentence(std::mt19937_64 &random, std::size_t max_words) const {
  std::vector<WordIndex> words;
  State states[2];
  model_.BeginSentenceWrite(&states[0]);
  unsigned current = 0;
  while (words.size() < max_words) {
    words.push_back(Draw(states[current], random));
    if (words.back() == model_.VocabularyView().EndSentenceIndex()) break;
    model_.BaseScore(&states[current], words.back(), &states[1 - current]);
    current = 1 - current;
  }
  return words;
}

WordIndex SentenceSampler::Draw(const State &state, std::mt19937_64 &random) const {
  std::vector<WordIndex> listed;
  next_.Listed(state, listed);
  std::vector<double> weights;
  weights.reserve(listed.size());
  State out;
  double total = 0.0, listed_unigrams = 0.0;
  for (WordIndex word : listed) {
    weights.push_back(std::pow(10.0, model_.BaseScore(&state, word, &out)));
    total += weights.back();
    listed_unigrams += std::pow(10.0, unigram_[word]);
  }
  // The backed-off words: their 1-gram mass, shifted by any one of them.
  double backed_off = 0.0;
  const WordIndex begin_sentence = model_.VocabularyView().BeginSentenceIndex();
  for (WordIndex word = 0; word < unigram_.size(); ++word) {
    if (word == begin_sentence || std::binary_search(listed.begin(), listed.end(), word)) continue;
    // All unlisted words share one shift, so any one of them gives it. For example, BaseScore -2.5
    // against a 1-gram of -2.0 gives -0.5, weighting the remainder by about 0.316.
    const double shift = model_.BaseScore(&state, word, &out) - unigram_[word];
    // max keeps the remainder from going negative when rounding lets the listed 1-gram mass exceed
    // the total.
    backed_off = std::pow(10.0, shift) * std::max(0.0, cumulative_.back() - listed_unigrams);
    break;
  }
  double at = Uniform(random) * (total + backed_off);
  for (std::size_t i = 0; i < listed.size(); ++i) {
    if (at < weights[i]) return listed[i];
    at -= weights[i];
  }
  // If rounding carries `at` past every listed weight while nothing backs off, the last listed
  // word is taken.
  if (backed_off == 0.0) return listed.back();
  return DrawUnlisted(listed, random);
}

WordIndex SentenceSampler::DrawUnlisted(const std::vector<WordIndex> &listed, std::mt19937_64 &random) const {
  const WordIndex begin_sentence = model_.VocabularyView().BeginSentenceIndex();
  while (true) {
    const double at = Uniform(random) * cumulative_.back();
    const WordIndex word =
        static_cast<WordIndex>(std::upper_bound(cumulative_.begin(), cumulative_.end(), at) - cumulative_.begin());
    // The size check covers `at` reaching the last sum, where upper_bound returns the end.
    if (word < cumulative_.size() && word != begin_sentence && !std::binary_search(listed.begin(), listed.end(), word))
      return word;
  }
}

std::vector<std::vector<WordIndex>> SampleSentences(const base::Model &model, const NextWords &next, uint64_t seed,
                                                    std::size_t count, std::size_t max_words) {
  const SentenceSampler sampler(model, next);
  std::mt19937_64 random(seed);
  std::vector<std::vector<WordIndex>> sentences;
  for (std::size_t i = 0; i < count; ++i) sentences.push_back(sampler.Sentence(random, max_words));
  return sentences;
}

}  // namespace ngram
}  // namespace lm
