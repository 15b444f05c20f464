// mixmodel: interpolates several models linearly into one, with given
// weights or weights tuned on held-out text, and writes it as an ARPA file
// or a binary model file.
#include "lm/config.hh"
#include "lm/model.hh"
#include "lm/transform/component.hh"
#include "lm/transform/mix.hh"
#include "lm/transform/tune.hh"
#include "tools/command_line.hh"
#include "tools/long_options.hh"
#include "tools/model_output.hh"
#include "util/file.hh"
#include "util/scoped.hh"

#include <cstring>
#include <iomanip>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Parses the command line through ModelOutput, passing it TakeLongOption for -w, --tune and
// --just-tune, and decides between fixed weights, tuning with output, and tuning alone. Run
// refuses an OUTPUT that is one of the models, turns given weights into numbers, and loads the
// models as components once, using them both for tuning on DEV and for the mix. The tuning report
// goes to standard output; after the mix is written, the n-gram counts and any zero-backoff
// warning go to standard error.
constexpr char kProgram[] = "mixmodel";

const std::string kUsage = std::string(
    "Usage: mixmodel [options] MODEL1 MODEL2 [MODEL...] OUTPUT -w W1 W2 ...\n"
    "       mixmodel [options] --tune DEV MODEL1 MODEL2 [MODEL...] OUTPUT\n"
    "       mixmodel [options] --tune DEV --just-tune MODEL1 MODEL2 [MODEL...]\n"
    "Interpolates the ARPA models linearly: every word's probability after a\n"
    "context is the weighted sum of the models' probabilities (0 from a model\n"
    "whose vocabulary lacks the word).  OUTPUT lists every n-gram that a model\n"
    "lists, with the mixture's exact probability, and backoffs that make each\n"
    "context's distribution sum to one; it is an ARPA file, or with --binary a\n"
    "binary model file.  OUTPUT appears only once complete; interrupted (SIGINT,\n"
    "SIGTERM, SIGHUP), it leaves no file.\n"
    "\n"
    "Mixing:\n"
    "  -w W1 W2 ...  the weights, one per model, positive and summing to one;\n"
    "                -w takes the arguments after it up to the next option\n"
    "  --tune DEV    choose the weights that minimize the mixture's perplexity on\n"
    "                the text DEV (a sentence per line), by expectation-\n"
    "                maximization; print each model's perplexity on DEV, the\n"
    "                weights, the mixture's perplexity and the rounds taken\n"
    "  --just-tune   with --tune: print them and write nothing (no OUTPUT)\n") +
    tools::kModelOutputUsage + tools::kStructureUsage +
    "Other:\n"
    "  -v            on failure, print the library's whole message (where it was\n"
    "                raised)\n"
    "  -h, --help    print this help\n"
    "  --version     print the version\n";

// weights keeps the texts as given; they become numbers in Weights, and only when --tune is
// absent.
struct Options {
  std::vector<std::string> models;
  std::string output;
  std::vector<std::string> weights;  // as given
  std::string dev;                   // --tune
  bool just_tune = false;
  tools::ModelOutput written;
};

// Whether `text` starts an option (a negative number does not: it is a
// weight, refused later).
bool IsOption(const char *text) {
  // Example: '-0.2' parses as a number and stays a weight, '-' alone is an operand, and '-n' or
  // '--binary' ends the weight list.
  double ignored;
  return text[0] == '-' && text[1] && !tools::IsNumber(text, ignored);
}

// Takes argv[i] when it is -w (with its values) or a long option, leaving i
// at its last value.
bool TakeLongOption(Options &options, int argc, char *argv[], int &i) {
  // -w takes everything up to the next option, so in '-w 0.6 0.4 a.arpa b.arpa out' the models
  // would be taken as weights; the usage puts -w last. Repeating -w adds to the same list.
  if (!std::strcmp(argv[i], "-w")) {
    while (i + 1 < argc && !IsOption(argv[i + 1])) options.weights.push_back(argv[++i]);
    if (options.weights.empty()) throw tools::UsageError("-w takes one weight per model");
  } else if (!std::strcmp(argv[i], "--tune")) {
    if (i + 1 == argc) throw tools::UsageError("--tune needs a DEV text");
    options.dev = argv[++i];
  } else if (!std::strcmp(argv[i], "--just-tune")) {
    options.just_tune = true;
  } else {
    return false;
  }
  return true;
}

