#include "lm/transform/ngram_source.hh"

#include "util/exception.hh"
#include "util/temp_file_for_test.hh"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lm {
namespace transform {
namespace {

// A trigram whose context ("<s> b") and suffix ("b </s>") the file lacks.
const char kPruned[] =
    "\\data\\\nngram 1=5\nngram 2=2\nngram 3=1\n\n\\1-grams:\n-1\t<unk>\n-99\t<s>\t-0.5\n-0.7\t</s>\n"
    "-0.5\ta\t-0.25\n-0.6\tb\t0\n\n\\2-grams:\n-0.3\t<s> a\n-0.4\ta b\t-0.125\n\n\\3-grams:\n-0.2\t<s> b </s>\n"
    "\n\\end\\\n";
TEST(NgramSourceTest, ListsTheEntriesInOrderWithTheirValues) {
  util::TempFileForTest file(kPruned);
  ArpaNgramSource source(file.Name());
  EXPECT_EQ((std::vector<uint64_t>{5, 2, 1}), source.Counts());
  std::vector<ListedNgram> read;
  for (ListedNgram ngram; source.Next(ngram);) read.push_back(ngram);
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
  util::TempFileForTest file("\\data\\\nngram 1=1\n\n\\1-grams:\n-1\t<unk>\n-2\tx\n\n\\end\\\n");
  try {
    ArpaNgramSource source(file.Name());
    for (ListedNgram ngram; source.Next(ngram);) {}
    ADD_FAILURE() << "read a file with more entries than its counts";
  } catch (const util::Exception &e) {
    EXPECT_NE(std::string(e.what()).find(file.Name()), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace transform
}  // namespace lm
