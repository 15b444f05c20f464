// filtermodel: cuts an ARPA model down to a vocabulary, or to the
// vocabulary of each line of a text, and writes ARPA files or binary model
// files.
#include "lm/config.hh"
#include "lm/max_order.hh"
#include "lm/model.hh"
#include "lm/transform/filter.hh"
#include "lm/transform/filter_words.hh"
#include "tools/binary_output.hh"
#include "tools/command_line.hh"
#include "tools/long_options.hh"
#include "tools/structure_options.hh"
#include "util/file.hh"

#include <cstring>
#include <iostream>
#include <stdexcept>
#include <string>


namespace {

// Takes two long options by hand and the letters through ParseOptions, checks the binary settings
// and that no input is also OUTPUT, then filters MODEL once. In the single mode the one filtered
// model goes to a PendingOutput; with --per-line each line's model becomes a numbered file in a
// PendingDirectory. Either way WriteModel writes ARPA text straight to a descriptor or, with
// --binary, builds a binary model from intermediate ARPA text, and nothing is committed until
// every model has been written.
constexpr char kProgram[] = "filtermodel";

const std::string kUsage = std::string(
    "Usage: filtermodel [options] WORDS MODEL OUTPUT\n"
    "       filtermodel [options] --per-line TEXT MODEL OUTDIR\n"
    "Keeps the n-grams of the ARPA model MODEL all of whose words are in WORDS\n"
    "(words separated by blanks or lines; gzip, bzip2 and xz files are\n"
    "decompressed; <s>, </s> and <unk> are always kept), with their\n"
    "probabilities and backoffs unchanged, and writes them to OUTPUT as an ARPA\n"
    "file, or with --binary as a binary model file.  A sentence of words in WORDS\n"
    "scores exactly as with MODEL.  With --per-line, each line of TEXT is a\n"
    "vocabulary: OUTDIR, a new directory, receives one model per line, named by\n"
    "the line's number (1, 2, ...), all made in one pass over MODEL.  OUTPUT and\n"
    "OUTDIR appear only once complete; interrupted (SIGINT, SIGTERM, SIGHUP), the\n"
    "tool leaves nothing.\n"
    "\n"
    "Filtering:\n"
    "  --per-line TEXT\n"
    "                one model per line of TEXT, into the directory OUTDIR\n"
    "  -S SIZE       memory for the models' text before it goes to a temporary\n"
    "                file, such as 512M, 4G or 50% (default 1G)\n"
    "  -T PREFIX     prefix of the temporary files (default: beside OUTPUT)\n"
    "  -n            no progress bars\n"
    "Binary output:\n"
    "  --binary TYPE write binary model files of TYPE, probing or trie (MODEL of\n"
    "                order 2 to " QUARN_MAX_ORDER_TEXT ")\n") +
    tools::kStructureUsage +
    "Other:\n"
    "  -v            on failure, print the library's whole message (where it was\n"
    "                raised)\n"
    "  -h, --help    print this help\n"
    "  --version     print the version\n";

// -S and -T fill both filter and config, because the binary build reads config; -n sets only
// config, and ParseCommandLine derives the filter's messages from it.
struct Options {
  lm::transform::FilterOptions filter;
  bool binary = false;
  tools::StructureOptions structure;
  lm::ngram::Config config;
  std::string per_line;  // TEXT of --per-line; empty without
  std::string words, model, output;
};

// Structure letters are claimed first; any other letter that reaches the switch is S, T or n.
void HandleOption(Options &options, char letter, const char *value) {
  if (options.structure.Handle(letter, value, options.config)) return;
  switch (letter) {
    case 'S':
      options.filter.memory = tools::SizeValue(letter, value);
      options.config.sort_memory = options.filter.memory;
      break;
    case 'T':
      options.filter.temp_prefix = value;
      options.config.temp_prefix = value;
      break;
    case 'n':
      options.config.show_progress = false;
      break;
  }
}

// Takes argv[i] when it is --binary TYPE or --per-line TEXT (leaving i at
// its value).
bool TakeLongOption(Options &options, int argc, char *argv[], int &i) {
  if (!std::strcmp(argv[i], "--binary")) {
    if (i + 1 == argc) throw tools::UsageError("--binary needs a TYPE");
    options.structure.SetName(argv[++i]);
    options.binary = true;
  } else if (!std::strcmp(argv[i], "--per-line")) {
    if (i + 1 == argc) throw tools::UsageError("--per-line needs a TEXT");
    options.per_line = argv[++i];
  } else {
    return false;
  }
  return true;
}

Options ParseCommandLine(int argc, char *argv[]) {
  Options options;
  argc = tools::TakeOptions(argc, argv, [&options](int argc, char *argv[], int &i) {
    return TakeLongOption(options, argc, argv, i);
  });
  const int first = tools::ParseOptions(argc, argv, (std::string(tools::kStructureLetters) + "S:T:n").c_str(),
                                        kUsage.c_str(), [&options](char letter, const char *value) {
                                          HandleOption(options, letter, value);
                                        });
  // Example: 'filtermodel w.txt m.arpa out' has three operands; 'filtermodel --per-line t.txt
  // m.arpa dir' has two, since TEXT was taken along with its option.
  const int expected = options.per_line.empty() ? 3 : 2;
  if (argc - first != expected) {
    throw tools::UsageError(options.per_line.empty() ? "expected WORDS MODEL OUTPUT" : "expected MODEL OUTDIR");
  }
  // WORDS is the first operand only in the single mode; MODEL and OUTPUT are always the last two.
  if (options.per_line.empty()) options.words = argv[first];
  options.model = argv[argc - 2];
  options.output = argv[argc - 1];
  // Set after all options are parsed, so -n silences the filter's messages wherever it appears on
  // the line.
  if (options.config.show_progress) options.filter.messages = &std::cerr;
  return options;
}

// Refuses, before any input is read, settings that the binary model would
// refuse later.
void CheckSettings(const Options &options) {
  // Without --binary, structure options given alone are refused; with it, CheckBuildConfig judges
  // the config for the chosen type and a refusal becomes a UsageError.
  if (!options.binary) {
    if (options.structure.Given()) throw tools::UsageError("-p, -r, -R, -q, -b and -a need --binary TYPE");
    return;
  }
  tools::CheckValues([&options] { lm::ngram::CheckBuildConfig(options.config, options.structure.Type()); });
}

// Refuses an OUTPUT that is one of the inputs under any name.
void CheckOutputIsNotInput(const Options &options) {
  // words is empty with --per-line and per_line is empty without it, so the empty name is skipped
  // rather than compared.
  for (const std::string &input : {options.words, options.per_line, options.model}) {
    if (!input.empty() && util::IsSameFile(input.c_str(), options.output.c_str())) {
      throw std::runtime_error("OUTPUT " + options.output + " is the input " + input + "; name another file");
    }
  }
}

// The temporary files' prefix: -T, or beside OUTPUT.
std::string TempPrefix(const Options &options) {
  // In per-line mode OUTDIR also gets a dot, so temporary files sit beside the directory, not
  // inside it.
  return options.filter.temp_prefix.empty() ? options.output + "." : options.filter.temp_prefix;
}

// Writes filtered model `k` to `fd`, or with --binary the binary model built
// from it to `path`.
void WriteModel(const Options &options, const lm::transform::FilteredModels &models, std::size_t k, int fd,
                const char *path) {
  // In binary mode fd is not written here: the ARPA text goes to an intermediate file and the
  // binary model to path.
  const auto write_arpa = [&](int to) { models.WriteArpa(k, to); };
  if (!options.binary) {
    write_arpa(fd);
    return;
  }
  tools::WriteBinaryThroughArpa(write_arpa, TempPrefix(options), options.config, options.structure.Type(), path);
}

lm::transform::FilteredModels FilterModel(const Options &options, const lm::transform::FilterWords &words) {
  // A copy, so that the default prefix beside OUTPUT can be filled in while options stays const.
  lm::transform::FilterOptions filter = options.filter;
  filter.temp_prefix = TempPrefix(options);
  return lm::transform::Filter(options.model, words, filter);
}

void RunOne(const Options &options) {
  // The word list is read before the pending file is created, so an unreadable WORDS leaves
  // nothing behind.
  const lm::transform::FilterWords words = lm::transform::FilterWords::FromWordList(options.words);
  tools::PendingOutput output(options.output);
  const lm::transform::FilteredModels models = FilterModel(options, words);
  WriteModel(options, models, 0, output.Descriptor(), output.Path());
  output.Commit();
}

void RunPerLine(const Options &options) {
  const lm::transform::FilterWords words = lm::transform::FilterWords::PerLine(options.per_line);
  tools::PendingDirectory output(options.output);
  const lm::transform::FilteredModels models = FilterModel(options, words);
  // Models are numbered from 1 in the order Filter returned them: model 0 is written to the file 1
  // in the pending directory, model 1 to 2, and so on.
  for (std::size_t k = 0; k < models.Size(); ++k) {
    std::string path = output.Path();
    path.append("/").append(std::to_string(k + 1));
    // scoped_fd closes each file at the end of its iteration; a throw midway leaves the
    // PendingDirectory destructor to remove the directory with every file in it.
    const util::scoped_fd fd(util::CreateOrThrow(path.c_str()));
    WriteModel(options, models, k, fd.get(), path.c_str());
  }
  // Moves the directory only after all Size() models are written.
  output.Commit();
}

// The whole run, from the command line on.
void RunCommandLine(int argc, char *argv[]) {
  // Both checks run before either mode reads any input.
  const Options options = ParseCommandLine(argc, argv);
  CheckSettings(options);
  CheckOutputIsNotInput(options);
  if (options.per_line.empty()) {
    RunOne(options);
  } else {
    RunPerLine(options);
  }
}

}  // namespace

int main(int argc, char *argv[]) {
  // Word lists are read compressed or not: a compression error means
  // damaged data.
  return tools::Main(kProgram, [&] { RunCommandLine(argc, argv); }, false);
}
