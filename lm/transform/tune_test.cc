/*
 * Tests the weight tuning end to end on models estimated from sample texts or written by hand:
 * scoring runs through loaded Components, and the tuned weights are checked for symmetry, against
 * an optimum found by golden-section search over a naive mixture scorer, and for perplexity that
 * never rises between rounds.
 */
#include "lm/transform/tune.hh"

#include "lm/estimate/estimate.hh"
#include "lm/estimate/memory_lines_for_test.hh"
#include "lm/estimate/sample_texts_for_test.hh"
#include "lm/transform/naive_mix_for_test.hh"
#include "util/temp_file_for_test.hh"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace lm {
namespace transform {
namespace {

ngram::Config QuietConfig() {
  ngram::Config config;
  // Silences loading messages and progress so the tests print nothing.
  config.message_stream = nullptr;
  config.show_progress = false;
  return config;
}

// Writes the estimate of `lines` of `order` to `file`.
void EstimateInto(const std::vector<std::string> &lines, unsigned order, const util::TempFileForTest &file) {
  estimate::EstimateOptions options;
  options.order = order;
  options.discount_fallback = true;
  options.show_progress = false;
  options.memory = 64 << 20;
  estimate::MemoryLines text(lines);
  estimate::Estimate(text, options, file.Name());
}

// A model that gives every word but <s> the same probability.
std::string UniformModel(const std::vector<std::string> &words) {
  // Mass is split evenly among the listed words, </s> and <unk>: with five words each gets 1/7, a
  // log10 of about -0.845; <s> is written with -99.
  const double log10_p = -std::log10(static_cast<double>(words.size() + 2));  // and </s>, <unk>
  std::ostringstream out;
  out.precision(12);
  // The 1-gram count adds <s> to the n + 2 scored entries, and the single bigram <s> </s> makes
  // the file a bigram model.
  out << "\\data\\\nngram 1=" << words.size() + 3 << "\nngram 2=1\n\n\\1-grams:\n-99\t<s>\t0\n" << log10_p
      << "\t</s>\n" << log10_p << "\t<unk>\n";
  for (const std::string &word : words) out << log10_p << '\t' << word << '\n';
  out << "\n\\2-grams:\n" << log10_p << "\t<s> </s>\n\n\\end\\\n";
  return out.str();
}

std::vector<std::unique_ptr<Component>> Load(const std::vector<const util::TempFileForTest *> &files) {
  std::vector<std::unique_ptr<Component>> components;
  for (const util::TempFileForTest *file : files) components.push_back(std::make_unique<Component>(file->Name(), QuietConfig()));
  return components;
}

// The mixture's natural log-likelihood of `lines` with weights (w, 1 - w),
// scored naively from the ARPA files.
double NaiveLogLikelihood(const ArpaTable &first, const ArpaTable &second, const std::vector<std::string> &lines,
                          double w) {
  double total = 0;
  for (const std::string &line : lines)
    for (double log10_p : NaiveMixtureScores({first, second}, {w, 1 - w}, line)) total += log10_p * std::log(10.0);
  return total;
}

TEST(TuneTest, AModelMixedWithItselfKeepsUniformWeights) {
  const std::vector<std::string> lines = estimate::SampleTexts()[5].lines;
  util::TempFileForTest model;
  EstimateInto(lines, 3, model);
  // The trailing empty line is scored as a sentence of </s> alone.
  util::TempFileForTest dev("w1 w2 w3\nw4 unheardof w1\n\n");
  const TuneResult result = EstimateWeights(ScoreDev(Load({&model, &model}), dev.Name()));
  EXPECT_NEAR(0.5, result.weights[0], 1e-12);
  EXPECT_NEAR(0.5, result.weights[1], 1e-12);
  EXPECT_NEAR(result.component_perplexity[0], result.perplexity, 1e-6 * result.perplexity);
  // With identical q, each update gives 0.5 q / q = 0.5, so round 1 matches round 0's
  // log-likelihood and the loop can settle with rounds at 1.
  EXPECT_LE(result.rounds, 2u);
}

// A model and a uniform one over other words: the weights reach the
// maximum of the likelihood found by a search over the naive mixture, and
// no round raises the perplexity.
TEST(TuneTest, FindsTheOptimumOfAModelAndAUniformOne) {
  const std::vector<std::string> lines = estimate::SampleTexts()[0].lines;
  util::TempFileForTest model, uniform(UniformModel({"the", "cat", "mat", "fish", "ate"}));
  EstimateInto(lines, 2, model);
  const std::vector<std::string> dev_lines = {"the cat ate the fish", "a dog sat on the mat", "fish fish",
                                              "the zebra sat"};
  std::string dev_text;
  for (const std::string &line : dev_lines) dev_text += line + "\n";
  util::TempFileForTest dev(dev_text);
  const TuneResult result = EstimateWeights(ScoreDev(Load({&model, &uniform}), dev.Name()));

  const ArpaTable first = estimate::ReadArpaTableForTest(model.Name());
  const ArpaTable second = estimate::ReadArpaTableForTest(uniform.Name());
  // Golden-section search: the log-likelihood is concave in the weight.
  double low = 1e-9, high = 1 - 1e-9;
  // ratio is about 0.618, so each step keeps about 61.8 % of the interval.
  const double ratio = (std::sqrt(5.0) - 1) / 2;
  while (high - low > 1e-9) {
    const double a = high - ratio * (high - low), b = low + ratio * (high - low);
    // Concavity means the better of the two inner points shows which end can be dropped without
    // losing the maximum.
    if (NaiveLogLikelihood(first, second, dev_lines, a) > NaiveLogLikelihood(first, second, dev_lines, b)) {
      high = b;
    } else {
      low = a;
    }
  }
  const double best = (low + high) / 2;
  EXPECT_NEAR(best, result.weights[0], 1e-4);
  EXPECT_NEAR(1 - best, result.weights[1], 1e-4);
  uint64_t tokens = 0;
  for (const std::string &line : dev_lines) {
    std::istringstream in(line);
    for (std::string word; in >> word;) ++tokens;
    // One extra token per line for the </s> that ScoreDev also scores.
    ++tokens;
  }
  EXPECT_NEAR(std::exp(-NaiveLogLikelihood(first, second, dev_lines, best) / tokens), result.perplexity,
              1e-6 * result.perplexity);
  // The 1e-12 relative slack absorbs rounding noise, since an EM step never lowers the likelihood.
  for (std::size_t i = 1; i < result.perplexity_by_round.size(); ++i)
    EXPECT_LE(result.perplexity_by_round[i], result.perplexity_by_round[i - 1] * (1 + 1e-12)) << "round " << i;
}

TEST(TuneTest, NoRoundRaisesThePerplexity) {
  const std::vector<estimate::SampleText> texts = estimate::SampleTexts();
  util::TempFileForTest first, second, third;
  // Three components of orders 3, 2 and 3 from three different sample texts.
  EstimateInto(texts[5].lines, 3, first);
  EstimateInto(texts[6].lines, 2, second);
  EstimateInto(texts[0].lines, 3, third);
  std::string dev_text;
  for (const std::string &line : estimate::RandomLines(50, 70, 3, true)) dev_text += line + "\n";
  dev_text += "the cat sat on the mat\n";
  util::TempFileForTest dev(dev_text);
  const TuneResult result = EstimateWeights(ScoreDev(Load({&first, &second, &third}), dev.Name()));
  // At least three perplexities means at least two rounds ran before stopping.
  ASSERT_GE(result.perplexity_by_round.size(), 3u);
  for (std::size_t i = 1; i < result.perplexity_by_round.size(); ++i)
    EXPECT_LE(result.perplexity_by_round[i], result.perplexity_by_round[i - 1] * (1 + 1e-12)) << "round " << i;
  // Weights sum to one only when every token has a positive mixture, so this also checks that each
  // token's mixture stayed positive.
  double sum = 0;
  for (double weight : result.weights) sum += weight;
  EXPECT_NEAR(1.0, sum, 1e-12);
}

}  // namespace
}  // namespace transform
}  // namespace lm
