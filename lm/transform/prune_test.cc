#include "lm/transform/prune.hh"

#include "lm/estimate/arpa_table_for_test.hh"
#include "lm/estimate/arpa_tables_match_for_test.hh"
#include "lm/estimate/sample_texts_for_test.hh"
#include "lm/estimate/sum_to_one_for_test.hh"
#include "lm/text_model_for_test.hh"
#include "lm/transform/naive_prune_for_test.hh"
#include "lm/transform/pruned_model_for_test.hh"
#include "util/exception.hh"
#include "util/file.hh"
#include "util/temp_file_for_test.hh"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

namespace lm {
namespace transform {
namespace {

// A trigram model that does not sum to one, with an n-gram that ends in
// <s> and a trigram whose context and suffix the file lacks.
const char kTrigrams[] =
    "\\data\\\nngram 1=6\nngram 2=6\nngram 3=3\n\n\\1-grams:\n-1.2\t<unk>\n-99\t<s>\t-0.4\n-0.6\t</s>\n"
    "-0.4\ta\t-0.25\n-0.8\tc\t-0.15\n-0.9\td\t-0.3\n\n\\2-grams:\n-0.2\t<s> a\t-0.1\n-0.5\ta c\t-0.2\n"
    "-0.3\tc </s>\n-0.9\tc a\n-1.1\ta <s>\n-0.7\td a\n\n\\3-grams:\n-0.1\t<s> a c\n-0.2\ta c </s>\n"
    "-0.3\tc d a\n\n\\end\\\n";

// Prunes the model at `path` with `prune` (Prune or PruneToTarget bound to
// its value) into a file and reads it back.
estimate::ArpaTable PruneToTable(const std::function<PruneSummary(int)> &prune, PruneSummary *summary = nullptr) {
  util::TempFileForTest output;
  {
    util::scoped_fd fd(util::CreateOrThrow(output.Name()));
    PruneSummary got = prune(fd.get());
    if (summary) *summary = got;
  }
  return estimate::ReadArpaTableForTest(output.Name());
}

// The table with every value rounded to a 32-bit float, as a model reads
// it: contexts whose listed words hold nearly all the mass have backoffs
// that the rounding moves by more than the tolerance.
estimate::ArpaTable AsRead(estimate::ArpaTable table) {
  for (auto &order : table.orders) {
    for (auto &[words, entry] : order) {
      entry.log10_prob = static_cast<float>(entry.log10_prob);
      if (entry.log10_backoff) entry.log10_backoff = static_cast<float>(*entry.log10_backoff);
    }
  }
  return table;
}

// The table without its backoffs.
estimate::ArpaTable Probabilities(estimate::ArpaTable table) {
  for (auto &order : table.orders)
    for (auto &[words, entry] : order) entry.log10_backoff.reset();
  return table;
}

uint64_t AboveUnigrams(const estimate::ArpaTable &table) {
  return std::accumulate(table.counts.begin() + 1, table.counts.end(), uint64_t{0});
}

// Models of orders 2 to 4: hand-written ones that do not sum to one and
// lack contexts or suffixes, and quarn's estimates, some count-pruned.
class PruneModels : public ::testing::Test {
 protected:
  void SetUp() override {
    Add("trigrams", kTrigrams);
    Add("pruned", kPrunedModel);
    const std::vector<estimate::SampleText> texts = estimate::SampleTexts();
    const struct {
      unsigned text, order;
      std::vector<uint64_t> prune;
    } estimates[] = {{0, 2, {}}, {0, 3, {}}, {5, 3, {0, 1}}, {6, 4, {}}, {5, 4, {0, 0, 1}}, {4, 3, {}}};
    for (const auto &e : estimates) {
      files_.push_back(std::make_unique<util::TempFileForTest>());
      ngram::EstimateForTest(e.order, texts[e.text].lines, files_.back()->Name(), e.prune);
      names_.push_back(texts[e.text].name + ", order " + std::to_string(e.order) +
                       (e.prune.empty() ? "" : ", count-pruned"));
      estimated_.push_back(files_.size() - 1);
    }
  }

  void Add(const std::string &name, const char *text) {
    files_.push_back(std::make_unique<util::TempFileForTest>(text));
    names_.push_back(name);
  }

