/*
 * Checks DumpARPA by round trips. It dumps the shipped model and a small pruned one and compares
 * the parsed tables. It rebuilds unquantized tries from a dump and compares the files byte for
 * byte, and it compares the scores of every trie type with those of its dump on held-out
 * sentences. It also expects hash-table files to be refused with a message that gives the reason.
 * Each test owns the temporary files the helpers write into.
 */
#include "lm/arpa_dump.hh"

#include "lm/estimate/arpa_table_for_test.hh"
#include "lm/lm_exception.hh"
#include "lm/model.hh"
#include "lm/state.hh"
#include "util/file.hh"
#include "util/temp_file_for_test.hh"

#include <gtest/gtest.h>

#include <bit>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace lm {
namespace ngram {
namespace {

using estimate::ArpaEntry;
using estimate::ArpaTable;
using estimate::ReadArpaTableForTest;
using util::TempFileForTest;

const char kModel[] = "data/kjv-genesis.arpa";
const char kText[] = "data/kjv-genesis-exodus.txt";

Config Quiet() {
  Config config;
  config.message_stream = nullptr;
  return config;
}

// The file is closed when out leaves scope, after DumpARPA returns, since DumpARPA leaves it open.
void Dump(const char *model, const TempFileForTest &arpa) {
  util::scoped_fd out(util::CreateOrThrow(arpa.Name()));
  DumpARPA(model, Quiet(), out.get());
}

void Build(const char *arpa, ModelType type, const TempFileForTest &binary) {
  Config config = Quiet();
  config.binary_output_path = binary.Name();
  // The model is built only for its side effect of writing the binary file, and is destroyed at
  // once.
  std::unique_ptr<base::Model>(LoadVirtual(arpa, config, type));
}

// What a backoff means to the scorer: an absent one is 0.
float BackoffValue(const ArpaEntry &entry) { return static_cast<float>(entry.log10_backoff.value_or(0.0)); }

// The table of the shipped model, whose last section runs into "\end\"
// without the blank line the test reader wants.
ArpaTable ShippedTable() {
  TempFileForTest model;
  std::ifstream file(kModel);
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // Adds a newline just before the last \end\, giving the blank line that closes the final section
  // for the test reader.
  const std::size_t end = text.rfind("\\end\\");
  model.Write(text.substr(0, end) + "\n" + text.substr(end));
  return ReadArpaTableForTest(model.Name());
}

TEST(ArpaDumpTest, ListsEveryNGramOfTheTextWithItsValues) {
  TempFileForTest dumped;
  Dump(kModel, dumped);
  const ArpaTable original = ShippedTable(), copy = ReadArpaTableForTest(dumped.Name());
  ASSERT_EQ(original.counts, copy.counts);
  for (std::size_t n = 0; n < original.orders.size(); ++n) {
    ASSERT_EQ(original.orders[n].size(), copy.orders[n].size());
    for (const auto &[words, entry] : original.orders[n]) {
      const auto found = copy.orders[n].find(words);
      ASSERT_NE(copy.orders[n].end(), found) << words.back();
      // Values are compared as floats, the precision the trie stores, since the text and the dump
      // may spell the same float differently.
      EXPECT_EQ(static_cast<float>(entry.log10_prob), static_cast<float>(found->second.log10_prob));
      // Through BackoffValue, an absent backoff equals an explicit 0.
      EXPECT_EQ(BackoffValue(entry), BackoffValue(found->second));
    }
  }
}

TEST(ArpaDumpTest, APrunedSuffixAppearsWithItsBackedOffProbability) {
  TempFileForTest arpa(
      "\\data\\\nngram 1=5\nngram 2=2\nngram 3=1\n"
      "\n\\1-grams:\n-1\t<unk>\n-2\t<s>\t-0.5\n-1.5\t</s>\n-0.75\ta\t-0.25\n-0.5\tb\t-0.125\n"
      "\n\\2-grams:\n-0.25\t<s> a\t-0.5\n-0.375\ta b\t-0.0625\n"
      "\n\\3-grams:\n-0.125\ta b </s>\n"
      "\n\\end\\\n");
  TempFileForTest dumped;
  Dump(arpa.Name(), dumped);
  const ArpaTable copy = ReadArpaTableForTest(dumped.Name());
  // The bigram count grows from 2 to 3: building the trie inserts b </s>, the suffix of the
  // trigram a b </s>.
  ASSERT_EQ((std::vector<uint64_t>{5, 3, 1}), copy.counts);
  // b </s> was pruned: p(</s>) + backoff(b).
  const ArpaEntry &blank = copy.orders[1].at({"b", "</s>"});
  EXPECT_EQ(-1.5f + -0.125f, static_cast<float>(blank.log10_prob));
  // The blank n-gram may carry no backoff or a zero one; both mean no backoff to the scorer.
  EXPECT_FALSE(blank.log10_backoff.has_value() && *blank.log10_backoff != 0.0);
}

// ARPA -> trie -> ARPA -> trie gives the same file.  (A quantized trie
// trains its bins again on the quantized values, which need not give the
// same bins.)
TEST(ArpaDumpTest, ATrieWrittenBackBuildsTheSameTrie) {
  for (ModelType type : {TRIE, ARRAY_TRIE}) {
    SCOPED_TRACE(kModelNames[type]);
    TempFileForTest first, dumped, second;
    Build(kModel, type, first);
    Dump(first.Name(), dumped);
    Build(dumped.Name(), type, second);
    // Compares the whole binary files' bytes, so any n-gram lost or value changed by the dump
    // shows.
    EXPECT_TRUE(first.Read() == second.Read());
  }
}

// The words of the held-out text (the end of the file), one sentence a line.
std::vector<std::vector<std::string>> HeldOutSentences() {
  std::ifstream text(kText);
  std::vector<std::string> lines;
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  std::vector<std::vector<std::string>> sentences;
  // Takes the last 300 lines, or all of them when the file is shorter; the min keeps the
  // subtraction from wrapping.
  for (std::size_t i = lines.size() - std::min<std::size_t>(lines.size(), 300); i < lines.size(); ++i) {
    std::istringstream words(lines[i]);
    sentences.emplace_back();
    for (std::string word; words >> word;) sentences.back().push_back(word);
    // Each sentence ends with </s> so that its score is compared too.
    sentences.back().push_back("</s>");
  }
  return sentences;
}

void ExpectSameScores(const base::Model &expected, const base::Model &model) {
  for (const std::vector<std::string> &sentence : HeldOutSentences()) {
    // states[0] and [1] carry the expected model's state in and out, and [2] and [3] the dumped
    // model's.
    State states[4];
    expected.BeginSentenceWrite(&states[0]);
    model.BeginSentenceWrite(&states[2]);
    for (const std::string &word : sentence) {
      const FullScoreReturn want =
          expected.BaseFullScore(&states[0], expected.VocabularyView().Index(word), &states[1]);
      const FullScoreReturn got = model.BaseFullScore(&states[2], model.VocabularyView().Index(word), &states[3]);
      // Compared as bit patterns, so even a difference in the last bit or in the sign of zero
      // fails.
      ASSERT_EQ(std::bit_cast<uint32_t>(want.prob), std::bit_cast<uint32_t>(got.prob)) << word;
      ASSERT_EQ(want.ngram_length, got.ngram_length) << word;
      states[0] = states[1];
      states[2] = states[3];
    }
  }
}

TEST(ArpaDumpTest, EveryTrieWrittenBackScoresAsItDoes) {
  for (ModelType type : {TRIE, QUANT_TRIE, ARRAY_TRIE, QUANT_ARRAY_TRIE}) {
    SCOPED_TRACE(kModelNames[type]);
    TempFileForTest binary, dumped;
    Build(kModel, type, binary);
    Dump(binary.Name(), dumped);
    const std::unique_ptr<base::Model> trie(LoadVirtual(binary.Name(), Quiet()));
    const std::unique_ptr<base::Model> text(LoadVirtual(dumped.Name(), Quiet()));
    ExpectSameScores(*trie, *text);
  }
}

TEST(ArpaDumpTest, HashTablesAreRefusedWithTheReason) {
  for (ModelType type : {PROBING, REST_PROBING}) {
    TempFileForTest binary, dumped;
    Build(kModel, type, binary);
    try {
      Dump(binary.Name(), dumped);
      FAIL() << "no exception";
    } catch (const FormatLoadException &e) {
      // Both parts of the message are looked for: the cause and the advice.
      EXPECT_NE(std::string::npos, std::string(e.what()).find("keep hashes of the words, not the words"));
      EXPECT_NE(std::string::npos, std::string(e.what()).find("Keep a copy of the ARPA file"));
    }
  }
}

}  // namespace
}  // namespace ngram
}  // namespace lm
