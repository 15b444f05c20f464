#include "lm/transform/prune.hh"

#include "lm/transform/backoffs.hh"
#include "lm/transform/ngram_source.hh"
#include "lm/transform/ngram_table.hh"
#include "lm/transform/table_writer.hh"
#include "util/exception.hh"
#include "util/progress.hh"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <numeric>

namespace lm {
namespace transform {

void CheckThreshold(double threshold) {
  UTIL_THROW_IF(!(threshold >= 0), util::Exception,
                "The threshold " << threshold << " is negative or not a number; give one of at least 0");
}

namespace {

constexpr double kAlwaysKept = std::numeric_limits<double>::infinity();
// Thresholds found by bisection are within this factor of the smallest.
constexpr double kTargetPrecision = 1.01;

double Probability(double log10_prob) { return std::pow(10.0, log10_prob); }

// What the criterion weighs for one n-gram h w.
struct Candidate {
  double history;  // P(h)
  double prob;     // p(w | h)
  double lower;    // p(w | h')
  double num, den;
};

// exp(D) - 1, or kAlwaysKept when a quantity is not positive.
double Growth(const Candidate &c) {
  if (!(c.num > 0 && c.den > 0 && c.den + c.lower > 0 && c.prob > 0 && c.lower > 0)) return kAlwaysKept;
  const double alpha = c.num / c.den, pruned_alpha = (c.num + c.prob) / (c.den + c.lower);
  const double d = -c.history * (c.prob * (std::log(c.lower) + std::log(pruned_alpha) - std::log(c.prob)) +
                                 c.num * (std::log(pruned_alpha) - std::log(alpha)));
  return std::expm1(d);
}

// An n-gram source that moves a progress bar one step per n-gram.
class ShownSource {
 public:
  ShownSource(ArpaNgramSource &source, util::ErsatzProgress &bar) : source_(source), bar_(bar) {}

  const std::vector<uint64_t> &Counts() const { return source_.Counts(); }

  bool Next(ListedNgram &ngram) {
    ++bar_;
    return source_.Next(ngram);
  }

 private:
  ArpaNgramSource &source_;
  util::ErsatzProgress &bar_;
};

// The unpruned model and, for each n-gram of order n >= 2, the places of
// its context and suffix in order n - 1 and the growth its pruning causes.
class WeighedModel {
 public:
  WeighedModel(const std::string &model, std::ostream *progress) : table_(new NgramTable) {
    ArpaNgramSource source(model);
    const std::vector<uint64_t> &counts = source.Counts();
    util::ErsatzProgress bar(std::accumulate(counts.begin(), counts.end(), uint64_t{0}), progress,
                             "Reading " + model);
    ShownSource shown(source, bar);
    table_->Add(shown);
    bar.Finished();
    table_->Close();
    for (TableEntry &entry : table_->Entries(1))
      if (!entry.listed) entry.log10_prob = kLog10Zero;
    for (unsigned n = 2; n <= table_->Order(); ++n) Link(n);
    Weigh();
  }

  // Which entries `threshold` keeps, per order (index n - 1).
  std::vector<std::vector<bool>> Kept(double threshold) const {
    std::vector<std::vector<bool>> keep(table_->Order());
    keep[0].assign(table_->Entries(1).size(), true);
    for (unsigned n = 2; n <= table_->Order(); ++n) keep[n - 1].assign(table_->Entries(n).size(), false);
    for (unsigned n = table_->Order(); n >= 2; --n) {
      const Links &links = links_[n - 2];
      for (std::size_t i = 0; i < links.growth.size(); ++i) {
        if (!keep[n - 1][i] && threshold > 0 && links.growth[i] < threshold) continue;
        keep[n - 1][i] = keep[n - 2][links.context[i]] = keep[n - 2][links.suffix[i]] = true;
      }
    }
    return keep;
  }

  // The growths that are finite and positive.
  std::vector<double> PositiveGrowths() const {
    std::vector<double> growths;
    for (const Links &links : links_)
      for (double growth : links.growth)
        if (growth > 0 && growth != kAlwaysKept) growths.push_back(growth);
    return growths;
  }

  NgramTable &Table() { return *table_; }

 private:
  struct Links {
    std::vector<std::size_t> context, suffix;
    std::vector<double> growth;
  };

