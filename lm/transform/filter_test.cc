// Filter against the naive selection (the model's entries whose words a set
// lists, read straight from the text), and against the model itself: on
// sentences within the vocabulary, the filtered model gives every word the
// same log10 probability, bit for bit, and the same n-gram length, loaded
// as every type, while its states are never longer.  Text held back in a
// temporary file gives the same bytes as text held in memory, one pass for
// many sets the same models as one pass per set, and every input that
// cannot be filtered throws.
#include "lm/transform/filter.hh"

#include "lm/estimate/arpa_table_for_test.hh"
#include "lm/estimate/arpa_tables_match_for_test.hh"
#include "lm/estimate/text_source.hh"
#include "lm/model.hh"
#include "lm/model_type.hh"
#include "lm/state.hh"
#include "util/exception.hh"
#include "util/temp_file_for_test.hh"
#include "util/tokenize_piece.hh"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace lm {
namespace transform {
namespace {

const char kGenesis[] = "data/kjv-genesis.arpa";
const char kText[] = "data/kjv-genesis-exodus.txt";

// Some values need all nine digits of a float.  "b" has a zero backoff and one extension, "b c", which a set without "c"
// drops: the filtered model then keeps no state after "b".  "<unk>" appears
// only in an n-gram; "a b c" ends a 3-gram whose backoffs are all absent.
const char kSmall[] =
    "\\data\\\nngram 1=5\nngram 2=4\nngram 3=2\n\n"
    "\\1-grams:\n-1\t<s>\t-0.5\n-1.25\t</s>\n-0.5\ta\t-0.25\n-0.75\tb\t0\n-0.875\tc\t-0.125\n\n"
    "\\2-grams:\n-0.3\t<s> a\t-0.2\n-0.412345678\ta b\t-0.123456789\n-0.2\tb c\n-0.6\ta <unk>\n\n"
    "\\3-grams:\n-0.1\t<s> a b\n-0.05\ta b c\n\n\\end\\\n";

std::vector<std::string> LinesOf(const char *path, std::size_t from, std::size_t to) {
  estimate::FileLineSource source({path});
  std::vector<std::string> lines;
  StringPiece line;
  for (std::size_t number = 0; source.Next(line) && number < to; ++number) {
    if (number >= from) lines.emplace_back(line.data(), line.size());
  }
  return lines;
}

std::vector<std::string> WordsOf(const std::string &line) {
  std::vector<std::string> words;
  for (util::TokenIter<util::BoolCharacter, true> word(line, util::BoolCharacter(util::kSpaces)); word; ++word) {
    words.emplace_back(word->data(), word->size());
  }
  return words;
}

std::string FilteredText(const std::string &model, const FilterWords &words, std::size_t k = 0,
                         const FilterOptions &options = FilterOptions()) {
  const FilteredModels models = Filter(model, words, options);
  util::TempFileForTest out;
  {
    util::scoped_fd fd(util::CreateOrThrow(out.Name()));
    models.WriteArpa(k, fd.get());
  }
  return out.Read();
}

FilterWords SetOf(const std::vector<std::string> &listed) {
  FilterWords words;
  words.BeginSet();
  for (const std::string &word : listed) words.Add(word);
  return words;
}

estimate::ArpaEntry AsFloats(estimate::ArpaEntry entry) {
  entry.log10_prob = static_cast<float>(entry.log10_prob);
  if (entry.log10_backoff) entry.log10_backoff = static_cast<float>(*entry.log10_backoff);
  return entry;
}

estimate::ArpaTable AsFloats(estimate::ArpaTable table) {
  for (auto &order : table.orders) {
    for (auto &[ngram, entry] : order) entry = AsFloats(entry);
  }
  return table;
}

// The naive selection: the entries of `model` all of whose words are in
// `listed` or special, with their values as the model reads them (32-bit
// floats); a zero backoff is the same as none.
estimate::ArpaTable NaiveFilter(const estimate::ArpaTable &model, std::vector<std::string> listed) {
  listed.insert(listed.end(), {"<s>", "</s>", "<unk>"});
  const std::set<std::string> kept(listed.begin(), listed.end());
  estimate::ArpaTable filtered;
  filtered.orders.resize(model.orders.size());
  for (std::size_t n = 0; n < model.orders.size(); ++n) {
    for (auto [ngram, entry] : model.orders[n]) {
      bool all = true;
      for (const std::string &word : ngram) all = all && kept.count(word);
      if (!all) continue;
      if (entry.log10_backoff && *entry.log10_backoff == 0.0) entry.log10_backoff.reset();
      filtered.orders[n][ngram] = AsFloats(entry);
    }
    filtered.counts.push_back(filtered.orders[n].size());
  }
  return filtered;
}

struct SelectionCase {
  const char *name;
  std::string model;  // ARPA text
  std::vector<std::string> words;
};

TEST(FilterTest, KeepsTheEntriesOfTheNaiveSelection) {
  std::vector<std::string> genesis_words;
  for (const std::string &line : LinesOf(kText, 100, 140)) {
    for (const std::string &word : WordsOf(line)) genesis_words.push_back(word);
  }
  // The test's reader of ARPA text wants a blank line before "\end\".
  std::string genesis;
  {
    std::ifstream file(kGenesis);
    genesis.assign(std::istreambuf_iterator<char>(file), {});
    genesis.insert(genesis.rfind("\\end\\"), "\n");
  }
  const SelectionCase cases[] = {
      {"small, a b", kSmall, {"a", "b"}},
      {"small, every word", kSmall, {"a", "b", "c"}},
      {"small, words the model lacks", kSmall, {"x", "y"}},
      {"Genesis, the words of 40 verses", genesis, genesis_words},
      {"Genesis, one word", genesis, {"god"}},
  };
  for (const SelectionCase &c : cases) {
    SCOPED_TRACE(c.name);
    const util::TempFileForTest model(c.model), filtered(FilteredText(model.Name(), SetOf(c.words)));
    EXPECT_TRUE(estimate::ArpaTablesMatch(NaiveFilter(estimate::ReadArpaTableForTest(model.Name()), c.words),
                                          AsFloats(estimate::ReadArpaTableForTest(filtered.Name())), 0.0));
  }
}

bool SameBits(float a, float b) { return !std::memcmp(&a, &b, sizeof(float)); }

class FilterScoreTest : public ::testing::TestWithParam<ngram::ModelType> {};

TEST_P(FilterScoreTest, ScoresInVocabularyTextExactlyAsTheModel) {
  const std::vector<std::string> sentences = LinesOf(kText, 200, 260);
  std::vector<std::string> listed;
  for (const std::string &sentence : sentences) {
    for (const std::string &word : WordsOf(sentence)) listed.push_back(word);
  }
  const util::TempFileForTest filtered(FilteredText(kGenesis, SetOf(listed)));
  ngram::Config config;
  config.message_stream = nullptr;
  const std::unique_ptr<base::Model> model(ngram::LoadVirtual(kGenesis, config, ngram::PROBING));
  const std::unique_ptr<base::Model> cut(ngram::LoadVirtual(filtered.Name(), config, GetParam()));
  const bool quantized = GetParam() == ngram::QUANT_TRIE || GetParam() == ngram::QUANT_ARRAY_TRIE;
  for (const std::string &sentence : sentences) {
    ngram::State model_state, cut_state, next;
    model->BeginSentenceWrite(&model_state);
    cut->BeginSentenceWrite(&cut_state);
    std::vector<std::string> words = WordsOf(sentence);
    words.push_back("</s>");
    for (const std::string &word : words) {
      SCOPED_TRACE(sentence + " / " + word);
      const FullScoreReturn expected = model->BaseFullScore(&model_state, model->VocabularyView().Index(word), &next);
      model_state = next;
      const FullScoreReturn got = cut->BaseFullScore(&cut_state, cut->VocabularyView().Index(word), &next);
      cut_state = next;
      // Quantized weights come from bins trained on each model's own values.
      if (!quantized) {
        EXPECT_TRUE(SameBits(expected.prob, got.prob)) << expected.prob << " " << got.prob;
      }
      EXPECT_EQ(expected.ngram_length, got.ngram_length);
      EXPECT_LE(cut_state.length, model_state.length);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryType, FilterScoreTest, ::testing::ValuesIn(ngram::kAllModelTypes));

TEST(FilterTest, KeepsOnlyTheStateThatAKeptNGramExtends) {
  const util::TempFileForTest small(kSmall), filtered(FilteredText(small.Name(), SetOf({"a", "b"})));
  ngram::Config config;
  config.message_stream = nullptr;
  for (const char *path : {small.Name(), filtered.Name()}) {
    const std::unique_ptr<base::Model> model(ngram::LoadVirtual(path, config));
    ngram::State state, after_b;
    model->NullContextWrite(&state);
    const float prob = model->BaseScore(&state, model->VocabularyView().Index("b"), &after_b);
    EXPECT_EQ(-0.75f, prob);
    EXPECT_EQ(path == small.Name() ? 1 : 0, after_b.length);
  }
}

TEST(FilterTest, HeldBackTextAndOnePassForManySetsGiveTheSameModels) {
  const std::vector<std::string> lines = LinesOf(kText, 300, 370);
  std::string text;
  for (const std::string &line : lines) text += line + '\n';
  const util::TempFileForTest per_line(text);
  const FilterWords words = FilterWords::PerLine(per_line.Name());
  ASSERT_EQ(lines.size(), words.Sets());
  FilterOptions spilling;
  spilling.memory = 1000;
  spilling.temp_prefix = "/tmp/quarn_filter_test_";
  for (std::size_t k = 0; k < lines.size(); k += 13) {
    SCOPED_TRACE(lines[k]);
    const std::string alone = FilteredText(kGenesis, SetOf(WordsOf(lines[k])));
    EXPECT_EQ(alone, FilteredText(kGenesis, words, k));
    EXPECT_EQ(alone, FilteredText(kGenesis, words, k, spilling));
  }
}

TEST(FilterTest, WordListsFromFiles) {
  const util::TempFileForTest list("the\tlord  god\n\nmoses\r\n");
  const FilterWords words = FilterWords::FromWordList(list.Name());
  EXPECT_EQ(1u, words.Sets());
  for (const char *word : {"the", "lord", "god", "moses", "<s>", "</s>", "<unk>"}) {
    EXPECT_TRUE(words.Row(ngram::HashForVocab(StringPiece(word)))) << word;
  }
  EXPECT_FALSE(words.Row(ngram::HashForVocab(StringPiece("aaron"))));
}

struct ErrorCase {
  const char *name;
  std::string words;  // contents of the word list; "missing" for none
  std::string model;  // contents of the model; "missing" for none
  const char *message;
};

TEST(FilterTest, RefusesWhatCannotBeFiltered) {
  std::string binary_model;
  {
    const util::TempFileForTest small(kSmall), binary;
    ngram::Config config;
    config.message_stream = nullptr;
    config.binary_output_path = binary.Name();
    delete ngram::LoadVirtual(small.Name(), config);
    binary_model = binary.Read();
  }
  const ErrorCase cases[] = {
      {"no word list", "missing", kSmall, "No such file"},
      {"an empty word list", " \n\n", kSmall, "lists no word"},
      {"special words only", "<s> </s> <unk>\n", kSmall, "lists no word"},
      {"no model", "a", "missing", "No such file"},
      {"a binary model", "a", binary_model, "binary model file"},
      {"a word not among the 1-grams", "a",
       "\\data\\\nngram 1=2\nngram 2=1\n\n\\1-grams:\n-1\t<s>\n-1\ta\n\n\\2-grams:\n-1\ta d\n\n\\end\\\n",
       "was not seen in the unigrams"},
      {"a bad number", "a", "\\data\\\nngram 1=1\n\n\\1-grams:\n-x\ta\n\n\\end\\\n", "in the 1-gram at byte"},
      {"a missing end", "a", "\\data\\\nngram 1=1\n\n\\1-grams:\n-1\ta\n", "End of file"},
  };
  for (const ErrorCase &c : cases) {
    SCOPED_TRACE(c.name);
    const util::TempFileForTest words(c.words), model(c.model);
    const std::string words_path = c.words == "missing" ? "/nonexistent/words" : words.Name();
    const std::string model_path = c.model == "missing" ? "/nonexistent/model" : model.Name();
    try {
      Filter(model_path, FilterWords::FromWordList(words_path), FilterOptions());
      ADD_FAILURE() << "no exception";
    } catch (const util::Exception &e) {
      EXPECT_NE(std::string::npos, std::string(e.what()).find(c.message)) << e.what();
    }
  }
}

}  // namespace
}  // namespace transform
}  // namespace lm
