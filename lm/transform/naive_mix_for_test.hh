// NaiveMix: the static mixture written straight from its definition in
// lm/transform/mix.hh, in maps of strings and doubles, as the truth that
// Mix is held to.  Components score by their listed values and backoffs
// (NaiveProbability); the union is closed under contexts and suffixes; the
// backoffs are computed from the lowest order up with the output's own
// backed-off probabilities.  Values below -99 (zero probabilities) and the
// 1-gram <s> come out as -99, as they are written.  NaiveMixtureScores
// gives the exact mixture at query time, word by word.
#ifndef LM_TRANSFORM_NAIVE_MIX_FOR_TEST_H
#define LM_TRANSFORM_NAIVE_MIX_FOR_TEST_H

#include "lm/estimate/arpa_table_for_test.hh"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace lm {
namespace transform {

using estimate::ArpaEntry;
using estimate::ArpaTable;
using estimate::Words;

inline bool NaiveKnows(const ArpaTable &model, const std::string &word) {
  return word == "<unk>" || model.orders[0].count({word});
}

// log10 of the model's probability of the last word of `ngram` after the
// others, backing off; kept in log10 so that -99 stays finite.
inline double NaiveLog10(const ArpaTable &model, Words ngram) {
  for (std::string &word : ngram)
    if (!NaiveKnows(model, word)) word = "<unk>";
  if (ngram.size() > model.orders.size()) ngram.erase(ngram.begin(), ngram.end() - model.orders.size());
  double backoff = 0;
  for (; ngram.size() > 1; ngram.erase(ngram.begin())) {
    const auto &order = model.orders[ngram.size() - 1];
    if (auto found = order.find(ngram); found != order.end()) return backoff + found->second.log10_prob;
    const Words context(ngram.begin(), ngram.end() - 1);
    const auto &lower = model.orders[context.size() - 1];
    if (auto found = lower.find(context); found != lower.end()) backoff += found->second.log10_backoff.value_or(0);
  }
  auto found = model.orders[0].find(ngram);
  return backoff + (found == model.orders[0].end() ? -99.0 : found->second.log10_prob);
}

// p_i(w | h): 0 for a w outside the model's vocabulary.
inline double NaiveProbability(const ArpaTable &model, const Words &ngram) {
  return NaiveKnows(model, ngram.back()) ? std::pow(10.0, NaiveLog10(model, ngram)) : 0.0;
}

// The log10 probability of the exact mixture of `models` with `weights`
// for each word of `sentence` (split at blanks) and </s>, from <s>: a word
// outside every vocabulary is <unk> for every model.
inline std::vector<double> NaiveMixtureScores(const std::vector<ArpaTable> &models, const std::vector<double> &weights,
                                              const std::string &sentence) {
  Words history{"<s>"}, words;
  std::istringstream in(sentence);
  for (std::string word; in >> word;) words.push_back(word);
  words.push_back("</s>");
  std::vector<double> scores;
  for (const std::string &word : words) {
    bool anyone = false;
    for (const ArpaTable &model : models) anyone |= NaiveKnows(model, word);
    history.push_back(anyone ? word : "<unk>");
    double p = 0;
    for (std::size_t i = 0; i < models.size(); ++i) p += weights[i] * NaiveProbability(models[i], history);
    scores.push_back(std::log10(p));
    history.back() = word;
  }
  return scores;
}

// Gives every n-gram of `model` that a longer one extends the backoff that
// makes its distribution sum to one over its listed extensions (w != <s>)
// and the model's own backed-off probabilities, from the lowest order up
// (the contexts of order n need the backoffs of order n - 1 only); -99 when
// the numerator or denominator is not positive.  Others carry none.
inline void NaiveRecomputeBackoffs(ArpaTable &model) {
  for (std::size_t n = 1; n < model.orders.size(); ++n) {
    for (auto &[context, entry] : model.orders[n - 1]) {
      entry.log10_backoff.reset();
      double numerator = 1, denominator = 1;
      bool extended = false;
      for (const auto &[words, extension] : model.orders[n]) {
        if (!std::equal(context.begin(), context.end(), words.begin())) continue;
        extended = true;
        if (words.back() == "<s>") continue;
        numerator -= std::pow(10.0, extension.log10_prob);
        denominator -= std::pow(10.0, NaiveLog10(model, Words(words.begin() + 1, words.end())));
      }
      if (extended)
        entry.log10_backoff = numerator > 0 && denominator > 0 ? std::log10(numerator / denominator) : -99.0;
    }
  }
}

inline ArpaTable NaiveMix(const std::vector<ArpaTable> &models, const std::vector<double> &weights) {
  std::size_t order = 0;
  for (const ArpaTable &model : models) order = std::max(order, model.orders.size());
  std::vector<std::set<Words>> union_of(order);
  union_of[0] = {{"<unk>"}, {"<s>"}, {"</s>"}};
  for (const ArpaTable &model : models)
    for (std::size_t n = 1; n <= model.orders.size(); ++n)
      for (const auto &[words, entry] : model.orders[n - 1]) union_of[n - 1].insert(words);
  for (std::size_t n = order; n >= 2; --n) {
    for (const Words &words : union_of[n - 1]) {
      const Words context(words.begin(), words.end() - 1), suffix(words.begin() + 1, words.end());
      union_of[n - 2].insert(context);
      union_of[n - 2].insert(suffix);
    }
  }
  ArpaTable mixed;
  mixed.orders.resize(order);
  for (std::size_t n = 1; n <= order; ++n) {
    for (const Words &words : union_of[n - 1]) {
      double p = 0;
      for (std::size_t i = 0; i < models.size(); ++i) p += weights[i] * NaiveProbability(models[i], words);
      ArpaEntry entry;
      entry.log10_prob = (words == Words{"<s>"}) ? -99.0 : std::max(-99.0, std::log10(p));
      mixed.orders[n - 1][words] = entry;
    }
    mixed.counts.push_back(union_of[n - 1].size());
  }
  NaiveRecomputeBackoffs(mixed);
  return mixed;
}

}  // namespace transform
}  // namespace lm

#endif  // LM_TRANSFORM_NAIVE_MIX_FOR_TEST_H
