// estimatemodel: estimates an interpolated modified Kneser-Ney model from
// text and writes it as an ARPA file or a binary model file.
#include "lm/config.hh"
#include "lm/estimate/count_file.hh"
#include "lm/estimate/estimate.hh"
#include "lm/estimate/text_source.hh"
#include "lm/max_order.hh"
#include "lm/model.hh"
#include "tools/binary_output.hh"
#include "tools/command_line.hh"
#include "tools/long_options.hh"
#include "tools/structure_options.hh"
#include "util/file.hh"
#include "util/scoped.hh"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

// Reads the command line in two passes, TakeOptions for the long options and then ParseOptions for
// the letters. With --from-counts it then takes the order from the first count file, and
// CheckSettings refuses bad settings before any input is opened. Run sends one PendingOutput one
// of three things: a count file from CountOnly, an ARPA file written straight to its descriptor,
// or a binary model built from intermediate ARPA text at its path. Temporary files share one
// prefix, and OUTPUT is committed only after the writer returns.
constexpr char kProgram[] = "estimatemodel";

const std::string kUsage = std::string(
    "Usage: estimatemodel [options] -o ORDER [TEXT...] OUTPUT\n"
    "       estimatemodel --counts-only [options] -o ORDER [TEXT...] COUNTS\n"
    "       estimatemodel --from-counts [options] COUNTS... OUTPUT\n"
    "Estimates an interpolated modified Kneser-Ney model of ORDER (1 to 12) from\n"
    "the lines of the TEXT files (none or -: standard input; gzip, bzip2 and xz\n"
    "text is decompressed) and writes it to OUTPUT as an ARPA file, or with\n"
    "--binary as a binary model file.  OUTPUT appears only once complete;\n"
    "ended by a signal (SIGINT, SIGTERM, SIGPIPE, ...), it leaves no file.  A\n"
    "summary (counts and discounts per order, time and memory per stage) goes to\n"
    "standard error.\n"
    "\n"
    "A text cut at line ends into pieces can be counted piece by piece with\n"
    "--counts-only, which writes the counts of the TEXT files as a count file\n"
    "COUNTS, and the count files merged with --from-counts, which makes the model\n"
    "of their order from them; given the files in the text's order, the model is\n"
    "byte for byte the one made from the whole text.\n"
    "\n"
    "Estimation:\n"
    "  -o ORDER      the model's order (required)\n"
    "  -S SIZE       memory for counting and sorting, such as 512M, 4G or 50%\n"
    "                (default 1G; the vocabulary comes on top)\n"
    "  -T PREFIX     prefix of the temporary files (default: beside OUTPUT)\n"
    "  -t N          threads: 1, or 2 (the default) for a second thread that\n"
    "                counts, sorts and computes beside the first (0: one per\n"
    "                processor; more than 2 are not used)\n"
    "  --discount-fallback [D1 D2 D3]\n"
    "                an order whose discounts cannot be estimated uses D1 D2 D3\n"
    "                (default 0.5 1 1.5) instead of failing, with a warning\n"
    "  --limit-vocab FILE\n"
    "                read the words that FILE lacks (words separated by blanks\n"
    "                or lines) as <unk>\n"
    "  --prune T2 [T3...]\n"
    "                drop the n-grams of order n >= 2 whose adjusted count is at\n"
    "                most Tn (0: keep all; the orders beyond the last take the\n"
    "                last; none below the one before), keeping those that a kept\n"
    "                longer n-gram needs as context or suffix\n"
    "  -n            no progress bars\n"
    "Binary output:\n"
    "  --binary TYPE write a binary model file of TYPE, probing or trie (ORDER 2\n"
    "                to " QUARN_MAX_ORDER_TEXT ")\n") +
    tools::kStructureUsage +
    "Other:\n"
    "  -v            on failure, print the library's whole message (where it was\n"
    "                raised)\n"
    "  -h, --help    print this help\n"
    "  --version     print the version\n";

// Filled by HandleOption and TakeLongOption; -S, -T and -n set both estimate and config, because
// the estimate reads estimate while the binary build reads config.
struct Options {
  lm::estimate::EstimateOptions estimate;
  // Set by -o; without --from-counts a missing -o is refused, while with it the count file
  // supplies the order.
  bool order_given = false;
  bool binary = false;
  bool counts_only = false;
  bool from_counts = false;
  tools::StructureOptions structure;
  lm::ngram::Config config;
  std::vector<std::string> texts;  // with --from-counts: the count files
  std::string output;
};

