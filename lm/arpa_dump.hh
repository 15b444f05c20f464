// DumpARPA: writes a model back as ARPA text.
//
// The model comes from ARPA text or from a trie binary file (any of the four
// trie types) and is walked as a trie: ARPA text is first built into a trie
// in memory (through the sort files and sort memory that `config` names).
// The ARPA file lists the trie's n-grams, including those that building
// re-inserted for pruned contexts, with the values the trie stores (the
// quantized ones for a quantized trie), each written as the shortest decimal
// that reads back as the same 32-bit float, so that the text loads again to
// the same scores bit for bit.  Within an order, n-grams follow the trie's
// order, not the input's.
//
// Hash-table binary files keep hashes of the words, not the words, so
// nothing can be written back from them: they are refused with
// lm::FormatLoadException, and so are trie files written without their
// words.
#ifndef LM_ARPA_DUMP_H
#define LM_ARPA_DUMP_H

#include "lm/config.hh"

namespace lm {
namespace ngram {

// Writes the model in `model_file` as ARPA text to `out`, which stays
// open.  Only the loading fields of `config` apply: its output path, word
// callback and ARPA notice are ignored.
void DumpARPA(const char *model_file, const Config &config, int out);

}  // namespace ngram
}  // namespace lm

#endif  // LM_ARPA_DUMP_H
