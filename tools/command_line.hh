// What the command-line tools share: strict parsing of option values, the
// option loop, how main reports a failure, and an output file that appears
// only once it is complete.
//
// Exit statuses: 0 on success, 1 when the library (or a file) fails, 2 for a
// command line that cannot be parsed or holds a value that the tool or the
// library refuses (a probing multiplier of 0.5, 40 quantization bits: tools
// check such values through CheckValues before reading any input), 128 + the
// signal's number when a signal stops a tool that has a PendingOutput.
#ifndef TOOLS_COMMAND_LINE_H
#define TOOLS_COMMAND_LINE_H

#include "util/exception.hh"
#include "util/pending_file.hh"

#include <cstdint>
#include <exception>
#include <functional>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

namespace tools {

constexpr int kFailureStatus = 1;
constexpr int kUsageStatus = 2;

// A command line that cannot be parsed; main prints the message and where
// to find help, and exits with kUsageStatus.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The value of option -`option`; the whole text must be one number.
float FloatValue(char option, const char *text);
// An integer from 0 to 255.
uint8_t BitsValue(char option, const char *text);
// A thread count from 0 (one per processor) to kMaxThreads.
unsigned ThreadsValue(char option, const char *text);
constexpr unsigned kMaxThreads = 1024;
// A memory size as util::ParseSize reads it: 512M, 2G, 80%, ...
uint64_t SizeValue(char option, const char *text);

// The value paired with `text` in `choices`.
template <class T>
T ChoiceValue(char option, const char *text, std::initializer_list<std::pair<const char *, T>> choices) {
  std::string names;
  for (const auto &[name, value] : choices) {
    if (std::string(name) == text) return value;
    names += names.empty() ? name : std::string(", ") + name;
  }
  throw UsageError(std::string("-") + option + " takes one of " + names + ", not '" + text + "'");
}

// What a person acts on: the text of `e` without the header line that a
// util::Exception opens with (source, line, function, class, condition);
// any other exception's text unchanged.
std::string UserMessage(const std::exception &e);

// Runs `check`, a library function that judges values taken from the
// command line: a util::Exception it throws becomes a UsageError with the
// library's message.
template <class Check> void CheckValues(Check check) {
  try {
    check();
  } catch (const util::Exception &e) {
    throw UsageError(UserMessage(e));
  }
}

// Runs getopt over the arguments with `letters` (getopt's option string),
// calling `handle` with each option letter and its value (null for options
// without one).  Options that belong to every tool are handled here: -h and
// --help print `usage` to standard output and exit with status 0, --version
// prints "<program> <version>" and exits with status 0, and -v makes
// ReportFailure print the library's whole message.  Throws UsageError for an
// unknown option (a long option that the tool did not take out of argv
// before included) or a missing value.  Returns the index in argv of the
// first operand; operands may also come before options.
int ParseOptions(int argc, char *argv[], const char *letters, const char *usage,
                 const std::function<void(char, const char *)> &handle);


// Writes "<program>: <message>" and "try '<program> --help'" to standard
// error and returns the exit status.
int ReportUsageError(const char *program, const UsageError &e);
// The message is UserMessage(e), or with -v the whole text.  Compressed
// input (util::CompressedException) gets a second line, "<program>:
// decompress it first (for example gunzip -k FILE)", unless `compressed_hint`
// is false (a tool that reads compressed text itself).
int ReportFailure(const char *program, const std::exception &e, bool compressed_hint = true);
// A tool's main: runs `run` and returns the exit status, 0 when it returns,
// ReportUsageError's for a UsageError and ReportFailure's (with
// `compressed_hint`) for any other exception.
int Main(const char *program, const std::function<void()> &run, bool compressed_hint = true);

// The output file of a tool while it is written: a new file beside OUTPUT
// (OUTPUT.XXXXXX) that Commit moves to OUTPUT once it is complete, and that
// is removed when the object goes away uncommitted (a failure) or when a
// signal that would end the process arrives meanwhile (SIGINT, SIGTERM,
// SIGHUP, SIGPIPE, SIGQUIT, SIGXFSZ, SIGALRM, SIGUSR1, SIGUSR2); the signal
// then ends the process with status 128 + its number.  A signal that the
// process ignores stays ignored (a write then fails and the file goes the
// way of any failure).  So OUTPUT is always either the finished file or what
// it was before.  At most one exists at a time; it holds the signals'
// handlers for its lifetime.
class PendingOutput {
 public:
  // Throws util::ErrnoException when the file cannot be created.
  explicit PendingOutput(const std::string &output);
  ~PendingOutput();

  PendingOutput(const PendingOutput &) = delete;
  PendingOutput &operator=(const PendingOutput &) = delete;

  // The name to write to, and the file open for writing.
  const char *Path() const { return file_->Path(); }
  int Descriptor() const { return file_->Descriptor(); }

  // Gives the file the permissions of a newly created one and moves it to
  // OUTPUT.  Throws util::ErrnoException.
  void Commit();

 private:
  std::unique_ptr<util::PendingFile> file_;
};

// The output directory of a tool while its files are written: a new
// directory beside OUTDIR (OUTDIR.XXXXXX) that Commit moves to OUTDIR, and
// that is removed with the files in it when the object goes away
// uncommitted or when SIGINT, SIGTERM or SIGHUP arrives meanwhile, as for
// PendingOutput (and at most one of the two exists at a time).  OUTDIR must
// not exist when Commit runs, or be an empty directory.  The directory holds
// files only.
class PendingDirectory {
 public:
  // Throws util::ErrnoException when the directory cannot be created, and
  // std::runtime_error when OUTDIR exists and is not an empty directory.
  explicit PendingDirectory(const std::string &output);
  ~PendingDirectory();

  PendingDirectory(const PendingDirectory &) = delete;
  PendingDirectory &operator=(const PendingDirectory &) = delete;

  // The directory to write to.
  const std::string &Path() const { return path_; }

  // Gives the directory the permissions of a newly created one and moves it
  // to OUTDIR.  Throws util::ErrnoException.
  void Commit();

 private:
  std::string output_, path_;
  bool committed_ = false;
};

}  // namespace tools

#endif  // TOOLS_COMMAND_LINE_H
