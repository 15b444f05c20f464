/*
 * Builds the static mixture in a fixed order. It reads the union of the models' n-grams into one
 * table, lets each component map the table's words, and replaces each entry's probability with the
 * weighted sum of the components'. It then recomputes backoffs from those probabilities and writes
 * ARPA text. MapWords must precede the Probability calls, and RecomputeBackoffs must follow the
 * mixing because it reads the mixed probabilities.
 */
#include "lm/transform/mix.hh"

#include "lm/transform/backoffs.hh"
#include "lm/transform/component.hh"
#include "lm/transform/ngram_source.hh"
#include "lm/transform/ngram_table.hh"
#include "lm/transform/table_writer.hh"
#include "util/exception.hh"

#include <cmath>
#include <memory>

namespace lm {
namespace transform {

constexpr double kWeightTolerance = 1e-6;

std::vector<double> CheckWeights(const std::vector<double> &weights, std::size_t models) {
  UTIL_THROW_IF(weights.size() != models, util::Exception,
                weights.size() << " weights for " << models << " models; give one weight per model");
  double sum = 0;
  for (double weight : weights) {
    // A NaN fails weight > 0, because every comparison with NaN is false. isfinite rejects
    // infinity.
    UTIL_THROW_IF(!(weight > 0) || !std::isfinite(weight), util::Exception,
                  "The weight " << weight << " is not positive; every weight must be");
    sum += weight;
  }
  // For example, {0.5, 0.6} sums to 1.1, which is 0.1 off and well beyond 1e-6, so it throws.
  // {0.2500001, 0.75} is 1e-7 off and passes.
  UTIL_THROW_IF(!(std::fabs(sum - 1.0) <= kWeightTolerance), util::Exception,
                "The weights sum to " << sum << ", not to one (within " << kWeightTolerance << ")");
  std::vector<double> scaled(weights);
  // Dividing by the sum removes the small drift that the tolerance allows, so the weights passed
  // to Mix sum to one.
  for (double &weight : scaled) weight /= sum;
  return scaled;
}

std::string ZeroBackoffWarning(const MixSummary &summary) { return ZeroBackoffWarning(summary.zero_backoffs); }

namespace {

// The union of the models' n-grams.
std::unique_ptr<NgramTable> ReadUnion(const std::vector<std::string> &models) {
  auto table = std::make_unique<NgramTable>();
  for (const std::string &model : models) {
    ArpaNgramSource source(model);
    // Every model is added before the single Close below.
    table->Add(source);
  }
  table->Close();
  return table;
}

void MixProbabilities(NgramTable &table, const std::vector<std::unique_ptr<Component>> &components,
                      const std::vector<double> &weights) {
  for (unsigned n = 1; n <= table.Order(); ++n) {
    for (TableEntry &entry : table.Entries(n)) {
      double p = 0;
      // Mixes in linear probability and takes log10 once at the end. For example, weights 0.3 and
      // 0.7 with probabilities 0.1 and 0.01 give p = 0.037 and log10 ≈ -1.432.
      for (std::size_t i = 0; i < components.size(); ++i)
        p += weights[i] * components[i]->Probability(entry.words.data(), n);
      entry.log10_prob = std::log10(p);
    }
  }
}

}  // namespace

MixSummary Mix(const std::vector<std::string> &models, const std::vector<double> &weights,
               const ngram::Config &config, int fd) {
  // Loads one component per path with `config`, then continues in the overload below.
  return Mix(models, LoadComponents(models, config), weights, fd);
}

MixSummary Mix(const std::vector<std::string> &models, const std::vector<std::unique_ptr<Component>> &components,
               const std::vector<double> &weights, int fd) {
  std::unique_ptr<NgramTable> table = ReadUnion(models);
  // Components learn the table's word list before any Probability call uses entry.words.
  for (const auto &component : components) component->MapWords(table->Words());
  MixProbabilities(*table, components, weights);
  MixSummary summary;
  // Must follow MixProbabilities, since the backoffs are derived from the mixed probabilities.
  summary.zero_backoffs = RecomputeBackoffs(*table);
  WriteTableArpa(*table, fd);
  for (unsigned n = 1; n <= table->Order(); ++n) summary.counts.push_back(table->Entries(n).size());
  return summary;
}

}  // namespace transform
}  // namespace lm
