/*
 * Scores a development text with every mixture component, each on its own thread, into one flat
 * per-token table, then fits mixture weights by expectation-maximization on that table alone, so
 * EstimateWeights needs no model. TuneWeights chains loading, scoring and estimating.
 */
#include "lm/transform/tune.hh"

#include "lm/state.hh"
#include "util/exception.hh"
#include "util/file_piece.hh"
#include "util/split_words.hh"

#include <cmath>
#include <exception>
#include <thread>

namespace lm {
namespace transform {
namespace {

constexpr double kStop = 1e-10;

std::vector<std::string> ReadLines(const std::string &path) {
  std::vector<std::string> lines;
  util::FilePiece in(path.c_str());
  for (StringPiece line; in.ReadLineOrEOF(line);) lines.emplace_back(line.data(), line.size());
  return lines;
}

// One component's pass over the text: its probability of every token,
// whether it knows the token, and its own log10 total.
struct Pass {
  std::vector<double> probability;
  std::vector<char> known;
  double log10_total = 0;
};

// Adds one token per word plus the closing </s> of each line, so an empty line still yields one;
// the two states alternate so each output state becomes the next word's context.
void Score(const base::Model &model, const std::vector<std::string> &lines, Pass &pass) {
  const base::Vocabulary &vocabulary = model.VocabularyView();
  ngram::State states[2];
  for (const std::string &line : lines) {
    ngram::State *current = &states[0], *next = &states[1];
    model.BeginSentenceWrite(current);
    util::SentenceWords words(StringPiece(line), util::NulByte::kEndsWord);
    StringPiece word;
    bool more;
    do {
      more = words.Next(word);
      const WordIndex index = more ? vocabulary.Index(word) : vocabulary.EndSentenceIndex();
      const float log10_prob = model.BaseScore(current, index, next);
      pass.log10_total += log10_prob;
      pass.probability.push_back(std::pow(10.0, static_cast<double>(log10_prob)));
      // Index 0 counts as unknown unless the text spelled <unk> itself; the closing </s> is always
      // known.
      pass.known.push_back(!more || index != 0 || word == StringPiece("<unk>"));
      std::swap(current, next);
    } while (more);
  }
}

// log(sum over j of lambda_j q_jt) summed over t, and the next weights.
double Round(const DevScores &scores, const std::vector<double> &weights, std::vector<double> &next) {
  // Example: weights 0.5, 0.5 and q 0.2, 0.6 give mixed 0.4, and the token adds 0.25 and 0.75 to
  // next before the division by tokens.
  const std::size_t models = weights.size();
  next.assign(models, 0.0);
  double log_likelihood = 0;
  for (uint64_t t = 0; t < scores.tokens; ++t) {
    const double *q = &scores.probabilities[t * models];
    double mixed = 0;
    for (std::size_t i = 0; i < models; ++i) mixed += weights[i] * q[i];
    log_likelihood += std::log(mixed);
    // A token with zero mixture adds nothing to next, so next sums to one only when every token's
    // mixture is positive.
    if (mixed > 0)
      for (std::size_t i = 0; i < models; ++i) next[i] += weights[i] * q[i] / mixed;
  }
  for (double &weight : next) weight /= static_cast<double>(scores.tokens);
  return log_likelihood;
}

}  // namespace

DevScores ScoreDev(const std::vector<std::unique_ptr<Component>> &components, const std::string &dev_path) {
  const std::vector<std::string> lines = ReadLines(dev_path);
  UTIL_THROW_IF(lines.empty(), util::Exception, "The development text " << dev_path << " is empty");
  std::vector<Pass> passes(components.size());
  std::vector<std::exception_ptr> faults(components.size());
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < components.size(); ++i) {
    // Each thread writes only its own presized slots; exceptions are caught because one escaping a
    // thread would terminate the process.
    threads.emplace_back([&, i] {
      try {
        Score(components[i]->Model(), lines, passes[i]);
      } catch (...) {
        faults[i] = std::current_exception();
      }
    });
  }
  // Faults are rethrown only after every join, since destroying a joinable thread terminates; the
  // lowest-numbered failing component wins.
  for (std::thread &thread : threads) thread.join();
  for (const std::exception_ptr &fault : faults)
    if (fault) std::rethrow_exception(fault);

  DevScores scores;
  const std::size_t models = components.size();
  scores.tokens = passes[0].probability.size();
  scores.probabilities.resize(scores.tokens * models);
  for (uint64_t t = 0; t < scores.tokens; ++t) {
    bool anyone = false;
    // Known to some component: the others get 0. Known to none: each component keeps its own <unk>
    // probability.
    for (const Pass &pass : passes) anyone |= static_cast<bool>(pass.known[t]);
    for (std::size_t i = 0; i < models; ++i)
      scores.probabilities[t * models + i] = !anyone || passes[i].known[t] ? passes[i].probability[t] : 0.0;
  }
  for (const Pass &pass : passes) scores.own_log10.push_back(pass.log10_total);
  return scores;
}

TuneResult EstimateWeights(const DevScores &scores) {
  const std::size_t models = scores.own_log10.size();
  const double tokens = static_cast<double>(scores.tokens);
  TuneResult result;
  // A log10 total of -200 over 100 tokens gives perplexity 10^2 = 100.
  for (double total : scores.own_log10) result.component_perplexity.push_back(std::pow(10.0, -total / tokens));
  result.weights.assign(models, 1.0 / static_cast<double>(models));
  std::vector<double> next;
  double previous = 0;
  for (;; ++result.rounds) {
    const double log_likelihood = Round(scores, result.weights, next);
    result.perplexity = std::exp(-log_likelihood / tokens);
    result.perplexity_by_round.push_back(result.perplexity);
    // Round 0 only sets the baseline; the reported perplexity always belongs to the weights just
    // scored, because the swap to the newly computed weights happens after the break test.
    const bool settled = result.rounds && std::fabs(log_likelihood - previous) < kStop * std::fabs(previous);
    if (settled || result.rounds == kMaxRounds) break;
    previous = log_likelihood;
    result.weights.swap(next);
  }
  return result;
}

TuneResult TuneWeights(const std::vector<std::string> &models, const std::string &dev_path,
                       const ngram::Config &config) {
  return EstimateWeights(ScoreDev(LoadComponents(models, config), dev_path));
}

}  // namespace transform
}  // namespace lm
