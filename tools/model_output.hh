// The output of the tools that write a model of their own making (mixmodel,
// prunemodel): ARPA text, or with --binary TYPE a binary model built from
// that text, and the options that shape it.
#ifndef TOOLS_MODEL_OUTPUT_H
#define TOOLS_MODEL_OUTPUT_H

#include "lm/config.hh"
#include "tools/structure_options.hh"

#include <functional>
#include <string>

namespace tools {

// The lines of the usage texts that describe the options, up to the
// structure options (kStructureUsage, to follow).
inline constexpr char kModelOutputUsage[] =
    "  -S SIZE       memory for sorting while a binary model is built, such as\n"
    "                512M, 4G or 50%\n"
    "  -T PREFIX     prefix of the temporary files (default: beside OUTPUT)\n"
    "  -n            no progress bars\n"
    "Binary output:\n"
    "  --binary TYPE write a binary model file of TYPE, probing or trie\n";

// -S SIZE (memory for sorting while a binary model is built), -T PREFIX
// (prefix of the temporary files, by default OUTPUT.), -n (no progress
// bars), --binary TYPE and the structure options.
class ModelOutput {
 public:
  // Parses the command line as TakeOptions and ParseOptions do, offering
  // each argument first to `take` (a tool's own long options), then taking
  // --binary TYPE and the letters of these options.  Returns the index in
  // argv of the first operand and leaves in `argc` the arguments' new count.
  int Parse(int &argc, char *argv[], const char *usage,
            const std::function<bool(int argc, char *argv[], int &i)> &take);

  // Throws UsageError for structure options without --binary, or settings
  // that the binary model would refuse; meant for before any input is read.
  void Check() const;

  bool Binary() const { return binary_; }
  const lm::ngram::Config &Config() const { return config_; }

  // Writes `output` with `write_arpa`, which writes ARPA text to the
  // descriptor it gets, through a PendingOutput: OUTPUT appears only once
  // complete.
  void Write(const std::string &output, const std::function<void(int fd)> &write_arpa) const;

 private:
  // Applies option `letter` with `value`; throws UsageError for a bad value.
  void Handle(char letter, const char *value);
  // Takes argv[i] when it is --binary TYPE, leaving i at TYPE.
  bool TakeBinary(int argc, char *argv[], int &i);

  bool binary_ = false;
  std::string temp_prefix_;
  StructureOptions structure_;
  lm::ngram::Config config_;
};

}  // namespace tools

#endif  // TOOLS_MODEL_OUTPUT_H
