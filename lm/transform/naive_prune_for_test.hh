// NaivePrune: relative-entropy pruning written straight from its
// definition in lm/transform/prune.hh, in maps of strings and doubles, as
// the truth that Prune is held to.  Every probability of the unpruned model
// is the input's own by backoff (NaiveLog10); the kept n-grams keep theirs
// and NaiveRecomputeBackoffs gives the backoffs.  Values below -99 and the
// 1-gram <s> come out as -99, as they are written.
#ifndef LM_TRANSFORM_NAIVE_PRUNE_FOR_TEST_H
#define LM_TRANSFORM_NAIVE_PRUNE_FOR_TEST_H

#include "lm/estimate/arpa_table_for_test.hh"
#include "lm/transform/naive_mix_for_test.hh"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <set>
#include <vector>

namespace lm {
namespace transform {

// The input's n-grams with every context and suffix added, per order.
inline std::vector<std::set<Words>> NaiveClosedNgrams(const ArpaTable &model) {
  std::vector<std::set<Words>> closed(model.orders.size());
  closed[0] = {{"<unk>"}, {"<s>"}, {"</s>"}};
  for (std::size_t n = 1; n <= model.orders.size(); ++n)
    for (const auto &[words, entry] : model.orders[n - 1]) closed[n - 1].insert(words);
  for (std::size_t n = model.orders.size(); n >= 2; --n) {
    for (const Words &words : closed[n - 1]) {
      closed[n - 2].insert(Words(words.begin(), words.end() - 1));
      closed[n - 2].insert(Words(words.begin() + 1, words.end()));
    }
  }
  return closed;
}

inline double NaiveP(const ArpaTable &model, const Words &ngram) { return std::pow(10.0, NaiveLog10(model, ngram)); }

// P(h): the product of each word's probability after the words before it,
// the factor of a leading <s> left out.
inline double NaiveHistory(const ArpaTable &model, const Words &history) {
  double p = 1;
  for (std::size_t i = history[0] == "<s>" ? 2 : 1; i <= history.size(); ++i)
    p *= NaiveP(model, Words(history.begin(), history.begin() + i));
  return p;
}

// exp(D) - 1 for pruning `ngram` from `model` whose n-grams of its order
// are `same_order`; infinite when num, den or den + p(w | h') is not
// positive.
inline double NaiveGrowth(const ArpaTable &model, const std::set<Words> &same_order, const Words &ngram) {
  const Words history(ngram.begin(), ngram.end() - 1), shorter(ngram.begin() + 1, ngram.end());
  double num = 1, den = 1;
  for (const Words &words : same_order) {
    if (!std::equal(history.begin(), history.end(), words.begin()) || words.back() == "<s>") continue;
    num -= NaiveP(model, words);
    den -= NaiveP(model, Words(words.begin() + 1, words.end()));
  }
  const double p = NaiveP(model, ngram), lower = NaiveP(model, shorter);
  if (!(num > 0 && den > 0 && den + lower > 0)) return INFINITY;
  const double alpha = num / den, pruned_alpha = (num + p) / (den + lower);
  const double d = -NaiveHistory(model, history) *
                   (p * (std::log(lower) + std::log(pruned_alpha) - std::log(p)) +
                    num * (std::log(pruned_alpha) - std::log(alpha)));
  return std::exp(d) - 1;
}

inline ArpaTable NaivePrune(const ArpaTable &model, double threshold) {
  std::vector<std::set<Words>> kept = NaiveClosedNgrams(model);
  const std::vector<std::set<Words>> closed = kept;
  for (std::size_t n = closed.size(); n >= 2; --n) {
    std::set<Words> &order = kept[n - 1];
    for (const Words &words : closed[n - 1]) {
      const bool needed = n < closed.size() &&
                          std::any_of(kept[n].begin(), kept[n].end(), [&](const Words &longer) {
                            return std::equal(words.begin(), words.end(), longer.begin()) ||
                                   std::equal(words.begin(), words.end(), longer.begin() + 1);
                          });
      if (!needed && threshold > 0 && NaiveGrowth(model, closed[n - 1], words) < threshold) order.erase(words);
    }
  }
  while (kept.size() > 1 && kept.back().empty()) kept.pop_back();
  ArpaTable pruned;
  pruned.orders.resize(kept.size());
  for (std::size_t n = 1; n <= kept.size(); ++n) {
    for (const Words &words : kept[n - 1]) {
      ArpaEntry entry;
      entry.log10_prob = words == Words{"<s>"} ? -99.0 : std::max(-99.0, NaiveLog10(model, words));
      pruned.orders[n - 1][words] = entry;
    }
    pruned.counts.push_back(kept[n - 1].size());
  }
  NaiveRecomputeBackoffs(pruned);
  return pruned;
}

}  // namespace transform
}  // namespace lm

#endif  // LM_TRANSFORM_NAIVE_PRUNE_FOR_TEST_H
