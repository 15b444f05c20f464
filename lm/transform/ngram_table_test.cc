/*
 * Builds tables from a pruned model and a second small model. It checks what Close adds and marks,
 * what Retain keeps, drops and marks again, and that a source above QUARN_MAX_ORDER is refused.
 * The helpers turn an entry's ids back into words and find a word's id by scanning the vocabulary.
 */
#include "lm/transform/ngram_table.hh"

#include "lm/transform/ngram_source.hh"
#include "lm/transform/pruned_model_for_test.hh"
#include "util/exception.hh"
#include "util/temp_file_for_test.hh"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace lm {
namespace transform {
namespace {

// This model's only 2-gram, "a b", is also in the pruned model with another value, so the test can
// see which listing is kept.
const char kOther[] =
    "\\data\\\nngram 1=4\nngram 2=1\n\n\\1-grams:\n-1\t<unk>\n-99\t<s>\n-0.1\t</s>\n-0.2\ta\n\n\\2-grams:\n"
    "-0.9\ta b\n\n\\end\\\n";

std::vector<std::string> Words(const NgramTable &table, const TableEntry &entry, unsigned n) {
  std::vector<std::string> words;
  for (unsigned i = 0; i < n; ++i) words.push_back(table.Words().Word(entry.words[i]).as_string());
  return words;
}

WordId Id(const NgramTable &table, const std::string &word) {
  // Scans every id in turn; a word that is absent yields kNoWord.
  for (WordId id = 0; id < table.Words().Size(); ++id)
    if (table.Words().Word(id) == StringPiece(word)) return id;
  return estimate::kNoWord;
}

TEST(NgramTableTest, CloseAddsContextsAndSuffixesAndMarksExtensions) {
  util::TempFileForTest pruned(kPrunedModel), other(kOther);
  NgramTable table;
  ArpaNgramSource first(pruned.Name()), second(other.Name());
  table.Add(first);
  table.Add(second);
  table.Close();
  // The table's order is the highest over both sources: 3, from the pruned model.
  ASSERT_EQ(3u, table.Order());
  // The first listing keeps its values; added n-grams come after the listed.
  ASSERT_EQ(4u, table.Entries(2).size());
  EXPECT_EQ((std::vector<std::string>{"a", "b"}), Words(table, table.Entries(2)[1], 2));
  // -0.4 is the pruned model's value for "a b"; the second source's -0.9 is ignored because the
  // pruned model was added first.
  EXPECT_EQ(-0.4f, table.Entries(2)[1].log10_prob);
  EXPECT_EQ((std::vector<std::string>{"<s>", "b"}), Words(table, table.Entries(2)[2], 2));
  EXPECT_EQ((std::vector<std::string>{"b", "</s>"}), Words(table, table.Entries(2)[3], 2));
  EXPECT_FALSE(table.Entries(2)[3].listed);
  // "<s> b" is the context of the 3-gram while "b </s>" is only its suffix, so only the first is
  // marked extended.
  EXPECT_TRUE(table.Entries(2)[2].extended);
  EXPECT_FALSE(table.Entries(2)[3].extended);
  const std::vector<std::string> extended_unigrams = {"<s>", "a", "b"};
  for (const TableEntry &entry : table.Entries(1)) {
    const std::string word = Words(table, entry, 1)[0];
    // A 1-gram is extended exactly when some 2-gram starts with it: <s> through "<s> a" and "<s>
    // b", a through "a b", b through "b </s>".
    EXPECT_EQ(std::count(extended_unigrams.begin(), extended_unigrams.end(), word) == 1, entry.extended) << word;
  }
}

TEST(NgramTableTest, RetainDropsEntriesAndEmptyTopOrdersAndMarksExtensionsAgain) {
  util::TempFileForTest pruned(kPrunedModel);
  NgramTable table;
  ArpaNgramSource source(pruned.Name());
  table.Add(source);
  table.Close();
  // 2-grams: "<s> a", "a b", "<s> b", "b </s>"; keep "<s> a" and "b </s>".
  std::vector<std::vector<bool>> keep = {std::vector<bool>(table.Entries(1).size(), true),
                                         {true, false, false, true}, {false}};
  // The keep vectors follow the entries' order; all 1-grams are kept and the only 3-gram is
  // dropped.
  table.Retain(keep);
  // Dropping the only 3-gram left order 3 empty, so it was popped.
  ASSERT_EQ(2u, table.Order());
  ASSERT_EQ(2u, table.Entries(2).size());
  EXPECT_EQ((std::vector<std::string>{"b", "</s>"}), Words(table, table.Entries(2)[1], 2));
  const WordId a_b[] = {Id(table, "a"), Id(table, "b")};
  // The index was rebuilt, so the dropped "a b" is no longer found.
  EXPECT_EQ(nullptr, table.Find(a_b, 2));
  // a lost its mark because "a b" was its only extension; <s> keeps it through "<s> a" and b
  // through "b </s>".
  const std::vector<std::string> extended_unigrams = {"<s>", "b"};
  for (const TableEntry &entry : table.Entries(1)) {
    const std::string word = Words(table, entry, 1)[0];
    EXPECT_EQ(std::count(extended_unigrams.begin(), extended_unigrams.end(), word) == 1, entry.extended) << word;
  }
}

TEST(NgramTableTest, RefusesAnOrderBeyondTheHighest) {
  std::string text = "\\data\\\n";
  // The header lists one order past the highest, with every count zero, so no entries are needed
  // to reach the refusal.
  for (unsigned n = 1; n <= QUARN_MAX_ORDER + 1; ++n) text += "ngram " + std::to_string(n) + "=0\n";
  text += "\n";
  util::TempFileForTest file(text);
  ArpaNgramSource source(file.Name());
  NgramTable table;
  // The refusal comes from the order check at the start of Add, before any entry is read.
  EXPECT_THROW(table.Add(source), util::Exception);
}

}  // namespace
}  // namespace transform
}  // namespace lm
