// Next-word top-k against a scan of the vocabulary, on one model.
//
// Usage: next_words_bench MODEL TEXT [K] [LINES]
//   MODEL  ARPA text or a trie binary file
//   TEXT   one sentence per line; every context of its first LINES lines
//          (default 200) is asked for, from <s> on
//   K      words per call (default 10)
//
// Prints the index's build time and bytes per n-gram (its vectors' sizes
// over the n-grams of order 2 and up), then microseconds per call of
// lm::ngram::NextWords::TopNext and of the scan (BaseScore of every word,
// then the top K), and whether both give the same words and values.
#include "lm/config.hh"
#include "lm/model.hh"
#include "lm/model_words.hh"
#include "lm/next_words.hh"
#include "lm/state.hh"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using lm::ngram::NextWords;

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The state before each word of each line and after the last.
std::vector<lm::ngram::State> Contexts(const lm::base::Model &model, const char *text, std::size_t lines) {
  std::vector<lm::ngram::State> contexts;
  std::ifstream in(text);
  std::string line;
  for (std::size_t i = 0; i < lines && std::getline(in, line); ++i) {
    lm::ngram::State state;
    model.BeginSentenceWrite(&state);
    contexts.push_back(state);
    std::istringstream words(line);
    for (std::string word; words >> word;) {
      lm::ngram::State next;
      model.BaseScore(&state, model.VocabularyView().Index(word), &next);
      state = next;
      contexts.push_back(state);
    }
  }
  return contexts;
}

std::vector<NextWords::Scored> Scan(const lm::base::Model &model, const lm::ngram::State &state,
                                    lm::WordIndex words, std::size_t k) {
  std::vector<NextWords::Scored> all;
  lm::ngram::State out;
  for (lm::WordIndex word = 0; word < words; ++word) {
    if (word != model.VocabularyView().BeginSentenceIndex()) all.push_back({word, model.BaseScore(&state, word, &out)});
  }
  const std::size_t kept = std::min(k, all.size());
  std::partial_sort(all.begin(), all.begin() + kept, all.end(), [](const auto &a, const auto &b) {
    return a.log_prob != b.log_prob ? a.log_prob > b.log_prob : a.word < b.word;
  });
  all.resize(kept);
  return all;
}

bool Same(const std::vector<NextWords::Scored> &a, const std::vector<NextWords::Scored> &b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].word != b[i].word || a[i].log_prob != b[i].log_prob) return false;
  return true;
}

}  // namespace

int main(int argc, char *argv[]) {
  if (argc < 3) {
    std::fprintf(stderr, "Usage: %s MODEL TEXT [K] [LINES]\n", argv[0]);
    return 2;
  }
  const std::size_t k = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 10;
  const std::size_t lines = argc > 4 ? std::strtoul(argv[4], nullptr, 10) : 200;
  lm::ngram::Config config;
  config.message_stream = nullptr;
  const std::unique_ptr<lm::base::Model> model(lm::ngram::LoadVirtual(argv[1], config));
  const std::vector<uint64_t> counts = lm::ngram::ModelCounts(argv[1]);
  uint64_t above_unigrams = 0;
  for (std::size_t n = 1; n < counts.size(); ++n) above_unigrams += counts[n];

  auto start = std::chrono::steady_clock::now();
  const NextWords next(argv[1], *model, config);
  std::printf("index build  %.2f s, %.1f bytes per n-gram of order 2 and up (without the words)\n", Seconds(start),
              (12.0 * above_unigrams + 4.0 * counts[0]) / above_unigrams);

  const std::vector<lm::ngram::State> contexts = Contexts(*model, argv[2], lines);
  std::vector<std::vector<NextWords::Scored>> fast(contexts.size()), slow(contexts.size());
  start = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < contexts.size(); ++i) fast[i] = next.TopNext(contexts[i], k);
  const double fast_seconds = Seconds(start);
  start = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < contexts.size(); ++i) slow[i] = Scan(*model, contexts[i], counts[0], k);
  const double slow_seconds = Seconds(start);
  bool same = true;
  for (std::size_t i = 0; i < contexts.size(); ++i) same = same && Same(fast[i], slow[i]);
  std::printf("%zu contexts, k = %zu\nTopNext  %9.1f us per call\nscan     %9.1f us per call\nsame: %s\n",
              contexts.size(), k, 1e6 * fast_seconds / contexts.size(), 1e6 * slow_seconds / contexts.size(),
              same ? "yes" : "no");
  return same ? 0 : 1;
}
