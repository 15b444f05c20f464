/*
 * Estimates three models of orders 3, 2 and 4 from sample texts and loads each one both as a model
 * and as an ARPA table. It checks each word's Mixture score against NaiveMixtureScores within 1e-6
 * and checks that Score equals their sum. It then checks the out-of-vocabulary flags on a sentence
 * without </s>.
 */
#include "lm/transform/mixture.hh"

#include "lm/config.hh"
#include "lm/estimate/estimate.hh"
#include "lm/estimate/memory_lines_for_test.hh"
#include "lm/estimate/sample_texts_for_test.hh"
#include "lm/model.hh"
#include "lm/transform/naive_mix_for_test.hh"
#include "util/temp_file_for_test.hh"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace lm {
namespace transform {
namespace {

TEST(MixtureTest, ScoresEveryWordAsTheDefinitionDoes) {
  const std::vector<estimate::SampleText> texts = estimate::SampleTexts();
  const struct {
    unsigned text, order;
  } inputs[] = {{0, 3}, {4, 2}, {5, 4}};
  std::vector<std::unique_ptr<util::TempFileForTest>> files;
  std::vector<std::unique_ptr<base::Model>> models;
  std::vector<ArpaTable> tables;
  ngram::Config config;
  config.message_stream = nullptr;
  for (const auto &input : inputs) {
    files.push_back(std::make_unique<util::TempFileForTest>());
    estimate::EstimateOptions options;
    options.order = input.order;
    options.discount_fallback = true;
    options.show_progress = false;
    // 64 << 20 bytes is 64 MiB.
    options.memory = 64 << 20;
    estimate::MemoryLines lines(texts[input.text].lines);
    estimate::Estimate(lines, options, files.back()->Name());
    // The model and the table come from the same file, so both sides score the same model.
    models.emplace_back(ngram::LoadVirtual(files.back()->Name(), config));
    tables.push_back(estimate::ReadArpaTableForTest(files.back()->Name()));
  }
  const std::vector<double> weights = {0.5, 0.2, 0.3};
  const Mixture mixture({models[0].get(), models[1].get(), models[2].get()}, weights);
  EXPECT_EQ(4, mixture.Order());
  // The empty sentence yields a single score, for </s>. The literal <unk> is scored as the models'
  // <unk>.
  for (const std::string sentence : {"the cat sat on the mat", "a b c <unk> the w1 w2", "", "zebra w3 zebra a"}) {
    SCOPED_TRACE(sentence);
    const std::vector<double> expected = NaiveMixtureScores(tables, weights, sentence);
    std::vector<MixedScore> scores;
    // bos and eos are true because NaiveMixtureScores starts from <s> and ends with </s>.
    mixture.FullScores(sentence, true, true, scores);
    ASSERT_EQ(expected.size(), scores.size());
    double total = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_NEAR(expected[i], scores[i].log10_prob, 1e-6) << "word " << i;
      total += scores[i].log10_prob;
    }
    // An exact comparison is expected here, since Score sums the same values in the same order.
    EXPECT_DOUBLE_EQ(total, mixture.Score(sentence, true, true));
  }
  std::vector<MixedScore> scores;
  // With eos false no </s> is scored, so two words give exactly two scores.
  mixture.FullScores("zebra the", true, false, scores);
  ASSERT_EQ(2u, scores.size());
  // The flag is set because no model knows zebra. At least one model knows "the", so its flag is
  // false.
  EXPECT_TRUE(scores[0].oov);
  EXPECT_FALSE(scores[1].oov);
}

}  // namespace
}  // namespace transform
}  // namespace lm
