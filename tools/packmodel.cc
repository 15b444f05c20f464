// packmodel: builds a binary model file from an ARPA file, or prints how
// large each type of binary model would be.
#include "lm/arpa_dump.hh"
#include "lm/config.hh"
#include "lm/memory_estimate.hh"
#include "lm/model.hh"
#include "tools/command_line.hh"
#include "tools/structure_options.hh"
#include "util/file.hh"

#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>


namespace {

constexpr char kProgram[] = "packmodel";

// Built as a std::string at start-up because kStructureUsage is spliced in; ParseOptions gets its
// c_str.
const std::string kUsage = std::string(
    "Usage: packmodel [options] [TYPE] INPUT.arpa OUTPUT\n"
    "       packmodel [options] INPUT.arpa\n"
    "       packmodel [options] arpa MODEL OUTPUT.arpa\n"
    "Builds the binary model file OUTPUT from the ARPA file INPUT.arpa.  Without\n"
    "OUTPUT, prints how large each type of binary model would be on standard\n"
    "output and exits.  Ended by a signal (SIGINT, SIGTERM, SIGPIPE, ...), it\n"
    "leaves no file.\n"
    "With arpa, writes MODEL (ARPA text or a trie binary file) as the ARPA file\n"
    "OUTPUT.arpa, which scores as MODEL does bit for bit; hash-table binary files\n"
    "keep no words and are refused.\n"
    "TYPE is probing (hash tables, the default) or trie (a bit-packed trie).  An\n"
    "input file named like a type is given with its directory, as ./trie.\n"
    "\n"
    "Data structure:\n") +
    tools::kStructureUsage +
    "Input defects:\n"
    "  -s            warn about a missing <s> or </s> instead of failing\n"
    "  -i            warn about positive log probabilities and use 0 instead\n"
    "  -u LOGPROB    log10 probability of <unk> when it is missing (default -100)\n"
    "Building:\n"
    "  -w MODE       write the file after building (after, the default) or through\n"
    "                a memory map while building (mmap)\n"
    "  -T PREFIX     prefix of the trie's temporary sort files (default: beside\n"
    "                OUTPUT)\n"
    "  -S SIZE       memory for sorting the trie, such as 512M, 4G or 80% (default\n"
    "                1G)\n"
    "  -j THREADS    threads that read the ARPA file: 1, or 2 to parse on one while\n"
    "                another stores (default 2; the file built is the same)\n"
    "  -n            no progress bars\n"
    "  -v            on failure, print the library's whole message (where it was\n"
    "                raised)\n"
    "  -h, --help    print this help\n"
    "  --version     print the version\n";

// Everything the command line sets. config goes to the library calls as it stands, and Build
// copies it to add the output path. structure turns TYPE and the structure letters into a model
// type.
struct Options {
  lm::ngram::Config config;
  tools::StructureOptions structure;
  std::string input;
  // Empty: print the memory estimate.
  std::string output;
  // Write INPUT back as ARPA text.
  bool dump = false;
};

void HandleOption(Options &options, char letter, const char *value) {
  lm::ngram::Config &config = options.config;
  // Structure letters are handled by structure, which also writes into config; any letter it
  // declines falls to the switch.
  if (options.structure.Handle(letter, value, config)) return;
  switch (letter) {
    // -s and -i relax a failure into lm::COMPLAIN, for a missing sentence marker and for a
    // positive log probability.
    case 's': config.missing_marker_action = lm::COMPLAIN; break;
    case 'i': config.positive_log_probability = lm::COMPLAIN; break;
    case 'u': config.missing_unk_log_prob = tools::FloatValue(letter, value); break;
    case 'w':
      config.binary_write_mode = tools::ChoiceValue<lm::ngram::Config::WriteMethod>(
          letter, value, {{"after", lm::ngram::Config::WRITE_WHEN_DONE}, {"mmap", lm::ngram::Config::WRITE_IN_PLACE}});
      break;
    case 'T': config.temp_prefix = value; break;
    case 'S': config.sort_memory = tools::SizeValue(letter, value); break;
    case 'j': config.arpa_threads = tools::ThreadsValue(letter, value); break;
    case 'n': config.show_progress = false; break;
  }
}

// Operands: [TYPE] INPUT OUTPUT, or INPUT alone.
void TakeOperands(Options &options, int count, char *operands[]) {
  // arpa is tested before the type names, so "packmodel arpa m.bin out.arpa" always means dump
  // mode, which needs exactly three operands.
  if (count > 0 && std::strcmp(operands[0], "arpa") == 0) {
    if (count != 3) throw tools::UsageError("arpa needs MODEL and OUTPUT.arpa");
    options.dump = true;
    options.input = operands[1];
    options.output = operands[2];
    return;
  }
  // A first operand that names a type is TYPE. "packmodel trie in.arpa out" shifts past trie and
  // leaves count 2, with INPUT in.arpa and OUTPUT out; this is why a file called trie must be
  // written ./trie.
  const bool typed = count > 0 && tools::IsStructureName(operands[0]);
  if (typed) {
    options.structure.SetName(operands[0]);
    ++operands;
    --count;
    if (count != 2) throw tools::UsageError("a TYPE needs INPUT.arpa and OUTPUT");
  }
  if (count == 3) options.structure.SetName(operands[0]);
  // Once any type is stripped, one operand is INPUT alone (estimate mode, output left empty) and
  // two are INPUT and OUTPUT.
  if (count < 1 || count > 2) throw tools::UsageError("expected [TYPE] INPUT.arpa [OUTPUT]");
  options.input = operands[0];
  if (count == 2) options.output = operands[1];
}

Options ParseCommandLine(int argc, char *argv[]) {
  Options options;
  // Letters followed by a colon in this string take a value; the structure letters come first.
  const int first = tools::ParseOptions(argc, argv, (std::string(tools::kStructureLetters) + "siu:w:T:S:j:n").c_str(), kUsage.c_str(),
                                        [&options](char letter, const char *value) {
                                          HandleOption(options, letter, value);
                                        });
  // The operands start at first, the index ParseOptions returns.
  TakeOperands(options, argc - first, argv + first);
  return options;
}

// Refuses an OUTPUT that is INPUT under any name: replacing it would
// destroy the model.
void CheckOutputIsNotInput(const Options &options) {
  // Opening INPUT first makes a missing or unreadable input fail here, before any PendingOutput
  // exists.
  const util::scoped_fd input(util::OpenReadOrThrow(options.input.c_str()));
  if (util::IsSameFile(input.get(), options.output.c_str())) {
    throw std::runtime_error("OUTPUT " + options.output + " is the input file " + options.input +
                             "; name another file for the binary model");
  }
}

void Dump(const Options &options) {
  CheckOutputIsNotInput(options);
  // Commit runs only after DumpARPA returns, so a throw from the dump skips it.
  tools::PendingOutput output(options.output);
  lm::ngram::DumpARPA(options.input.c_str(), options.config, output.Descriptor());
  output.Commit();
}

void Build(const Options &options, lm::ngram::ModelType type) {
  CheckOutputIsNotInput(options);
  lm::ngram::ModelType recognized;
  // Checked before the PendingOutput is created; the recognized type itself is not used.
  if (lm::ngram::RecognizeBinary(options.input.c_str(), recognized)) {
    throw std::runtime_error(options.input + " is already a binary model file; packmodel reads ARPA files");
  }
  tools::PendingOutput output(options.output);
  lm::ngram::Config config = options.config;
  // The loader writes the binary file to the pending path rather than to OUTPUT; Commit below is
  // what makes it appear as OUTPUT.
  config.binary_output_path = output.Path();
  // Loading the ARPA file writes the binary file; the model is not needed.
  std::unique_ptr<lm::base::Model> model(lm::ngram::LoadVirtual(options.input.c_str(), config, type));
  // The model is destroyed before Commit, so whatever its destructor does with the file it built
  // is done before OUTPUT appears.
  model.reset();
  output.Commit();
}

// The whole run, from the command line on.
void RunCommandLine(int argc, char *argv[]) {
  const Options options = ParseCommandLine(argc, argv);
  // Three modes: dump to ARPA, a size estimate when no OUTPUT was given, or a build.
  if (options.dump) {
    Dump(options);
  } else if (options.output.empty()) {
    // The estimate covers every type, the quantized ones included.
    tools::CheckValues([&options] { lm::ngram::CheckBuildConfig(options.config, lm::ngram::QUANT_ARRAY_TRIE); });
    lm::ngram::ShowSizes(options.input.c_str(), options.config, std::cout);
    // Flushing and testing the stream turns a failed write to standard output into an error rather
    // than a successful exit.
    if (!std::cout.flush()) throw std::runtime_error("cannot write to standard output");
  } else {
    const lm::ngram::ModelType type = options.structure.Type();
    // CheckValues turns a configuration the chosen type refuses into a usage error before Build
    // touches any file.
    tools::CheckValues([&options, type] { lm::ngram::CheckBuildConfig(options.config, type); });
    Build(options, type);
  }
}

}  // namespace

int main(int argc, char *argv[]) {
  // RunCommandLine reports failures by throwing; tools::Main runs it under the program name and
  // returns the exit status.
  return tools::Main(kProgram, [&] { RunCommandLine(argc, argv); });
}
