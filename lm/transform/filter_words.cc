/*
 * Builds the FilterWords bit rows from text files: FromWordList makes one set from every word of a
 * file, and PerLine makes one set per line. BeginSet raises the set count, widens every row when
 * that count needs another 64-bit block, and marks the special words. Add sets the bit of the last
 * set begun in the word's row. RowOf finds the row for a hash, appending a zeroed row the first
 * time it sees one, so a BeginSet must come before any Add.
 */
#include "lm/transform/filter_words.hh"

#include "lm/estimate/text_source.hh"
#include "lm/vocab.hh"
#include "util/exception.hh"
#include "util/file_piece.hh"
#include "util/tokenize_piece.hh"

#include <algorithm>

namespace lm {
namespace transform {
namespace {

// BeginSet marks all four spellings in each new set. Add skips them, so they never count towards
// AnyWord.
constexpr const char *kSpecialWords[] = {"<s>", "</s>", "<unk>", "<UNK>"};

// Hashes each special word again on every call and compares it with `hash`.
bool IsSpecial(uint64_t hash) {
  for (const char *word : kSpecialWords) {
    if (ngram::HashForVocab(StringPiece(word)) == hash) return true;
  }
  return false;
}

// Calls `line_words` with each line's words of the file at `path`.
template <class Handle> uint64_t ForEachLine(const std::string &path, Handle line_words) {
  estimate::FileLineSource source({path});
  StringPiece line;
  uint64_t lines = 0;
  while (source.Next(line)) {
    // The true argument skips empty tokens, so a run of spaces yields no empty word.
    line_words(util::TokenIter<util::BoolCharacter, true>(line, util::BoolCharacter(util::kSpaces)));
    ++lines;
  }
  return lines;
}

}  // namespace

FilterWords FilterWords::FromWordList(const std::string &path) {
  FilterWords words;
  words.BeginSet();
  // A single BeginSet before reading puts every word of every line into set 0.
  ForEachLine(path, [&words](auto word) {
    for (; word; ++word) words.Add(*word);
  });
  // Only Add with a non-special word sets listed_, so a file holding only <s>, </s> or <unk>
  // throws here.
  UTIL_THROW_IF(!words.AnyWord(), util::Exception, "The word list " << path << " lists no word");
  return words;
}

FilterWords FilterWords::PerLine(const std::string &path) {
  FilterWords words;
  const uint64_t lines = ForEachLine(path, [&words](auto word) {
    // An empty line still begins a set, holding only the special words.
    words.BeginSet();
    for (; word; ++word) words.Add(*word);
  });
  // A file whose lines hold no word passes, because only the line count is checked.
  UTIL_THROW_IF(!lines, util::Exception, "The text " << path << " has no line");
  return words;
}

void FilterWords::BeginSet() {
  ++sets_;
  // Widen doubles the stride. For example, the first set gives Blocks 1 > stride 0, so the stride
  // becomes 1. Set 65 gives Blocks (65+63)/64 = 2 > 1, so the stride becomes 2.
  if (Blocks() > stride_) Widen();
  for (const char *word : kSpecialWords) {
    // Set k lives in block k/64 at bit k%64. For example, set 70 is block 1, bit 6.
    RowOf(StringPiece(word))[(sets_ - 1) / 64] |= uint64_t{1} << ((sets_ - 1) % 64);
  }
}

void FilterWords::Add(StringPiece word) {
  const uint64_t hash = ngram::HashForVocab(word);
  if (IsSpecial(hash)) return;
  listed_ = true;
  // Adding a word twice ORs the same bit again and changes nothing.
  RowOf(word)[(sets_ - 1) / 64] |= uint64_t{1} << ((sets_ - 1) % 64);
}

void FilterWords::Widen() {
  // The max with 1 covers the first widening, from stride 0.
  const std::size_t stride = std::max<std::size_t>(1, stride_ * 2);
  // Each old row's stride_ blocks go to the start of its wider slot, and the new blocks stay zero.
  std::vector<uint64_t> bits(rows_.size() * stride);
  for (std::size_t row = 0; row < rows_.size(); ++row) {
    std::copy_n(bits_.begin() + row * stride_, stride_, bits.begin() + row * stride);
  }
  bits_.swap(bits);
  stride_ = stride;
}

uint64_t *FilterWords::RowOf(StringPiece word) {
  // The row number is the map's size before insertion. A resize below can move bits_, which is why
  // rows returned by Row go stale after a BeginSet or Add.
  const auto [at, added] = rows_.emplace(ngram::HashForVocab(word), rows_.size());
  if (added) bits_.resize(bits_.size() + stride_);
  return bits_.data() + at->second * stride_;
}

}  // namespace transform
}  // namespace lm
