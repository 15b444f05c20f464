// What a model file holds, read from the file without building the model:
// its n-gram counts and its words, and the collector of a model's words.
//
// ModelCounts reads the counts a file declares (an ARPA file's "\data\"
// section, a binary file's header).  ModelWords lists the words by
// identifier, as the model loaded from the file numbers them: for ARPA text,
// as a hash-table model (lm::ngram::LoadVirtual's default) numbers them,
// <unk> first and then the 1-grams in file order; for a binary file, the
// word list stored after its structures.  Both throw the loader's exceptions
// for a file the loader would refuse in the parts they read.
#ifndef LM_MODEL_WORDS_H
#define LM_MODEL_WORDS_H

#include "lm/enumerate_vocab.hh"

#include <cstdint>
#include <string>
#include <vector>

namespace lm {
namespace ngram {

// Collects the words a loading vocabulary reports (Config::enumerate_vocab)
// into a list indexed by identifier.  The list is borrowed.
class WordCollector : public EnumerateVocab {
 public:
  explicit WordCollector(std::vector<std::string> &words) : words_(words) {}

  void Add(WordIndex index, const StringPiece &word) override;

 private:
  std::vector<std::string> &words_;
};

// N-grams of each order, 1-grams first.
std::vector<uint64_t> ModelCounts(const char *file);

// Entry i is the word of identifier i; entry 0 is "<unk>".  A binary file
// written without its words gets lm::FormatLoadException saying so.
std::vector<std::string> ModelWords(const char *file);

}  // namespace ngram
}  // namespace lm

#endif  // LM_MODEL_WORDS_H