// Parses the whole value with from_chars, so '3x', ' 3', '+3' and an empty value are refused, as
// are 0 and orders above kMaxEstimateOrder; a value too large for unsigned fails with an error
// code and is refused too.
unsigned OrderValue(const char *text) {
  unsigned order;
  const char *end = text + std::strlen(text);
  const auto parsed = std::from_chars(text, end, order);
  if (parsed.ec != std::errc() || parsed.ptr != end || order < 1 || order > lm::estimate::kMaxEstimateOrder) {
    throw tools::UsageError(std::string("-o takes an order from 1 to 12, not '") + text + "'");
  }
  return order;
}

// Called by ParseOptions for each letter; the structure options are offered first, so a letter
// they claim never reaches the switch.
void HandleOption(Options &options, char letter, const char *value) {
  if (options.structure.Handle(letter, value, options.config)) return;
  switch (letter) {
    case 'o':
      options.estimate.order = OrderValue(value);
      options.order_given = true;
      break;
    case 'S':
      options.estimate.memory = tools::SizeValue(letter, value);
      // The binary build sorts with the same memory budget as the estimate.
      options.config.sort_memory = options.estimate.memory;
      break;
    case 'T':
      options.estimate.temp_prefix = value;
      options.config.temp_prefix = value;
      break;
    case 't':
      options.estimate.threads = tools::ThreadsValue(letter, value);
      // 0 means one thread per processor; hardware_concurrency may report 0 when it cannot tell,
      // hence the floor of one thread.
      if (!options.estimate.threads) options.estimate.threads = std::max(1u, std::thread::hardware_concurrency());
      break;
    case 'n':
      options.estimate.show_progress = false;
      options.config.show_progress = false;
      break;
  }
}

// Whether `text` is a count threshold: digits only.
bool IsThreshold(const char *text, uint64_t &value) {
  const char *end = text + std::strlen(text);
  const auto parsed = std::from_chars(text, end, value);
  // The *text test refuses an empty argument; a sign ('-1', '+1'), a blank or a fraction makes
  // from_chars fail or stop short of end, so such an argument ends the threshold list.
  return *text && parsed.ec == std::errc() && parsed.ptr == end;
}

// Takes the thresholds after --prune at argv[i], leaving i at the last.
void TakePrune(Options &options, int argc, char *argv[], int &i) {
  // A repeated --prune replaces the earlier thresholds instead of adding to them.
  options.estimate.prune.clear();
  uint64_t threshold;
  // Stops at the first argument that is not all digits without consuming it: in '--prune 0 1
  // out.arpa' the thresholds are {0, 1} and out.arpa stays behind for TakeOptions to keep as an
  // operand.
  while (i + 1 < argc && IsThreshold(argv[i + 1], threshold)) {
    options.estimate.prune.push_back(threshold);
    ++i;
  }
  if (options.estimate.prune.empty()) throw tools::UsageError("--prune takes one or more thresholds T2 T3 ...");
}

// Takes argv[i] when it is a long option (leaving i at its last value):
// --binary TYPE, --discount-fallback with up to three discounts,
// --limit-vocab FILE and --prune with its thresholds.
bool TakeLongOption(Options &options, int argc, char *argv[], int &i) {
  // Each branch consumes its arguments and returns true; returning false leaves argv[i] in argv,
  // where ParseOptions refuses any other long option.
  if (!std::strcmp(argv[i], "--counts-only")) {
    options.counts_only = true;
  } else if (!std::strcmp(argv[i], "--from-counts")) {
    options.from_counts = true;
  } else if (!std::strcmp(argv[i], "--binary")) {
    if (i + 1 == argc) throw tools::UsageError("--binary needs a TYPE");
    options.structure.SetName(argv[++i]);
    options.binary = true;
  } else if (!std::strcmp(argv[i], "--discount-fallback")) {
    options.estimate.discount_fallback = true;
    double discount;
    // The discounts are optional: only a numeric next argument starts them, and then exactly three
    // must follow, so '--discount-fallback 0.4 0.9 out.arpa' is refused while '--discount-fallback
    // out.arpa' keeps the defaults.
    if (i + 1 < argc && tools::IsNumber(argv[i + 1], discount)) {
      // The first pass repeats the test made just above; i advances with k, so the loop leaves i
      // on the third discount.
      for (unsigned k = 0; k < 3; ++k, ++i) {
        if (i + 1 == argc || !tools::IsNumber(argv[i + 1], discount)) {
          throw tools::UsageError("--discount-fallback takes three discounts D1 D2 D3 or none");
        }
        options.estimate.fallback.amount[k] = discount;
      }
    }
  } else if (!std::strcmp(argv[i], "--limit-vocab")) {
    if (i + 1 == argc) throw tools::UsageError("--limit-vocab needs a FILE");
    options.estimate.limit_vocab = argv[++i];
  } else if (!std::strcmp(argv[i], "--prune")) {
    TakePrune(options, argc, argv, i);
  } else {
    return false;
  }
  return true;
}

