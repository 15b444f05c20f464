/*
 * Tests SentenceSampler statistically and for reproducibility on a 3-gram estimated from 60
 * shipped lines. The first test draws 10^5 one-word sentences and compares each word's count with
 * BaseScore's normalized probability after <s> by a chi-square test. Bins expecting fewer than 5
 * draws are pooled, and <s> must never be drawn. The second test checks that two generators with
 * one seed give identical sentences. It also checks that a sentence shorter than the limit ends in
 * </s> and that max_words caps the length.
 */
#include "lm/sample.hh"

#include "lm/model.hh"
#include "lm/next_words.hh"
#include "lm/text_model_for_test.hh"
#include "util/temp_file_for_test.hh"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace lm {
namespace ngram {
namespace {

using util::TempFileForTest;

// A sampler of a 3-gram of the first lines of the shipped text.
struct SmallSampler {
  // The index and sampler hold references to *model, so each is built after what it refers to;
  // reverse-order destruction frees the sampler first.
  SmallSampler() {
    EstimateForTest(3, ShippedTextLines(60), arpa.Name());
    model.reset(LoadVirtual(arpa.Name(), Quiet()));
    next = std::make_unique<NextWords>(arpa.Name(), *model, Quiet());
    sampler = std::make_unique<SentenceSampler>(*model, *next);
  }

  TempFileForTest arpa;
  std::unique_ptr<base::Model> model;
  std::unique_ptr<NextWords> next;
  std::unique_ptr<SentenceSampler> sampler;
};

// The chi-square statistic's value that chance exceeds with probability
// 0.001, for `df` degrees of freedom (Wilson and Hilferty).
double ChiSquareCritical(double df) {
  const double z = 3.0902;
  const double a = 2.0 / (9.0 * df);
  // For df 10, a is about 0.0222, the base about 1.4385 and its cube about 2.977, giving about
  // 29.8.
  return df * std::pow(1.0 - a + z * std::sqrt(a), 3.0);
}

// The first word after <s> over 10^5 draws has the frequencies that
// BaseScore's probabilities (normalized) predict: bins with fewer than 5
// expected draws are pooled.
TEST(SentenceSamplerTest, FirstWordsFollowTheModel) {
  const SmallSampler small;
  const base::Model *model = small.model.get();
  const SentenceSampler &sampler = *small.sampler;
  const WordIndex words = small.next->VocabularySize();
  std::vector<double> expected(words, 0.0);
  double total = 0.0;
  State out;
  for (WordIndex word = 0; word < words; ++word) {
    if (word == model->VocabularyView().BeginSentenceIndex()) continue;
    expected[word] = std::pow(10.0, model->BaseScore(model->BeginSentenceRecord(), word, &out));
    total += expected[word];
  }
  constexpr int kDraws = 100000;
  std::vector<int> counts(words, 0);
  std::mt19937_64 random(2026);
  // With max_words 1, each sentence is just the first word drawn after <s>.
  for (int i = 0; i < kDraws; ++i) ++counts[sampler.Sentence(random, 1).at(0)];
  double statistic = 0.0, pooled_expected = 0.0, pooled_count = 0.0;
  int bins = 0;
  for (WordIndex word = 0; word < words; ++word) {
    // The expected count: a word with 1% of the normalized mass should get 1000 of the 10^5 draws.
    const double want = kDraws * expected[word] / total;
    if (want < 5.0) {
      pooled_expected += want;
      pooled_count += counts[word];
      continue;
    }
    statistic += (counts[word] - want) * (counts[word] - want) / want;
    ++bins;
  }
  if (pooled_expected > 0.0) {
    statistic += (pooled_count - pooled_expected) * (pooled_count - pooled_expected) / pooled_expected;
    ++bins;
  }
  // More than 10 bins is required, so the statistic tests more than a handful of frequent words.
  ASSERT_GT(bins, 10);
  EXPECT_LT(statistic, ChiSquareCritical(bins - 1)) << bins << " bins";
  EXPECT_EQ(0, counts[model->VocabularyView().BeginSentenceIndex()]);
}

TEST(SentenceSamplerTest, ASeedGivesTheSameSentencesAndSentencesEnd) {
  const SmallSampler small;
  const base::Model *model = small.model.get();
  const SentenceSampler &sampler = *small.sampler;
  std::mt19937_64 one(7), two(7);
  for (int i = 0; i < 50; ++i) {
    const std::vector<WordIndex> sentence = sampler.Sentence(one, 100);
    EXPECT_EQ(sentence, sampler.Sentence(two, 100));
    // max_words 100 lets at least one word be drawn, so no sentence may come back empty.
    ASSERT_FALSE(sentence.empty());
    if (sentence.size() < 100) {
      EXPECT_EQ(model->VocabularyView().EndSentenceIndex(), sentence.back());
    }
  }
  std::mt19937_64 short_ones(8);
  EXPECT_LE(sampler.Sentence(short_ones, 3).size(), 3u);
}

}  // namespace
}  // namespace ngram
}  // namespace lm
