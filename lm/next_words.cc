/*
 * Builds the NextWords index from the model's trie and answers TopNext from it. The constructor
 * walks every n-gram of order 2 and up and renumbers trie identifiers into the model's. It records
 * pairs of a hashed context and the word listed after it, sorted and deduplicated, then orders
 * every word but <s> by its 1-gram score. Listed gathers the words stored under the hash of each
 * suffix of a state's context. TopNext adds the k likeliest unlisted words in that 1-gram order
 * and scores every candidate with BaseScore.
 */
#include "lm/next_words.hh"

#include "lm/trie_walk.hh"
#include "util/murmur_hash.hh"

#include <algorithm>
#include <string>

namespace lm {
namespace ngram {
namespace {

// Two contexts of one hash only add candidates, which are scored exactly.
uint64_t ContextHash(const WordIndex *newest_first, std::size_t length) {
  // The byte length is length * sizeof(WordIndex), so exactly the first `length` identifiers are
  // hashed; the constructor and Listed must lay out a context the same way for their hashes to
  // meet.
  return util::MurmurHashNative(newest_first, length * sizeof(WordIndex), 0);
}

// Likeliest first, ties by identifier.
bool Before(const NextWords::Scored &a, const NextWords::Scored &b) {
  // A strict weak order: for example (3, -1.2) comes before (1, -2.0), and at equal probability
  // the smaller identifier wins, so results do not depend on sort stability.
  return a.log_prob != b.log_prob ? a.log_prob > b.log_prob : a.word < b.word;
}

}  // namespace

NextWords::NextWords(const char *file, const base::Model &model, const Config &config) : model_(model) {
  const base::Vocabulary &vocab = model.VocabularyView();
  std::size_t vocabulary_size = 0;
  WithTrie(file, config, [&](const TrieView &trie) {
    // Kept outside the callback because the 1-gram loop below runs after WithTrie returns.
    vocabulary_size = trie.Words().size();
    // The trie's identifiers in the model's numbering.
    std::vector<WordIndex> ids;
    ids.reserve(trie.Words().size());
    for (const std::string &word : trie.Words()) ids.push_back(vocab.Index(word));
    words_.resize(trie.Words().size());
    // words_ is indexed by the model's identifier, so trie word i lands at slot ids[i]; every
    // model identifier must be below the trie's word count.
    for (std::size_t i = 0; i < ids.size(); ++i) words_[ids[i]] = trie.Words()[i];
    std::vector<WordIndex> context;
    for (unsigned char n = 2; n <= trie.Order(); ++n) {
      trie.VisitOrder(n, [&](const WordIndex *ngram, float, float) {
        context.assign(n - 1, 0);
        // ngram[0] is the word listed after the context ngram[1..n-1]. For a 3-gram, context
        // becomes {ids[ngram[1]], ids[ngram[2]]}, the same layout Listed hashes from State::words.
        for (unsigned char i = 1; i < n; ++i) context[i - 1] = ids[ngram[i]];
        listed_.emplace_back(ContextHash(context.data(), context.size()), ids[ngram[0]]);
      });
    }
  });
  std::sort(listed_.begin(), listed_.end());
  // Sorting by (hash, word) makes each hash's words contiguous for lower_bound in Listed; unique
  // drops a pair repeated when two contexts share a hash.
  listed_.erase(std::unique(listed_.begin(), listed_.end()), listed_.end());

  std::vector<Scored> unigrams;
  State ignored;
  for (WordIndex word = 0; word < vocabulary_size; ++word) {
    // <s> is left out of unigram_order_, so TopNext never offers it as a filler word.
    if (word != vocab.BeginSentenceIndex())
      unigrams.push_back({word, model.BaseScore(model.NullContextRecord(), word, &ignored)});
  }
  std::sort(unigrams.begin(), unigrams.end(), Before);
  for (const Scored &scored : unigrams) unigram_order_.push_back(scored.word);
}

void NextWords::Listed(const State &state, std::vector<WordIndex> &listed) const {
  listed.clear();
  // One lookup per suffix length from 1 to state.length. With state.length 0 nothing is listed,
  // and every word ranks by its 1-gram.
  for (unsigned char length = 1; length <= state.length; ++length) {
    const uint64_t hash = ContextHash(state.words, length);
    // Word 0 is the smallest identifier, so this finds the first pair carrying the hash.
    auto at = std::lower_bound(listed_.begin(), listed_.end(), std::make_pair(hash, WordIndex{0}));
    for (; at != listed_.end() && at->first == hash; ++at) listed.push_back(at->second);
  }
  std::sort(listed.begin(), listed.end());
  // A word can follow several suffixes, so the union is sorted and deduplicated; TopNext's
  // binary_search needs this order.
  listed.erase(std::unique(listed.begin(), listed.end()), listed.end());
  const WordIndex begin_sentence = model_.VocabularyView().BeginSentenceIndex();
  listed.erase(std::remove(listed.begin(), listed.end(), begin_sentence), listed.end());
}

std::vector<NextWords::Scored> NextWords::TopNext(const State &state, std::size_t k) const {
  std::vector<WordIndex> candidates;
  Listed(state, candidates);
  // Only these first entries are sorted, so the search below must not reach the unlisted words
  // appended after them.
  const std::size_t listed = candidates.size();
  // k unlisted words suffice: all of them share one backoff shift, so none past the first k in
  // 1-gram order can beat those k.
  for (std::size_t i = 0, added = 0; i < unigram_order_.size() && added < k; ++i) {
    if (std::binary_search(candidates.begin(), candidates.begin() + listed, unigram_order_[i])) continue;
    candidates.push_back(unigram_order_[i]);
    ++added;
  }
  std::vector<Scored> scored;
  scored.reserve(candidates.size());
  State out;
  for (WordIndex word : candidates) scored.push_back({word, model_.BaseScore(&state, word, &out)});
  const std::size_t kept = std::min(k, scored.size());
  // Only the top `kept` need ordering, using the same Before rule as the 1-gram order.
  std::partial_sort(scored.begin(), scored.begin() + kept, scored.end(), Before);
  scored.resize(kept);
  return scored;
}

const NextWords &LazyNextWords::Get() const {
  // call_once leaves the flag unset if the constructor throws, so a later Get retries; callers
  // that arrive during a build wait for it to finish.
  std::call_once(once_, [this] { built_ = std::make_unique<const NextWords>(file_.c_str(), model_, config_); });
  return *built_;
}

}  // namespace ngram
}  // namespace lm
