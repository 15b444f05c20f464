#include "lm/transform/backoffs.hh"

#include "lm/transform/ngram_source.hh"
#include "lm/transform/ngram_table.hh"
#include "util/temp_file_for_test.hh"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace lm {
namespace transform {
namespace {

// Unigrams that sum to one without <s>; "a b" and "a </s>" take more than
// all of a's mass; "<s> a b" extends "<s> a".  The backoffs in the file are
// wrong on purpose.
const char kModel[] =
    "\\data\\\nngram 1=5\nngram 2=3\nngram 3=1\n\n\\1-grams:\n-1\t<unk>\n-99\t<s>\t-3\n-0.52287874528\t</s>\n"
    "-0.39794000867\ta\t-3\n-0.69897000433\tb\n\n\\2-grams:\n-0.22184874962\t<s> a\t-3\n-0.2\ta b\n"
    "-0.30103\ta </s>\n\n\\3-grams:\n-0.04575749056\t<s> a b\n\n\\end\\\n";

const TableEntry &Entry(const NgramTable &table, std::initializer_list<WordId> words) {
  const TableEntry *entry = table.Find(std::data(words), static_cast<unsigned>(words.size()));
  EXPECT_TRUE(entry);
  return *entry;
}

TEST(BackoffsTest, NormalizeEachContextFromTheLowestOrderUp) {
  util::TempFileForTest file(kModel);
  ArpaNgramSource source(file.Name());
  NgramTable table;
  table.Add(source);
  table.Close();
  EXPECT_EQ(1u, RecomputeBackoffs(table)) << "a's listed words hold all its mass";
  const WordId begin = estimate::kBeginSentence, a = 3;
  ASSERT_EQ("a", table.Words().Word(a).as_string());
  // <s>: (1 - 0.6) / (1 - 0.4).
  EXPECT_NEAR(std::log10(0.4 / 0.6), Entry(table, {begin}).log10_backoff, 1e-6);
  EXPECT_EQ(kLog10Zero, Entry(table, {a}).log10_backoff);
  // <s> a: (1 - 0.9) / (1 - p(b | a)).
  EXPECT_NEAR(std::log10(0.1 / (1 - std::pow(10.0, -0.2))), Entry(table, {begin, a}).log10_backoff, 1e-6);
  EXPECT_FALSE(Entry(table, {a + 1}).extended);
  EXPECT_EQ(0.0, Entry(table, {a + 1}).log10_backoff);
  // Backing off: p'(b | <s> <s>) = b(<s>) p(b).
  const WordId begin_b[] = {begin, begin, a + 1};
  EXPECT_NEAR(std::log10(0.4 / 0.6 * 0.2), BackedOffLog10(table, begin_b, 3), 1e-6);
}

}  // namespace
}  // namespace transform
}  // namespace lm