Options ParseCommandLine(int argc, char *argv[]) {
  Options options;
  const int first = options.written.Parse(argc, argv, kUsage.c_str(), [&options](int argc, char *argv[], int &i) {
    return TakeLongOption(options, argc, argv, i);
  });
  // With --just-tune every operand is a model and there is no OUTPUT, so two operands suffice.
  if (options.just_tune) {
    if (options.dev.empty()) throw tools::UsageError("--just-tune needs --tune DEV");
    if (options.written.Binary()) throw tools::UsageError("--just-tune writes nothing: it takes no --binary");
    if (argc - first < 2) throw tools::UsageError("expected MODEL1 MODEL2 [MODEL...]");
    options.models.assign(argv + first, argv + argc);
    return options;
  }
  // Otherwise the last operand is OUTPUT, and at least two models come before it.
  if (argc - first < 3) throw tools::UsageError("expected MODEL1 MODEL2 [MODEL...] OUTPUT");
  options.models.assign(argv + first, argv + argc - 1);
  options.output = argv[argc - 1];
  // Equal emptiness means neither or both were given; exactly one source of weights is allowed.
  if (options.weights.empty() == options.dev.empty()) {
    throw tools::UsageError("give the weights with -w W1 W2 ... or tune them with --tune DEV");
  }
  options.written.Check();
  return options;
}

// The weights as numbers, checked and scaled to sum to one.
std::vector<double> Weights(const Options &options) {
  std::vector<double> weights;
  for (const std::string &text : options.weights) {
    // The number is parsed straight into the new element; a non-number is a runtime_error, so it
    // exits with kFailureStatus, not kUsageStatus.
    if (!tools::IsNumber(text.c_str(), weights.emplace_back())) {
      throw std::runtime_error("the weight '" + text + "' is not a number");
    }
  }
  return lm::transform::CheckWeights(weights, options.models.size());
}

// Refuses an OUTPUT that is one of the models under any name.
void CheckOutputIsNotModel(const Options &options) {
  for (const std::string &model : options.models) {
    // Opening each model also makes a missing model fail here, before any model is loaded.
    const util::scoped_fd input(util::OpenReadOrThrow(model.c_str()));
    if (util::IsSameFile(input.get(), options.output.c_str())) {
      throw std::runtime_error("OUTPUT " + options.output + " is the model " + model +
                               "; name another file for the mixture");
    }
  }
}

void Report(const lm::transform::MixSummary &summary) {
  for (std::size_t n = 0; n < summary.counts.size(); ++n) {
    std::cerr << kProgram << ": " << n + 1 << "-grams: " << summary.counts[n] << '\n';
  }
  // An empty text means there is no warning, and nothing is printed.
  const std::string warning = lm::transform::ZeroBackoffWarning(summary);
  if (!warning.empty()) std::cerr << kProgram << ": warning: " << warning << '\n';
}

// Tunes the weights on DEV and prints what tuning found.
std::vector<double> Tune(const Options &options, const std::vector<std::unique_ptr<lm::transform::Component>> &components) {
  const lm::transform::TuneResult tuned = lm::transform::EstimateWeights(lm::transform::ScoreDev(components, options.dev));
  // Ten significant digits for the report on standard output, apart from the messages on standard
  // error; endl flushes it before mixing begins.
  std::cout << std::setprecision(10);
  for (std::size_t i = 0; i < options.models.size(); ++i) {
    std::cout << "model " << i + 1 << " " << options.models[i] << ": perplexity " << tuned.component_perplexity[i]
              << '\n';
  }
  std::cout << "weights:";
  for (double weight : tuned.weights) std::cout << ' ' << weight;
  std::cout << "\nmixture perplexity: " << tuned.perplexity << "\nrounds: " << tuned.rounds << std::endl;
  return tuned.weights;
}

void Run(const Options &options) {
  if (!options.just_tune) CheckOutputIsNotModel(options);
  std::vector<double> weights;
  // Given weights are checked before the models load, so a bad weight fails early; tuned weights
  // need the loaded components.
  if (options.dev.empty()) weights = Weights(options);
  const auto components = lm::transform::LoadComponents(options.models, options.written.Config());
  if (!options.dev.empty()) weights = Tune(options, components);
  // --just-tune stops after the report, with no output file.
  if (options.just_tune) return;
  lm::transform::MixSummary summary;
  // summary is filled inside the writer and reported only after Write returns.
  options.written.Write(options.output,
                        [&](int fd) { summary = lm::transform::Mix(options.models, components, weights, fd); });
  Report(summary);
}

}  // namespace

int main(int argc, char *argv[]) {
  // The default compressed_hint applies here, so a compressed model gets the second line advising
  // to decompress it first.
  return tools::Main(kProgram, [&] { Run(ParseCommandLine(argc, argv)); });
}
