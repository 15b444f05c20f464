/*
 * Checks NextWords against a brute-force ranking of the whole vocabulary, for models of orders 2
 * to 5 estimated from shipped text, loaded both from ARPA and from a trie binary. Each held-out
 * line is walked word by word. At every state, TopNext for k of 1, 5 and the vocabulary size must
 * give the brute-force words and log probabilities bit for bit. Other tests check that
 * LazyNextWords hands every thread the same index and that a hash-table binary is refused with
 * FormatLoadException.
 */
#include "lm/next_words.hh"

#include "lm/lm_exception.hh"
#include "lm/model.hh"
#include "lm/model_words.hh"
#include "lm/text_model_for_test.hh"
#include "util/temp_file_for_test.hh"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace lm {
namespace ngram {
namespace {

using util::TempFileForTest;

// Every word but <s>, scored after `state` and sorted likeliest first, ties
// by identifier: the definition TopNext answers from.
std::vector<NextWords::Scored> BruteForce(const base::Model &model, const State &state, WordIndex words) {
  std::vector<NextWords::Scored> all;
  State out;
  for (WordIndex word = 0; word < words; ++word) {
    if (word != model.VocabularyView().BeginSentenceIndex()) all.push_back({word, model.BaseScore(&state, word, &out)});
  }
  // `all` was filled in increasing identifier order, so stable_sort breaks ties by identifier,
  // matching Before.
  std::stable_sort(all.begin(), all.end(), [](const NextWords::Scored &a, const NextWords::Scored &b) {
    return a.log_prob > b.log_prob;
  });
  return all;
}

void ExpectTopNextAsBruteForce(const base::Model &model, const NextWords &next, const std::vector<std::string> &text,
                               WordIndex words) {
  for (const std::string &line : text) {
    State states[2];
    model.BeginSentenceWrite(&states[0]);
    std::istringstream in(line);
    unsigned current = 0;
    // states[current] is the context; the word's successor state goes into the other slot, and
    // current flips after each word.
    for (std::string word;; current = 1 - current) {
      // The ranking is taken before the next word is read, so the begin-sentence state and the
      // state after the last word are both checked.
      const std::vector<NextWords::Scored> expected = BruteForce(model, states[current], words);
      // k = words is one more than the candidates (<s> is excluded), so the size check also covers
      // the min clamp.
      for (std::size_t k : {std::size_t{1}, std::size_t{5}, std::size_t{words}}) {
        const std::vector<NextWords::Scored> got = next.TopNext(states[current], k);
        ASSERT_EQ(std::min(k, expected.size()), got.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
          ASSERT_EQ(expected[i].word, got[i].word) << line << " k " << k << " rank " << i;
          // Comparing bit patterns also tells -0 from 0, so any rescoring that differs from
          // BaseScore fails.
          ASSERT_EQ(std::bit_cast<uint32_t>(expected[i].log_prob), std::bit_cast<uint32_t>(got[i].log_prob));
        }
      }
      if (!(in >> word)) break;
      model.BaseScore(&states[current], model.VocabularyView().Index(word), &states[1 - current]);
    }
  }
}

TEST(NextWordsTest, TopNextIsTheBruteForceTopForOrdersTwoToFive) {
  const std::vector<std::string> lines = ShippedTextLines(150);
  // The last 8 lines are held out of estimation, so the walked contexts include n-grams the model
  // never saw.
  const std::vector<std::string> held_out(lines.end() - 8, lines.end());
  for (unsigned order = 2; order <= 5; ++order) {
    SCOPED_TRACE("order " + std::to_string(order));
    TempFileForTest arpa, trie;
    EstimateForTest(order, std::vector<std::string>(lines.begin(), lines.end() - 8), arpa.Name());
    Config writing = Quiet();
    writing.binary_output_path = trie.Name();
    // Built only to write the trie file, then discarded.
    std::unique_ptr<base::Model>(LoadVirtual(arpa.Name(), writing, TRIE));
    for (const char *file : {arpa.Name(), trie.Name()}) {
      const std::unique_ptr<base::Model> model(LoadVirtual(file, Quiet()));
      const NextWords next(file, *model, Quiet());
      // The number of words ModelWords lists in the file is taken as the vocabulary size.
      ExpectTopNextAsBruteForce(*model, next, held_out, static_cast<WordIndex>(ModelWords(file).size()));
    }
  }
}

TEST(NextWordsTest, LazyIndexIsBuiltOnceForEveryThread) {
  TempFileForTest arpa;
  EstimateForTest(3, ShippedTextLines(40), arpa.Name());
  const std::unique_ptr<base::Model> model(LoadVirtual(arpa.Name(), Quiet()));
  const LazyNextWords lazy(arpa.Name(), *model, Quiet());
  std::vector<const NextWords *> got(4);
  {
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < got.size(); ++i) threads.emplace_back([&, i] { got[i] = &lazy.Get(); });
  }
  for (const NextWords *next : got) EXPECT_EQ(got[0], next);
  // </s>'s identifier must map back to its spelling, which checks the renumbering from trie to
  // model.
  EXPECT_EQ("</s>", got[0]->Word(model->VocabularyView().EndSentenceIndex()));
}

TEST(NextWordsTest, HashTablesAreRefused) {
  TempFileForTest arpa, binary;
  EstimateForTest(2, ShippedTextLines(20), arpa.Name());
  Config writing = Quiet();
  writing.binary_output_path = binary.Name();
  std::unique_ptr<base::Model>(LoadVirtual(arpa.Name(), writing, PROBING));
  const std::unique_ptr<base::Model> model(LoadVirtual(binary.Name(), Quiet()));
  // A PROBING binary must be refused when the index is built.
  EXPECT_THROW(NextWords(binary.Name(), *model, Quiet()), FormatLoadException);
}

}  // namespace
}  // namespace ngram
}  // namespace lm