Options ParseCommandLine(int argc, char *argv[]) {
  Options options;
  // The summary that the estimate prints goes to standard error, as the usage says.
  options.estimate.messages = &std::cerr;
  // Long options must come out first, or getopt would see '--binary' or a threshold list and
  // refuse them; the operands are whatever is left from index first on.
  argc = tools::TakeOptions(argc, argv, [&options](int argc, char *argv[], int &i) {
    return TakeLongOption(options, argc, argv, i);
  });
  // The structure letters lead the option string, and HandleOption passes them to the structure
  // object.
  const int first = tools::ParseOptions(argc, argv, (std::string(tools::kStructureLetters) + "o:S:T:t:n").c_str(),
                                        kUsage.c_str(), [&options](char letter, const char *value) {
                                          HandleOption(options, letter, value);
                                        });
  if (options.counts_only && options.from_counts) {
    throw tools::UsageError("--counts-only and --from-counts exclude each other");
  }
  if (options.from_counts) {
    // At least one count file plus OUTPUT; no standard-input default applies here.
    if (argc - first < 2) throw tools::UsageError("--from-counts expects COUNTS... OUTPUT");
  } else {
    if (!options.order_given) throw tools::UsageError("-o ORDER is required");
    // Only OUTPUT is required: with no TEXT the input is standard input.
    if (first == argc) throw tools::UsageError(options.counts_only ? "expected [TEXT...] COUNTS" : "expected [TEXT...] OUTPUT");
  }
  // Every operand but the last is an input: 'estimatemodel -o 3 a.txt b.txt out.arpa' gives texts
  // {a.txt, b.txt} and output out.arpa, while 'estimatemodel -o 3 out.arpa' gives texts {"-"}.
  options.texts.assign(argv + first, argv + argc - 1);
  if (options.texts.empty()) options.texts.push_back("-");
  options.output = argv[argc - 1];
  return options;
}

// With --from-counts, takes the order from the first count file; an -o
// given must name it.
void TakeCountsOrder(Options &options) {
  // Runs before CheckSettings, whose --binary order check needs the real order; only the first
  // count file is read for it.
  if (!options.from_counts) return;
  const unsigned order = lm::estimate::CountFileOrder(options.texts.front());
  // Without -o the count file's order replaces the default; this mismatch is a runtime_error, so
  // it exits with kFailureStatus rather than kUsageStatus.
  if (options.order_given && order != options.estimate.order) {
    throw std::runtime_error("-o " + std::to_string(options.estimate.order) + " differs from the order " +
                             std::to_string(order) + " of the count file " + options.texts.front());
  }
  options.estimate.order = order;
}

// Refuses, before any text is read, settings that the estimate or the
// binary model would refuse later.
void CheckSettings(const Options &options) {
  // The library's checks come first and turn into UsageErrors with status 2; the checks for each
  // mode are added only when that mode is chosen.
  tools::CheckValues([&options] {
    lm::estimate::CheckOptions(options.estimate);
    if (options.counts_only) lm::estimate::CheckCountOnlyOptions(options.estimate);
    if (options.from_counts) lm::estimate::CheckFromCountsOptions(options.estimate);
  });
  // Structure options imply a binary model, so they are refused along with --binary.
  if (options.counts_only && (options.binary || options.structure.Given())) {
    throw tools::UsageError("--counts-only writes counts, not a binary model: it takes no --binary");
  }
  if (!options.binary) {
    if (options.structure.Given()) throw tools::UsageError("-p, -r, -R, -q, -b and -a need --binary TYPE");
    return;
  }
  const unsigned order = options.estimate.order;
  // Example: -o 1 --binary probing is refused here, as is an order above QUARN_MAX_ORDER, though
  // the estimate alone accepts orders up to kMaxEstimateOrder.
  if (order < 2 || order > QUARN_MAX_ORDER) {
    throw tools::UsageError("--binary needs an order from 2 to " QUARN_MAX_ORDER_TEXT ", not " +
                            std::to_string(order));
  }
  // Runs last and only with --binary, once the structure type is known.
  tools::CheckValues([&options] { lm::ngram::CheckBuildConfig(options.config, options.structure.Type()); });
}

