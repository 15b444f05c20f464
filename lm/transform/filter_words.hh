// FilterWords: the vocabularies that a model is filtered for, one per output.
//
// A word is known by its 64-bit hash (lm::ngram::detail::HashForVocab), as a
// model's vocabulary knows it.  Each word that some set lists has a row of
// bits, bit k set when set k lists it; <s>, </s> and <unk> (also spelled
// <UNK>) belong to every set.  Sets are numbered from 0 in the order they
// were begun.  Lookups allocate nothing.
#ifndef LM_TRANSFORM_FILTER_WORDS_H
#define LM_TRANSFORM_FILTER_WORDS_H

#include "util/string_piece.hh"

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace lm {
namespace transform {

class FilterWords {
 public:
  // One set: the words of the file at `path`, separated by ASCII whitespace
  // (compressed as text may be).  Throws when the file cannot be read or
  // lists no word.
  static FilterWords FromWordList(const std::string &path);
  // One set per line of the file at `path`: the words of that line.  Throws
  // when the file cannot be read or has no line.
  static FilterWords PerLine(const std::string &path);

  // Begins a new set, empty but for the three special words.
  void BeginSet();
  // Adds `word` to the set begun last.
  void Add(StringPiece word);

  // The sets begun.
  std::size_t Sets() const { return sets_; }
  // The 64-bit blocks of a row: ceil(Sets() / 64).
  std::size_t Blocks() const { return (sets_ + 63) / 64; }
  // Whether some set lists a word besides the special ones.
  bool AnyWord() const { return listed_; }

  // The row of the word with `hash`, or null when no set lists it.  Valid
  // until the next BeginSet or Add.
  const uint64_t *Row(uint64_t hash) const {
    const auto found = rows_.find(hash);
    return found == rows_.end() ? nullptr : bits_.data() + found->second * stride_;
  }

 private:
  // Gives every row room for one more block.
  void Widen();
  uint64_t *RowOf(StringPiece word);

  std::size_t sets_ = 0;
  std::size_t stride_ = 0;  // blocks per row in bits_
  bool listed_ = false;
  std::unordered_map<uint64_t, std::size_t> rows_;  // hash -> row number
  std::vector<uint64_t> bits_;  // row r is bits_[r * stride_, (r + 1) * stride_)
};

}  // namespace transform
}  // namespace lm

#endif  // LM_TRANSFORM_FILTER_WORDS_H
