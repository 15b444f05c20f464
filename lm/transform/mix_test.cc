/*
 * Tests Mix and CheckWeights. The handwritten models are mixed in several combinations and
 * compared with NaiveMix. A model mixed with itself must keep its n-grams and probabilities.
 * Mixtures of estimated models must have no zero backoffs and sum to one. Bad weights must throw
 * with a telling message. MixToTable writes each mixture to a temporary file and reads it back as
 * a table.
 */
#include "lm/transform/mix.hh"

#include "lm/estimate/arpa_table_for_test.hh"
#include "lm/estimate/arpa_tables_match_for_test.hh"
#include "lm/estimate/sample_texts_for_test.hh"
#include "lm/estimate/sum_to_one_for_test.hh"
#include "lm/text_model_for_test.hh"
#include "lm/transform/naive_mix_for_test.hh"
#include "util/file.hh"
#include "util/temp_file_for_test.hh"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace lm {
namespace transform {
namespace {

// Small models that do not sum to one: orders 2 and 3, different
// vocabularies, a trigram whose suffix the file pruned, an n-gram that
// ends in <s>.
const char kBigrams[] =
    "\\data\\\nngram 1=5\nngram 2=5\n\n\\1-grams:\n-1.0\t<unk>\n-99\t<s>\t-0.5\n-0.7\t</s>\n-0.5\ta\t-0.3\n"
    "-0.6\tb\t-0.2\n\n\\2-grams:\n-0.3\t<s> a\n-0.4\ta b\n-0.5\tb </s>\n-0.2\ta a\n-1.5\tb <s>\n\n\\end\\\n";
// Order 3 with word c, which kBigrams lacks. Its trigram <s> a </s> has the suffix a </s>, which
// no bigram lists.
const char kTrigrams[] =
    "\\data\\\nngram 1=5\nngram 2=4\nngram 3=3\n\n\\1-grams:\n-1.2\t<unk>\n-99\t<s>\t-0.4\n-0.6\t</s>\t-0.1\n"
    "-0.4\ta\t-0.25\n-0.8\tc\t-0.15\n\n\\2-grams:\n-0.2\t<s> a\t-0.1\n-0.5\ta c\t-0.2\n-0.3\tc </s>\n"
    "-0.9\tc a\n\n\\3-grams:\n-0.1\t<s> a c\n-0.2\ta c </s>\n-0.05\t<s> a </s>\n\n\\end\\\n";
// Adds word d and lacks b and c. Its unigram a carries no backoff.
const char kOtherBigrams[] =
    "\\data\\\nngram 1=5\nngram 2=2\n\n\\1-grams:\n-0.9\t<unk>\n-99\t<s>\t-0.3\n-0.5\t</s>\n-0.6\td\t-0.2\n"
    "-0.7\ta\n\n\\2-grams:\n-0.4\t<s> d\n-0.1\td a\n\n\\end\\\n";

// Turns off loader messages, progress output and ARPA complaints.
ngram::Config QuietConfig() {
  ngram::Config config;
  config.message_stream = nullptr;
  config.show_progress = false;
  config.arpa_complain = ngram::Config::NONE;
  return config;
}

// Mixes `models` with `weights` into a file and reads it back.
estimate::ArpaTable MixToTable(const std::vector<std::string> &models, const std::vector<double> &weights,
                               MixSummary *summary = nullptr) {
  util::TempFileForTest output;
  {
    util::scoped_fd fd(util::CreateOrThrow(output.Name()));
    // Weights pass through CheckWeights, as Mix requires.
    MixSummary got = Mix(models, CheckWeights(weights, models.size()), QuietConfig(), fd.get());
    if (summary) *summary = got;
  }
  return estimate::ReadArpaTableForTest(output.Name());
}

TEST(MixTest, AgreesWithTheDefinition) {
  const std::vector<std::string> texts = {kBigrams, kTrigrams, kOtherBigrams};
  std::vector<std::unique_ptr<util::TempFileForTest>> files;
  std::vector<std::string> paths;
  std::vector<estimate::ArpaTable> tables;
  for (const std::string &text : texts) {
    files.push_back(std::make_unique<util::TempFileForTest>(text));
    paths.push_back(files.back()->Name());
    tables.push_back(estimate::ReadArpaTableForTest(paths.back()));
  }
  // The cases cover reversed model order, three-way mixes and mixed orders. Each case's weights
  // already sum to one, so NaiveMix can take them unscaled.
  const struct {
    std::vector<unsigned> models;
    std::vector<double> weights;
  } cases[] = {
      {{0, 1}, {0.3, 0.7}}, {{1, 0}, {0.5, 0.5}}, {{0, 2}, {0.9, 0.1}}, {{0, 1, 2}, {0.2, 0.5, 0.3}}, {{2, 1}, {0.4, 0.6}},
  };
  for (const auto &test : cases) {
    std::vector<std::string> models;
    std::vector<estimate::ArpaTable> inputs;
    std::string name;
    for (unsigned i : test.models) {
      models.push_back(paths[i]);
      inputs.push_back(tables[i]);
      name += std::to_string(i) + " ";
    }
    SCOPED_TRACE("models " + name);
    EXPECT_TRUE(estimate::ArpaTablesMatch(NaiveMix(inputs, test.weights), MixToTable(models, test.weights)));
  }
}

TEST(MixTest, AModelMixedWithItselfKeepsItsNgramsAndProbabilities) {
  util::TempFileForTest model(kBigrams);
  // Both components give the same p, so 0.25p + 0.75p = p and each log10 is unchanged within 1e-6.
  // The size checks hold because every context and suffix of kBigrams is already listed, so the
  // union adds nothing.
  const estimate::ArpaTable mixed = MixToTable({model.Name(), model.Name()}, {0.25, 0.75});
  const estimate::ArpaTable original = estimate::ReadArpaTableForTest(model.Name());
  ASSERT_EQ(original.orders.size(), mixed.orders.size());
  for (std::size_t n = 0; n < original.orders.size(); ++n) {
    ASSERT_EQ(original.orders[n].size(), mixed.orders[n].size());
    for (const auto &[words, entry] : original.orders[n]) {
      auto found = mixed.orders[n].find(words);
      ASSERT_NE(found, mixed.orders[n].end()) << estimate::detail::Joined(words);
      EXPECT_NEAR(entry.log10_prob, found->second.log10_prob, 1e-6) << estimate::detail::Joined(words);
    }
  }
}

// Quarn's own estimates sum to one; so does their mixture, after every
// context.
TEST(MixTest, MixturesOfEstimatesSumToOne) {
  const std::vector<estimate::SampleText> texts = estimate::SampleTexts();
  const struct {
    unsigned first, second, first_order, second_order;
    std::vector<uint64_t> prune;
  } cases[] = {{0, 4, 3, 2, {}}, {5, 6, 3, 4, {}}, {5, 6, 4, 3, {1}}, {0, 5, 3, 3, {0, 1}}};
  for (const auto &test : cases) {
    SCOPED_TRACE(texts[test.first].name + " and " + texts[test.second].name);
    util::TempFileForTest first, second, output;
    ngram::EstimateForTest(test.first_order, texts[test.first].lines, first.Name(), test.prune);
    ngram::EstimateForTest(test.second_order, texts[test.second].lines, second.Name(), test.prune);
    MixSummary summary;
    {
      util::scoped_fd fd(util::CreateOrThrow(output.Name()));
      // Calls Mix directly without CheckWeights, since 0.4 + 0.6 already sums to one.
      summary = Mix({first.Name(), second.Name()}, {0.4, 0.6}, QuietConfig(), fd.get());
    }
    // Every recomputed backoff must be nonzero, and every context's distribution must sum to one
    // within 1e-6.
    EXPECT_EQ(0u, summary.zero_backoffs);
    EXPECT_TRUE(estimate::DistributionsSumToOne(output.Name(), 1e-6));
  }
}

TEST(MixTest, RefusesBadWeights) {
  // Each case gives the text its exception must contain. 0.0 fails the positive check, because the
  // weight > 0 test excludes zero. {0.3, 0.3} sums to 0.6 and fails the sum check.
  const struct {
    std::vector<double> weights;
    std::size_t models;
    const char *says;
  } cases[] = {
      {{0.5, 0.5}, 3, "2 weights for 3 models"},
      {{1.5, -0.5}, 2, "is not positive"},
      {{1.0, 0.0}, 2, "is not positive"},
      {{0.5, 0.6}, 2, "sum to 1.1"},
      {{0.3, 0.3}, 2, "not to one"},
  };
  for (const auto &test : cases) {
    try {
      CheckWeights(test.weights, test.models);
      // Reached only when CheckWeights does not throw.
      ADD_FAILURE() << "accepted weights for " << test.says;
    } catch (const util::Exception &e) {
      EXPECT_NE(std::string(e.what()).find(test.says), std::string::npos) << e.what();
    }
  }
  // 1.0000001 is within 1e-6 of one, so it is accepted, and the scaled pair sums to one.
  const std::vector<double> scaled = CheckWeights({0.2500001, 0.75}, 2);
  EXPECT_DOUBLE_EQ(1.0, scaled[0] + scaled[1]);
}

}  // namespace
}  // namespace transform
}  // namespace lm
