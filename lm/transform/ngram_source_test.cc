/*
 * Checks ArpaNgramSource against a small pruned model by reading every entry and checking words,
 * probabilities and backoffs at chosen places, and checks that a malformed file's error names that
 * file.
 */
#include "lm/transform/ngram_source.hh"

#include "lm/transform/pruned_model_for_test.hh"
#include "util/exception.hh"
#include "util/temp_file_for_test.hh"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lm {
namespace transform {
namespace {

TEST(NgramSourceTest, ListsTheEntriesInOrderWithTheirValues) {
  util::TempFileForTest file(kPrunedModel);
  ArpaNgramSource source(file.Name());
  EXPECT_EQ((std::vector<uint64_t>{5, 2, 1}), source.Counts());
  std::vector<ListedNgram> read;
  for (ListedNgram ngram; source.Next(ngram);) read.push_back(ngram);
  // The counts give 5 + 2 + 1 = 8 entries, with the 1-grams first, so index 1 is the second 1-gram
  // and index 7 the only 3-gram.
  ASSERT_EQ(8u, read.size());
  EXPECT_EQ((std::vector<std::string>{"<s>"}), read[1].words);
  EXPECT_EQ(-99.0f, read[1].log10_prob);
  EXPECT_EQ(-0.5f, *read[1].log10_backoff);
  EXPECT_FALSE(read[4].log10_backoff) << "a zero backoff is none";
  EXPECT_EQ((std::vector<std::string>{"a", "b"}), read[6].words);
  EXPECT_EQ(-0.125f, *read[6].log10_backoff);
  EXPECT_EQ((std::vector<std::string>{"<s>", "b", "</s>"}), read[7].words);
  EXPECT_FALSE(read[7].log10_backoff);
}

TEST(NgramSourceTest, NamesTheModelThatFails) {
  // The header promises one 1-gram but two follow, so after the first entry ReadEnd meets the
  // second line where the end marker should be.
  util::TempFileForTest file("\\data\\\nngram 1=1\n\n\\1-grams:\n-1\t<unk>\n-2\tx\n\n\\end\\\n");
  try {
    ArpaNgramSource source(file.Name());
    // The error may come from the constructor or from Next; either way it must carry the file's
    // name.
    for (ListedNgram ngram; source.Next(ngram);) {}
    ADD_FAILURE() << "read a file with more entries than its counts";
  } catch (const util::Exception &e) {
    EXPECT_NE(std::string(e.what()).find(file.Name()), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace transform
}  // namespace lm
