/*
 * Keeps each order's entries in a vector, with a hash index from the full key to the entry's
 * place, so entries stay in first-listed order while Find and Insert look keys up by hash. Add
 * maps words to ids through the vocabulary and fills in only an n-gram's first listing. Close
 * walks the orders from the top down, inserting every missing context and suffix. Retain compacts
 * the vectors, rebuilds the indices and sets the extended flags again. Keys are fixed-size arrays
 * padded with kNoWord, so an n-gram and its padding hash and compare as one value.
 */
#include "lm/transform/ngram_table.hh"

#include "lm/lm_exception.hh"
#include "util/murmur_hash.hh"

#include <algorithm>

namespace lm {
namespace transform {

NgramKey Prefix(const NgramKey &key, unsigned n) {
  NgramKey prefix;
  // Filling first makes the padding kNoWord, so this key equals the one Find builds for the same n
  // words.
  prefix.fill(estimate::kNoWord);
  std::copy(key.begin(), key.begin() + n, prefix.begin());
  return prefix;
}

NgramKey Suffix(const NgramKey &key, unsigned n) {
  NgramKey suffix;
  suffix.fill(estimate::kNoWord);
  // For example, the key {a, b, c, kNoWord, ...} with n = 3 gives {b, c, kNoWord, ...}.
  std::copy(key.begin() + 1, key.begin() + n, suffix.begin());
  return suffix;
}

std::size_t NgramTable::KeyHash::operator()(const NgramKey &key) const {
  // The whole array is hashed, padding included, which gives one hash per n-gram because every
  // key's unused tail is kNoWord.
  return util::MurmurHashNative(key.data(), sizeof(key), 0);
}

NgramTable::NgramTable() : orders_(1) {
  NgramKey key;
  key.fill(estimate::kNoWord);
  // The three special words are in every table as 1-grams, unlisted until a source lists them.
  for (WordId word : {estimate::kUnk, estimate::kBeginSentence, estimate::kEndSentence}) {
    key[0] = word;
    Insert(key, 1);
  }
}

void NgramTable::CheckOrder(std::size_t order) {
  UTIL_THROW_IF(order > QUARN_MAX_ORDER, FormatLoadException,
                "A model of order " << order << " is beyond the highest order " << QUARN_MAX_ORDER
                                    << " that quarn loads");
  // Orders only grow, so a later source of lower order leaves the higher orders in place.
  if (order > orders_.size()) orders_.resize(order);
}

void NgramTable::Add(const ListedNgram &ngram) {
  const unsigned n = static_cast<unsigned>(ngram.words.size());
  NgramKey key;
  key.fill(estimate::kNoWord);
  for (unsigned i = 0; i < n; ++i) key[i] = vocabulary_.Index(ngram.words[i]);
  TableEntry &entry = Insert(key, n);
  // A later source's listing of the same n-gram is ignored, so the first source's values stay.
  if (entry.listed) return;
  entry.listed = true;
  entry.log10_prob = ngram.log10_prob;
  // A missing backoff is stored as 0, which is log10 of 1.
  entry.log10_backoff = ngram.log10_backoff.value_or(0.0);
}

TableEntry &NgramTable::Insert(const NgramKey &key, unsigned n) {
  Level &level = orders_[n - 1];
  // The new entry's index is the size before the push, so the map and the vector agree once the
  // entry is appended.
  const auto [at, added] = level.index.emplace(key, level.entries.size());
  if (added) {
    level.entries.emplace_back();
    level.entries.back().words = key;
  }
  return level.entries[at->second];
}

void NgramTable::Close() {
  // The top-down order matters: contexts and suffixes added to order n - 1 are themselves closed
  // when the loop reaches n - 1.
  for (unsigned n = Order(); n >= 2; --n) {
    // Insert may grow order n - 1 only, so indices into order n stay valid.
    for (std::size_t i = 0; i < Entries(n).size(); ++i) {
      const NgramKey words = Entries(n)[i].words;
      Insert(Prefix(words, n - 1), n - 1).extended = true;
      Insert(Suffix(words, n), n - 1);
    }
  }
}

void NgramTable::Retain(const std::vector<std::vector<bool>> &keep) {
  for (unsigned n = 1; n <= Order(); ++n) {
    std::vector<TableEntry> &entries = Entries(n);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (!keep[n - 1][i]) continue;
      entries[kept] = entries[i];
      // Flags are cleared here and set again below, because a dropped longer n-gram may have been
      // the only one that extended an entry.
      entries[kept++].extended = false;
    }
    entries.resize(kept);
    Reindex(orders_[n - 1]);
  }
  while (Order() > 1 && Entries(Order()).empty()) orders_.pop_back();
  for (unsigned n = Order(); n >= 2; --n) {
    // Find is not null here as long as the caller kept every context of each kept entry.
    for (const TableEntry &entry : Entries(n)) Find(entry.words.data(), n - 1)->extended = true;
  }
}

void NgramTable::Reindex(Level &level) {
  level.index.clear();
  for (std::size_t i = 0; i < level.entries.size(); ++i) level.index.emplace(level.entries[i].words, i);
}

const TableEntry *NgramTable::Find(const WordId *words, unsigned n) const {
  NgramKey key;
  key.fill(estimate::kNoWord);
  std::copy(words, words + n, key.begin());
  const Level &level = orders_[n - 1];
  const auto found = level.index.find(key);
  return found == level.index.end() ? nullptr : &level.entries[found->second];
}

}  // namespace transform
}  // namespace lm
