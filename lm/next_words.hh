// lm::ngram::NextWords: the k likeliest next words after a state, exactly.
//
// A word that no n-gram of the model lists after any suffix of the context
// backs off to its 1-gram: its log10 probability is its 1-gram's plus the
// backoffs of the whole context, the same shift for every such word, so
// these words rank among themselves as the 1-grams do.  Only the words
// listed after some suffix of the context can rank otherwise.  The index
// keeps, for every context that an n-gram extends, the words listed after
// it, and the vocabulary in 1-gram order; TopNext scores the listed words and
// the first k others in 1-gram order with the model's own BaseScore, so the
// values are BaseScore's bit for bit, and never scans the vocabulary.
//
// The index is built from the model's file (lm/trie_walk.hh: ARPA text is
// read again and built into a trie, a trie binary file walked; hash-table
// binary files are refused).  It takes 12 bytes per n-gram of order 2 and up
// and, per word, 4 bytes and a copy of its spelling.  Once built it is
// read-only: threads may share it, and LazyNextWords builds it once, on the
// first call of any thread.
#ifndef LM_NEXT_WORDS_H
#define LM_NEXT_WORDS_H

#include "lm/config.hh"
#include "lm/state.hh"
#include "lm/virtual_interface.hh"
#include "lm/word_index.hh"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace lm {
namespace ngram {

class NextWords {
 public:
  struct Scored {
    WordIndex word;
    float log_prob;
  };

  // The index of `model`, which was loaded from `file`; `model` must
  // outlive it.  `config` as lm::ngram::WithTrie takes it.
  NextWords(const char *file, const base::Model &model, const Config &config);

  // The min(k, |V| - 1) words of the vocabulary without <s> that are
  // likeliest after `state` (a state of the model), with their log10
  // probabilities, likeliest first; ties by identifier.
  std::vector<Scored> TopNext(const State &state, std::size_t k) const;

  // The words without <s> that the model lists after some suffix of the
  // context of `state`, in identifier order, into `listed`; every other
  // word's log10 probability after `state` is its 1-gram's plus one shift.
  void Listed(const State &state, std::vector<WordIndex> &listed) const;

  // Words of the model's vocabulary.
  WordIndex VocabularySize() const { return static_cast<WordIndex>(words_.size()); }

  // The spelling of identifier `word` of the model.
  const std::string &Word(WordIndex word) const { return words_[word]; }

 private:
  const base::Model &model_;
  // The words by the model's identifiers.
  std::vector<std::string> words_;
  // (hash of a context's words newest first, a word listed after it), sorted.
  std::vector<std::pair<uint64_t, WordIndex>> listed_;
  // Every word but <s>, the likeliest 1-gram first, ties by identifier.
  std::vector<WordIndex> unigram_order_;
};

// A NextWords built on first use.  Get builds it once, whichever thread
// asks first, while the others wait; a build that throws is tried again by
// the next call.
class LazyNextWords {
 public:
  // As NextWords takes them; `model` must outlive this object.
  LazyNextWords(std::string file, const base::Model &model, const Config &config)
      : file_(std::move(file)), model_(model), config_(config) {}

  const NextWords &Get() const;

 private:
  std::string file_;
  const base::Model &model_;
  Config config_;
  mutable std::once_flag once_;
  mutable std::unique_ptr<const NextWords> built_;
};

}  // namespace ngram
}  // namespace lm

#endif  // LM_NEXT_WORDS_H
