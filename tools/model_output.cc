/*
 * Collects the output options of a tool that writes a model, and writes that output. Parse hands
 * the tool's long options and --binary to TakeOptions, then the letters to ParseOptions and
 * Handle, which fill config_ and structure_. Check must follow Parse. Write either streams ARPA
 * text straight into a PendingOutput or, with --binary, builds the binary model from that text at
 * the pending path, and commits only after the writer returns.
 */
#include "tools/model_output.hh"

#include "lm/model.hh"
#include "tools/binary_output.hh"
#include "tools/command_line.hh"
#include "tools/long_options.hh"

#include <cstring>

namespace tools {

int ModelOutput::Parse(int &argc, char *argv[], const char *usage,
                       const std::function<bool(int argc, char *argv[], int &i)> &take) {
  argc = TakeOptions(argc, argv, [&](int argc, char *argv[], int &i) {
    return take(argc, argv, i) || TakeBinary(argc, argv, i);
  });
  return ParseOptions(argc, argv, (std::string(kStructureLetters) + "S:T:n").c_str(), usage,
                      [this](char letter, const char *value) { Handle(letter, value); });
}

void ModelOutput::Handle(char letter, const char *value) {
  // Structure letters are taken by structure_; any other letter missing from the switch does
  // nothing.
  if (structure_.Handle(letter, value, config_)) return;
  switch (letter) {
    case 'S':
      config_.sort_memory = SizeValue(letter, value);
      break;
    case 'T':
      temp_prefix_ = value;
      config_.temp_prefix = value;
      break;
    case 'n':
      config_.show_progress = false;
      break;
  }
}

bool ModelOutput::TakeBinary(int argc, char *argv[], int &i) {
  if (std::strcmp(argv[i], "--binary")) return false;
  if (i + 1 == argc) throw UsageError("--binary needs a TYPE");
  structure_.SetName(argv[++i]);
  binary_ = true;
  return true;
}

void ModelOutput::Check() const {
  if (!binary_) {
    if (structure_.Given()) throw UsageError("-p, -r, -R, -q, -b and -a need --binary TYPE");
    return;
  }
  CheckValues([this] { lm::ngram::CheckBuildConfig(config_, structure_.Type()); });
}

void ModelOutput::Write(const std::string &output, const std::function<void(int fd)> &write_arpa) const {
  PendingOutput pending(output);
  if (binary_) {
    // Without -T, temporary files sit beside OUTPUT: output model.bin gives the prefix
    // "model.bin.".
    const std::string prefix = temp_prefix_.empty() ? output + "." : temp_prefix_;
    WriteBinaryThroughArpa(write_arpa, prefix, config_, structure_.Type(), pending.Path());
  } else {
    write_arpa(pending.Descriptor());
  }
  pending.Commit();
}

}  // namespace tools
