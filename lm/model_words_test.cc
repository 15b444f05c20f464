/*
 * Checks that ModelWords lists a model's 1-grams in the order the loaded model numbers them, for
 * ARPA text and for a binary file of each model type, and that ModelCounts gives one n-gram count
 * per order. The ARPA fixture lists <unk> third among the 1-grams and includes a word that is not
 * UTF-8. So the expected list moves <unk> to the front and keeps the rest in file order. A trie
 * written without its words must make ModelWords throw FormatLoadException.
 */
#include "lm/model_words.hh"

#include "lm/lm_exception.hh"
#include "lm/model.hh"
#include "util/temp_file_for_test.hh"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace lm {
namespace ngram {
namespace {

using util::TempFileForTest;

// <unk> is not the first 1-gram, and one word is not UTF-8.
const char kArpa[] =
    "\\data\\\n"
    "ngram 1=6\n"
    "ngram 2=3\n"
    "\n\\1-grams:\n"
    "-0.5\t<s>\t-0.3\n"
    "-0.7\tzebra\t-0.2\n"
    "-1.0\t<unk>\n"
    "-1.2\t</s>\n"
    "-0.9\t\xff\xfe\t-0.4\n"
    "-0.8\tapple\n"
    "\n\\2-grams:\n"
    "-0.3\t<s> zebra\n"
    "-0.4\tzebra \xff\xfe\n"
    "-0.6\t\xff\xfe </s>\n"
    "\n\\end\\\n";

Config Quiet() {
  Config config;
  config.message_stream = nullptr;
  return config;
}

// Every word is where the model's vocabulary puts it.
void ExpectModelOrder(const base::Model &model, const std::vector<std::string> &words) {
  // Index(word) must equal the word's position, so the list has to match the model's numbering
  // 0..n-1 and not merely hold the same set of words.
  for (std::size_t i = 0; i < words.size(); ++i) EXPECT_EQ(i, model.VocabularyView().Index(words[i])) << words[i];
}

TEST(ModelWordsTest, ArpaWordsAreTheUnigramsInTheProbingModelsOrder) {
  TempFileForTest arpa(kArpa);
  const std::vector<std::string> words = ModelWords(arpa.Name());
  // <unk> moves to identifier 0 and the other five keep the order the 1-gram section lists them
  // in.
  EXPECT_EQ((std::vector<std::string>{"<unk>", "<s>", "zebra", "</s>", "\xff\xfe", "apple"}), words);
  std::unique_ptr<base::Model> model(LoadVirtual(arpa.Name(), Quiet()));
  ExpectModelOrder(*model, words);
  EXPECT_EQ((std::vector<uint64_t>{6, 3}), ModelCounts(arpa.Name()));
}

TEST(ModelWordsTest, EveryBinaryTypeListsItsWordsInItsOwnOrder) {
  TempFileForTest arpa(kArpa);
  std::vector<std::string> unigrams = ModelWords(arpa.Name());
  // Sorted once, so that each binary type's words can be compared as a set with the ARPA words
  // while ExpectModelOrder checks the order.
  std::sort(unigrams.begin(), unigrams.end());
  for (ModelType type : kAllModelTypes) {
    SCOPED_TRACE(kModelNames[type]);
    TempFileForTest binary;
    Config config = Quiet();
    config.binary_output_path = binary.Name();
    // The temporary model is built only for its side effect of writing the binary file, and it is
    // destroyed at once.
    std::unique_ptr<base::Model>(LoadVirtual(arpa.Name(), config, type));
    std::vector<std::string> words = ModelWords(binary.Name());
    std::unique_ptr<base::Model> model(LoadVirtual(binary.Name(), Quiet()));
    ExpectModelOrder(*model, words);
    std::sort(words.begin(), words.end());
    EXPECT_EQ(unigrams, words);
    EXPECT_EQ((std::vector<uint64_t>{6, 3}), ModelCounts(binary.Name()));
  }
}

TEST(ModelWordsTest, ABinaryFileWithoutWordsSaysSo) {
  TempFileForTest arpa(kArpa), binary;
  Config config = Quiet();
  config.binary_output_path = binary.Name();
  // With words dropped, the trie file keeps no spellings for ModelWords to return.
  config.binary_keeps_words = false;
  std::unique_ptr<base::Model>(LoadVirtual(arpa.Name(), config, TRIE));
  try {
    ModelWords(binary.Name());
    FAIL() << "no exception";
  } catch (const FormatLoadException &e) {
    EXPECT_NE(std::string::npos, std::string(e.what()).find("was written without its words")) << e.what();
  }
}

}  // namespace
}  // namespace ngram
}  // namespace lm