  // Links the entries of order n and gives the added ones the probability
  // the model gives them by backoff (the lower orders have theirs).
  void Link(unsigned n) {
    Links &links = links_.emplace_back();
    const TableEntry *lower = table_->Entries(n - 1).data();
    for (TableEntry &entry : table_->Entries(n)) {
      const TableEntry *context = table_->Find(entry.words.data(), n - 1);
      const TableEntry *suffix = table_->Find(entry.words.data() + 1, n - 1);
      links.context.push_back(context - lower);
      links.suffix.push_back(suffix - lower);
      if (!entry.listed) entry.log10_prob = (context->listed ? context->log10_backoff : 0.0) + suffix->log10_prob;
    }
  }

  void Weigh() {
    // log10 P(h) for each entry of the order below.
    std::vector<double> history;
    for (const TableEntry &entry : table_->Entries(1))
      history.push_back(entry.words[0] == estimate::kBeginSentence ? 0.0 : entry.log10_prob);
    std::vector<double> listed, lower;
    for (unsigned n = 2; n <= table_->Order(); ++n) {
      SumExtensions(*table_, n - 1, listed, lower);
      Links &links = links_[n - 2];
      const std::vector<TableEntry> &entries = table_->Entries(n), &below = table_->Entries(n - 1);
      std::vector<double> next(entries.size());
      for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::size_t context = links.context[i];
        const Candidate candidate{Probability(history[context]), Probability(entries[i].log10_prob),
                                  Probability(below[links.suffix[i]].log10_prob), 1.0 - listed[context],
                                  1.0 - lower[context]};
        links.growth.push_back(Growth(candidate));
        next[i] = history[context] + entries[i].log10_prob;
      }
      history.swap(next);
    }
  }

  std::unique_ptr<NgramTable> table_;
  std::vector<Links> links_;  // links_[n - 2] for order n
};

uint64_t CountAboveUnigrams(const std::vector<std::vector<bool>> &keep) {
  uint64_t count = 0;
  for (std::size_t n = 1; n < keep.size(); ++n) count += std::count(keep[n].begin(), keep[n].end(), true);
  return count;
}

// The smallest threshold, within kTargetPrecision, that keeps at most
// `target` n-grams of orders 2 and more.
double ThresholdFor(const WeighedModel &model, uint64_t target) {
  const auto count = [&model](double threshold) { return CountAboveUnigrams(model.Kept(threshold)); };
  if (count(0) <= target) return 0;
  const uint64_t fewest = count(kAlwaysKept);
  UTIL_THROW_IF(fewest > target, util::Exception,
                "No threshold prunes the model to " << target << " n-grams of orders 2 and more: " << fewest
                                                    << " stay at any threshold");
  const std::vector<double> growths = model.PositiveGrowths();
  if (growths.empty()) return std::numeric_limits<double>::min();
  const auto [smallest, largest] = std::minmax_element(growths.begin(), growths.end());
  double low = *smallest, high = std::nextafter(*largest, kAlwaysKept);
  if (count(low) <= target) return low;
  while (high > low * kTargetPrecision) {
    const double middle = std::sqrt(low * high);
    (count(middle) <= target ? high : low) = middle;
  }
  return high;
}

PruneSummary Write(WeighedModel &model, double threshold, int fd) {
  NgramTable &table = model.Table();
  table.Retain(model.Kept(threshold));
  PruneSummary summary;
  summary.threshold = threshold;
  summary.zero_backoffs = RecomputeBackoffs(table);
  WriteTableArpa(table, fd);
  for (unsigned n = 1; n <= table.Order(); ++n) summary.counts.push_back(table.Entries(n).size());
  return summary;
}

}  // namespace

PruneSummary Prune(const std::string &model, double threshold, std::ostream *progress, int fd) {
  CheckThreshold(threshold);
  WeighedModel weighed(model, progress);
  return Write(weighed, threshold, fd);
}

PruneSummary PruneToTarget(const std::string &model, uint64_t target, std::ostream *progress, int fd) {
  WeighedModel weighed(model, progress);
  return Write(weighed, ThresholdFor(weighed, target), fd);
}

}  // namespace transform
}  // namespace lm
