// WithTrie: a model's n-grams with their words, walked as a trie.
//
// The model comes from ARPA text, built into a trie in memory (through the
// sort files and sort memory that `config` names), or from a trie binary
// file of any of the four kinds.  Hash-table binary files keep hashes of the
// words, not the words, so their n-grams cannot be listed: they are refused
// with lm::FormatLoadException, and so are trie files written without their
// words.
#ifndef LM_TRIE_WALK_H
#define LM_TRIE_WALK_H

#include "lm/config.hh"
#include "lm/word_index.hh"

#include <functional>
#include <string>
#include <vector>

namespace lm {
namespace ngram {

// A loaded trie, seen through WithTrie.
class TrieView {
 public:
  virtual ~TrieView() = default;

  // The words by the trie's identifiers; entry 0 is <unk>.
  virtual const std::vector<std::string> &Words() const = 0;
  virtual unsigned char Order() const = 0;

  // Calls visit(words, prob, backoff) for every n-gram of order `n`, in the
  // trie's order, words[0 .. n) newest first (the trie's identifiers); an
  // n-gram of the highest order has the no-extension marker as its backoff.
  // Quantized tries give their stored values.
  virtual void VisitOrder(unsigned char n, const std::function<void(const WordIndex *, float, float)> &visit) const = 0;
};

// Loads `model_file` and calls use(view) while it is loaded.  Only the
// loading fields of `config` apply: its output path, word callback and ARPA
// notice are ignored.
void WithTrie(const char *model_file, const Config &config, const std::function<void(const TrieView &)> &use);

}  // namespace ngram
}  // namespace lm

#endif  // LM_TRIE_WALK_H
