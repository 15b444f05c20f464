// NgramTable: the n-grams of one or more models over one vocabulary, each
// with a log10 probability and backoff in double precision, in memory.
//
// Words are numbered by an estimate::Vocabulary (so <unk>, <s> and </s> are
// 0, 1 and 2, and in the table from the start as 1-grams).  Add lists the
// n-grams of a source; an n-gram listed before keeps its values.  Close then
// lists every context (first n - 1 words) and suffix (last n - 1 words) of
// every n-gram that was missing, with the value 0 and `listed` false, and
// marks the n-grams that a longer one extends: the union G of the models'
// n-grams.  Entries of one order keep the order in which they were first
// listed, the added ones after the listed ones, so the same sources give
// the same table.
//
// Orders go up to QUARN_MAX_ORDER (a transform scores with loaded models);
// a source of a higher order is refused.
#ifndef LM_TRANSFORM_NGRAM_TABLE_H
#define LM_TRANSFORM_NGRAM_TABLE_H

#include "lm/estimate/ngram_record.hh"
#include "lm/estimate/vocabulary.hh"
#include "lm/max_order.hh"
#include "lm/transform/ngram_source.hh"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace lm {
namespace transform {

using estimate::WordId;

// The words of an n-gram in text order; the unused tail holds kNoWord.
typedef std::array<WordId, QUARN_MAX_ORDER> NgramKey;

struct TableEntry {
  NgramKey words;
  double log10_prob = 0;
  double log10_backoff = 0;
  // Whether a source listed it (or Close added it).
  bool listed = false;
  // Whether an n-gram of the next order has it as its context.
  bool extended = false;
};

class NgramTable {
 public:
  NgramTable();

  template <NgramSource Source> void Add(Source &source) {
    CheckOrder(source.Counts().size());
    ListedNgram ngram;
    while (source.Next(ngram)) Add(ngram);
  }

  void Close();

  // Keeps the entries of order n whose keep[n - 1][index] is true, in their
  // order, and marks again the ones a kept longer n-gram extends; orders
  // left empty at the top are dropped.  The kept entries must hold every
  // context and suffix of each other (a closed table stays closed).
  void Retain(const std::vector<std::vector<bool>> &keep);

  // The largest order added.
  unsigned Order() const { return static_cast<unsigned>(orders_.size()); }

  const estimate::Vocabulary &Words() const { return vocabulary_; }

  // The entries of order n (1 to Order()).
  std::vector<TableEntry> &Entries(unsigned n) { return orders_[n - 1].entries; }
  const std::vector<TableEntry> &Entries(unsigned n) const { return orders_[n - 1].entries; }

  // The entry of the n words at `words` (text order), or null.
  const TableEntry *Find(const WordId *words, unsigned n) const;
  TableEntry *Find(const WordId *words, unsigned n) {
    return const_cast<TableEntry *>(static_cast<const NgramTable &>(*this).Find(words, n));
  }

 private:
  struct KeyHash {
    std::size_t operator()(const NgramKey &key) const;
  };
  struct Level {
    std::vector<TableEntry> entries;
    std::unordered_map<NgramKey, std::size_t, KeyHash> index;
  };

  void CheckOrder(std::size_t order);
  void Add(const ListedNgram &ngram);
  // The entry of `key` of order n, added unlisted when missing.
  TableEntry &Insert(const NgramKey &key, unsigned n);
  // Rebuilds the index of a level from its entries.
  static void Reindex(Level &level);

  estimate::Vocabulary vocabulary_;
  std::vector<Level> orders_;
};

// The first `n` words of an entry's key (or of a key) followed by kNoWord.
NgramKey Prefix(const NgramKey &key, unsigned n);
// Words 1 to n - 1 of an n-gram's key, moved to the front.
NgramKey Suffix(const NgramKey &key, unsigned n);

}  // namespace transform
}  // namespace lm

#endif  // LM_TRANSFORM_NGRAM_TABLE_H
