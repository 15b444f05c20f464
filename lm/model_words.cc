/*
 * Gives the counts and word lists that model_words.hh declares, choosing ARPA or binary reading
 * from the file's header. ARPA words come from one pass over the 1-gram section through a stub
 * vocabulary. Binary words come from loading the model with a WordCollector attached and then
 * dropping the model.
 */
#include "lm/model_words.hh"

#include "lm/binary_format.hh"
#include "lm/config.hh"
#include "lm/lm_exception.hh"
#include "lm/model.hh"
#include "lm/read_arpa.hh"
#include "lm/vocab.hh"
#include "lm/weights.hh"
#include "util/file.hh"
#include "util/file_piece.hh"

#include <memory>

namespace lm {
namespace ngram {
namespace {

// The vocabulary interface of Read1Gram, numbering the words as
// lm::ngram::ProbingVocabulary does: <unk> (by either spelling) is 0, every
// other word the next identifier.  All weights land in one record.
class ArpaUnigrams {
 public:
  // Resets the borrowed list so that entry 0 is "<unk>" before any 1-gram is read.
  explicit ArpaUnigrams(std::vector<std::string> &words) : words_(words) { words_.assign(1, "<unk>"); }

  WordIndex Insert(const StringPiece &word) {
    // A word whose hash is the unknown hash is not appended, because <unk> already holds
    // identifier 0.
    if (!detail::IsUnknownHash(detail::HashForVocab(word))) words_.emplace_back(word.data(), word.size());
    return 0;
  }

 private:
  std::vector<std::string> &words_;
};

std::vector<std::string> ArpaWords(int fd, const char *file) {
  util::FilePiece in(fd, file, nullptr, kARPAReaderBuffer);
  std::vector<uint64_t> counts;
  ReadARPACounts(in, counts);
  // Without a 1-gram count there is no bound for the read loop below.
  UTIL_THROW_IF(counts.empty(), FormatLoadException, file << " declares no 1-grams");
  ReadNGramHeader(in, 1);
  std::vector<std::string> words;
  ArpaUnigrams vocab(words);
  ProbBackoff ignored;
  PositiveProbWarn silent(SILENT);
  // Reads exactly the declared number of 1-grams, with warnings about positive probabilities
  // turned off.
  for (uint64_t i = 0; i < counts[0]; ++i) Read1Gram(in, vocab, &ignored, silent);
  return words;
}

std::vector<std::string> BinaryWords(int fd, const char *file) {
  Parameters parameters;
  ReadHeader(fd, parameters);
  UTIL_THROW_IF(!parameters.fixed.has_vocabulary, FormatLoadException,
                file << " was written without its words, so they cannot be listed; build the binary file again "
                        "from the ARPA file with the words kept (the default)");
  std::vector<std::string> words;
  WordCollector collect(words);
  Config config;
  config.enumerate_vocab = &collect;
  config.load_method = util::LAZY;
  config.message_stream = nullptr;
  // The model lives only to drive the enumeration, which fills words while loading; it is
  // destroyed on return.
  std::unique_ptr<base::Model> model(LoadVirtual(file, config));
  return words;
}

}  // namespace

void WordCollector::Add(WordIndex index, const StringPiece &word) {
  // Grows the list to fit index; skipped identifiers stay empty strings. For example, index 5 on a
  // list of 3 resizes it to 6, leaving entries 3 and 4 empty.
  if (words_.size() <= index) words_.resize(index + 1);
  words_[index].assign(word.data(), word.size());
}

std::vector<uint64_t> ModelCounts(const char *file) {
  util::scoped_fd fd(util::OpenReadOrThrow(file));
  std::vector<uint64_t> counts;
  if (IsBinaryFormat(fd.get())) {
    Parameters parameters;
    ReadHeader(fd.get(), parameters);
    return parameters.counts;
  }
  // release hands the descriptor to the reader, so the scoped_fd does not also close it.
  util::FilePiece in(fd.release(), file, nullptr, kARPAReaderBuffer);
  ReadARPACounts(in, counts);
  return counts;
}

std::vector<std::string> ModelWords(const char *file) {
  util::scoped_fd fd(util::OpenReadOrThrow(file));
  if (IsBinaryFormat(fd.get())) return BinaryWords(fd.get(), file);
  return ArpaWords(fd.release(), file);
}

}  // namespace ngram
}  // namespace lm