  std::vector<std::unique_ptr<util::TempFileForTest>> files_;
  std::vector<std::string> names_;
  std::vector<std::size_t> estimated_;
};

TEST_F(PruneModels, AgreesWithTheDefinition) {
  const double thresholds[] = {0, 1e-7, 1e-5, 1e-4, 1e-3, 1e-2, 0.1, 1, std::numeric_limits<double>::infinity()};
  for (std::size_t i = 0; i < files_.size(); ++i) {
    const std::string path = files_[i]->Name();
    const estimate::ArpaTable input = AsRead(estimate::ReadArpaTableForTest(path));
    for (double threshold : thresholds) {
      SCOPED_TRACE(names_[i] + ", threshold " + std::to_string(threshold));
      EXPECT_TRUE(estimate::ArpaTablesMatch(NaivePrune(input, threshold),
                                            PruneToTable([&](int fd) { return Prune(path, threshold, nullptr, fd); })));
    }
  }
}

TEST_F(PruneModels, PrunedEstimatesSumToOne) {
  for (std::size_t i : estimated_) {
    for (double threshold : {1e-4, 1e-2, 1.0}) {
      SCOPED_TRACE(names_[i] + ", threshold " + std::to_string(threshold));
      util::TempFileForTest output;
      PruneSummary summary;
      {
        util::scoped_fd fd(util::CreateOrThrow(output.Name()));
        summary = Prune(files_[i]->Name(), threshold, nullptr, fd.get());
      }
      EXPECT_EQ(0u, summary.zero_backoffs);
      if (summary.counts.size() > 1) {
        EXPECT_TRUE(estimate::DistributionsSumToOne(output.Name(), 1e-6));
      }
    }
  }
}

// The same n-grams with the same probabilities (the backoffs, recomputed,
// sum to one as the test above checks).
TEST_F(PruneModels, ZeroPrunesNothing) {
  for (std::size_t i : estimated_) {
    SCOPED_TRACE(names_[i]);
    const estimate::ArpaTable input = estimate::ReadArpaTableForTest(files_[i]->Name());
    EXPECT_TRUE(estimate::ArpaTablesMatch(
        Probabilities(input), Probabilities(PruneToTable([&](int fd) { return Prune(files_[i]->Name(), 0, nullptr, fd); }))));
  }
}

TEST_F(PruneModels, TargetFindsTheSmallestThresholdWithinOnePercent) {
  for (std::size_t i : estimated_) {
    const std::string path = files_[i]->Name();
    const uint64_t all = AboveUnigrams(estimate::ReadArpaTableForTest(path));
    for (uint64_t target : {all, all * 2 / 3, all / 3, uint64_t{0}}) {
      SCOPED_TRACE(names_[i] + ", target " + std::to_string(target));
      PruneSummary summary;
      const estimate::ArpaTable pruned = PruneToTable([&](int fd) { return PruneToTarget(path, target, nullptr, fd); }, &summary);
      EXPECT_LE(AboveUnigrams(pruned), target);
      if (target == all) {
        EXPECT_EQ(0, summary.threshold);
        continue;
      }
      EXPECT_TRUE(estimate::ArpaTablesMatch(pruned, PruneToTable([&](int fd) { return Prune(path, summary.threshold, nullptr, fd); })));
      const estimate::ArpaTable below = PruneToTable([&](int fd) { return Prune(path, summary.threshold / 1.01, nullptr, fd); });
      EXPECT_GT(AboveUnigrams(below), target);
    }
  }
}

// "a b" holds all the mass after "a": num(a) is 0, so it stays whatever the
// threshold, and a target below one n-gram cannot be met.
TEST(PruneTest, RefusesATargetNoThresholdReaches) {
  util::TempFileForTest model(
      "\\data\\\nngram 1=5\nngram 2=2\n\n\\1-grams:\n-1\t<unk>\n-99\t<s>\t0\n-0.5\t</s>\n-0.6\ta\t0\n"
      "-0.7\tb\n\n\\2-grams:\n0\ta b\n-0.3\t<s> b\n\n\\end\\\n");
  const estimate::ArpaTable pruned = PruneToTable([&](int fd) { return PruneToTarget(model.Name(), 1, nullptr, fd); });
  EXPECT_EQ((std::vector<uint64_t>{5, 1}), pruned.counts);
  EXPECT_EQ(1u, pruned.orders[1].count({"a", "b"}));
  try {
    PruneToTable([&](int fd) { return PruneToTarget(model.Name(), 0, nullptr, fd); });
    ADD_FAILURE() << "reached a target of 0";
  } catch (const util::Exception &e) {
    EXPECT_NE(std::string(e.what()).find("1 stay at any threshold"), std::string::npos) << e.what();
  }
}

TEST(PruneTest, RefusesANegativeOrNanThreshold) {
  for (double threshold : {-1e-9, -1.0, std::nan("")}) {
    try {
      CheckThreshold(threshold);
      ADD_FAILURE() << "accepted " << threshold;
    } catch (const util::Exception &e) {
      EXPECT_NE(std::string(e.what()).find("negative or not a number"), std::string::npos) << e.what();
    }
  }
  EXPECT_NO_THROW(CheckThreshold(0));
}

}  // namespace
}  // namespace transform
}  // namespace lm
