// prunemodel: shrinks a model by relative entropy, to a threshold or to a
// number of n-grams, and writes it as an ARPA file or a binary model file.
#include "lm/transform/backoffs.hh"
#include "lm/transform/prune.hh"
#include "tools/command_line.hh"
#include "tools/long_options.hh"
#include "tools/model_output.hh"
#include "util/file.hh"

#include <charconv>
#include <cmath>
#include <cstring>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>

namespace {

constexpr char kProgram[] = "prunemodel";

const std::string kUsage = std::string(
    "Usage: prunemodel [options] --threshold T MODEL OUTPUT\n"
    "       prunemodel [options] --target N MODEL OUTPUT\n"
    "Prunes the ARPA model by relative entropy: an n-gram of order 2 or more\n"
    "goes when backing off instead raises the model's perplexity by a relative\n"
    "amount below the threshold, unless a kept longer n-gram needs it as its\n"
    "context or suffix.  Kept n-grams keep their probabilities; the backoffs\n"
    "are recomputed so that each context's distribution sums to one.  OUTPUT is\n"
    "an ARPA file, or with --binary a binary model file; it appears only once\n"
    "complete and, interrupted (SIGINT, SIGTERM, SIGHUP), leaves no file.\n"
    "Prints the n-grams kept per order and the threshold used.\n"
    "\n"
    "Pruning:\n"
    "  --threshold T the relative growth of perplexity below which an n-gram\n"
    "                goes, such as 1e-8 (0 prunes nothing)\n"
    "  --target N    the smallest threshold (within 1 %) that keeps at most N\n"
    "                n-grams of orders 2 and more\n") +
    tools::kModelOutputUsage + tools::kStructureUsage +
    "Other:\n"
    "  -v            on failure, print the library's whole message (where it was\n"
    "                raised)\n"
    "  -h, --help    print this help\n"
    "  --version     print the version\n";

// threshold and target hold the option text as given; Run converts and checks them only after the
// operands and output options have been checked.
struct Options {
  std::string model, output;
  std::optional<std::string> threshold, target;  // as given
  tools::ModelOutput written;
};

// Takes argv[i] when it is one of the tool's long options, leaving i at its
// value.
bool TakeLongOption(Options &options, int argc, char *argv[], int &i) {
  // Fetches the option's value and moves i onto it, so parsing resumes after it; an option given
  // last has no value and is refused.
  const auto value = [&](const char *what) {
    if (i + 1 == argc) throw tools::UsageError(std::string(argv[i]) + " needs " + what);
    return std::string(argv[++i]);
  };
  if (!std::strcmp(argv[i], "--threshold")) {
    options.threshold = value("a threshold T");
  } else if (!std::strcmp(argv[i], "--target")) {
    options.target = value("a number of n-grams N");
  } else {
    return false;
  }
  return true;
}

Options ParseCommandLine(int argc, char *argv[]) {
  Options options;
  // Parse also shrinks argc to the arguments left once the long options are taken, so the operand
  // count below is argc - first.
  const int first = options.written.Parse(argc, argv, kUsage.c_str(), [&options](int argc, char *argv[], int &i) {
    return TakeLongOption(options, argc, argv, i);
  });
  if (argc - first != 2) throw tools::UsageError("expected MODEL OUTPUT");
  options.model = argv[first];
  options.output = argv[first + 1];
  // Exactly one of the two is required: giving both or neither makes the has_value results equal.
  if (options.threshold.has_value() == options.target.has_value()) {
    throw tools::UsageError("give a threshold with --threshold T or a size with --target N");
  }
  // Check runs before any file is opened, so structure options without --binary fail at once.
  options.written.Check();
  return options;
}

// The value of --threshold or --target, checked.
double Number(const std::string &text, const char *what) {
  double value;
  if (!tools::IsNumber(text.c_str(), value)) throw std::runtime_error("the " + std::string(what) + " '" + text + "' is not a number");
  return value;
}

uint64_t Target(const std::string &text) {
  const double target = Number(text, "target");
  // !(target >= 0) also rejects NaN, and the floor test rejects fractions such as 2.5. The 1e18
  // bound keeps the cast below within uint64_t, whose range ends near 1.8e19.
  if (!(target >= 0) || target != std::floor(target) || target > 1e18) {
    throw std::runtime_error("the target '" + text + "' is not a whole number of n-grams");
  }
  return static_cast<uint64_t>(target);
}

void CheckOutputIsNotModel(const Options &options) {
  // Refused because writing OUTPUT would replace the model that pruning reads.
  if (util::IsSameFile(options.model.c_str(), options.output.c_str())) {
    throw std::runtime_error("OUTPUT " + options.output + " is the model; name another file for the pruned model");
  }
}

void Report(const lm::transform::PruneSummary &summary) {
  for (std::size_t n = 0; n < summary.counts.size(); ++n) {
    // counts[n] holds the number of n-grams kept of order n + 1.
    std::cerr << kProgram << ": " << n + 1 << "-grams: " << summary.counts[n] << '\n';
  }
  // The shortest text that reads back as the threshold, to be given again.
  char threshold[32];
  *std::to_chars(threshold, threshold + sizeof(threshold) - 1, summary.threshold).ptr = '\0';
  std::cerr << kProgram << ": threshold: " << threshold << '\n';
  const std::string warning = lm::transform::ZeroBackoffWarning(summary.zero_backoffs);
  // ZeroBackoffWarning gives an empty string when there is nothing to warn about.
  if (!warning.empty()) std::cerr << kProgram << ": warning: " << warning << '\n';
}

void Run(const Options &options) {
  CheckOutputIsNotModel(options);
  // Both checked before anything is read or written.
  const double threshold = options.threshold ? Number(*options.threshold, "threshold") : 0;
  if (options.threshold) lm::transform::CheckThreshold(threshold);
  const uint64_t target = options.target ? Target(*options.target) : 0;
  // With -n the progress stream is null, and the prune calls get it in place of standard error.
  std::ostream *progress = options.written.Config().show_progress ? &std::cerr : nullptr;
  // The lambda picks the mode once: --target searches for a threshold, and otherwise the given
  // threshold is applied. Both write ARPA text to fd.
  const auto prune = [&](int fd) {
    return options.target ? lm::transform::PruneToTarget(options.model, target, progress, fd)
                          : lm::transform::Prune(options.model, threshold, progress, fd);
  };
  lm::transform::PruneSummary summary;
  // summary is filled inside the writer, and Report runs only after Write has returned, so nothing
  // is reported for an output that failed.
  options.written.Write(options.output, [&](int fd) { summary = prune(fd); });
  Report(summary);
}

}  // namespace

int main(int argc, char *argv[]) {
  // Parsing and pruning both run inside tools::Main, so usage errors and runtime errors alike end
  // there.
  return tools::Main(kProgram, [&] { Run(ParseCommandLine(argc, argv)); });
}