// The temporary files' prefix: -T, or beside OUTPUT.
std::string TempPrefix(const Options &options) {
  // Example: OUTPUT model.arpa without -T gives 'model.arpa.', so temporary files land beside
  // OUTPUT; a -T prefix is used as given, with no dot added.
  return options.estimate.temp_prefix.empty() ? options.output + "." : options.estimate.temp_prefix;
}

// The input: the text files, or with --from-counts none (the count files
// are options.texts).
std::unique_ptr<lm::estimate::FileLineSource> OpenText(const Options &options) {
  // The null result is what Run and WriteArpa test to tell the two input modes apart.
  if (options.from_counts) return nullptr;
  return std::make_unique<lm::estimate::FileLineSource>(options.texts);
}

// Writes the ARPA file to `fd` with temporary files named `prefix` and six
// characters: from `text`, or with --from-counts from the count files.
void WriteArpa(const Options &options, lm::estimate::LineSource *text, int fd, const std::string &prefix) {
  if (text) {
    lm::estimate::Estimate(*text, options.estimate, fd, prefix);
  } else {
    lm::estimate::EstimateFromCounts(options.texts, options.estimate, fd, prefix);
  }
}

// Estimates into an unnamed temporary ARPA file and builds the binary model
// from it, writing `binary_path`.
void EstimateBinary(const Options &options, lm::estimate::LineSource *text, const char *binary_path) {
  // The intermediate ARPA file and the estimate's own temporary files share this prefix.
  const std::string prefix = TempPrefix(options);
  tools::WriteBinaryThroughArpa([&](int fd) { WriteArpa(options, text, fd, prefix); }, prefix, options.config,
                                options.structure.Type(), binary_path);
}

// Says so on standard error when the text would come from a terminal: an
// OUTPUT forgotten makes the last TEXT the OUTPUT and leaves none.
void NoteTerminalInput(const Options &options) {
  // The note appears once however many TEXT names mean standard input, and never with
  // --from-counts, whose inputs are count files.
  const bool from_stdin = std::any_of(options.texts.begin(), options.texts.end(),
                                      [](const std::string &text) { return util::InputFileIsStdin(text); });
  if (!options.from_counts && from_stdin && isatty(STDIN_FILENO)) {
    std::cerr << kProgram << ": reading the text from standard input, a terminal (end it with Ctrl-D)\n";
  }
}

void Run(const Options &options) {
  // Comes before any read, since reading from a terminal waits until Ctrl-D.
  NoteTerminalInput(options);
  const std::unique_ptr<lm::estimate::FileLineSource> text = OpenText(options);
  // Both checks run before PendingOutput creates anything beside OUTPUT, so an OUTPUT naming an
  // input fails with no file made.
  if (text) {
    lm::estimate::CheckOutputIsNotInput(*text, options.estimate, options.output);
  } else {
    lm::estimate::CheckOutputIsNotInput(options.texts, options.estimate, options.output);
  }
  tools::PendingOutput output(options.output);
  if (options.counts_only) {
    // text is non-null here, because ParseCommandLine refuses --counts-only together with
    // --from-counts.
    lm::estimate::CountOnly(*text, options.estimate, output.Descriptor(), TempPrefix(options));
  } else if (options.binary) {
    // The binary model is written by name into the pending file, which Commit then moves like any
    // other output.
    EstimateBinary(options, text.get(), output.Path());
  } else {
    WriteArpa(options, text.get(), output.Descriptor(), TempPrefix(options));
  }
  // Reached only when the writer returned; an exception skips it, and the PendingOutput destructor
  // removes the unfinished file.
  output.Commit();
}

// The whole run, from the command line on.
void RunCommandLine(int argc, char *argv[]) {
  // The order matters: TakeCountsOrder completes options.estimate.order before CheckSettings
  // judges it, and every check comes before Run's first read.
  Options options = ParseCommandLine(argc, argv);
  TakeCountsOrder(options);
  CheckSettings(options);
  Run(options);
}

}  // namespace

int main(int argc, char *argv[]) {
  // Compressed text is read, never refused: a compression error means
  // damaged data.
  return tools::Main(kProgram, [&] { RunCommandLine(argc, argv); }, false);
}
