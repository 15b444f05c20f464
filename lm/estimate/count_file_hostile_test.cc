// Count files with a matching checksum whose parts are not what counting
// makes (each row a fault a file from another machine, another version or
// a faulty writer may hold): each is refused with its message, alone and
// beside a good file, and nothing is left behind, neither output nor a
// temporary file.
#include "lm/estimate/count_file_image_for_test.hh"
#include "lm/estimate/directory_for_test.hh"
#include "lm/estimate/estimate.hh"
#include "lm/estimate/memory_lines_for_test.hh"
#include "util/exception.hh"
#include "util/text_match_for_test.hh"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace lm {
namespace estimate {
namespace {

EstimateOptions Quiet() {
  EstimateOptions options;
  options.discount_fallback = true;
  options.show_progress = false;
  return options;
}

// The counts of "a b c" and "b c" for order 3 (identifiers: <s> 1, </s> 2,
// a 3, b 4, c 5), to be changed and written with a matching checksum.
class HostileCountFile : public ::testing::Test {
 protected:
  void SetUp() override {
    good_ = directory_.Path("good.counts");
    MemoryLines text({"a b c", "b c"});
    CountOnly(text, Quiet(), good_);
    image_ = CountFileImage::Parse(Contents(good_));
    ASSERT_EQ(6u, image_.records.size());
    ASSERT_EQ((std::vector<std::string>{"a", "b", "c"}), image_.words);
  }

  // Merging `paths` fails with the message "the count file <bad> <why>";
  // nothing is left behind.
  void ExpectRefused(const std::vector<std::string> &paths, const std::string &bad, const std::string &why) {
    const std::size_t entries = directory_.Entries();
    try {
      EstimateFromCounts(paths, Quiet(), directory_.Path("model.arpa"));
      ADD_FAILURE() << "accepted " << why;
    } catch (const CountFileException &e) {
      EXPECT_TRUE(util::EndsWith(e.what(), "\nthe count file " + bad + " " + why)) << e.what();
    }
    EXPECT_EQ(entries, directory_.Entries());
  }

  Directory directory_;
  std::string good_;
  CountFileImage image_;
};

constexpr WordId kPad = kNoWord;
constexpr uint64_t kHalfOfMost = uint64_t(1) << 62;

TEST_F(HostileCountFile, EachFaultIsRefusedAloneAndBesideAGoodFile) {
  struct Case {
    std::string what;
    std::function<void(CountFileImage &)> change;
    std::string why;
  };
  const std::vector<Case> cases = {
      {"padding in the middle", [](CountFileImage &f) { f.records[3].words = {1, kPad, 4}; },
       "is damaged: a record holds padding after a word"},
      {"padding before another word", [](CountFileImage &f) { f.records[1].words = {kPad, 3, 3}; },
       "is damaged: a record's padding is not followed by <s>"},
      {"a count of 2^64 - 1", [](CountFileImage &f) { f.records[0].count = ~uint64_t(0); },
       "is damaged: its counts add up to more than 9223372036854775807"},
      {"counts whose sum overflows", [](CountFileImage &f) { f.records[0].count = f.records[1].count = kHalfOfMost; },
       "is damaged: its counts add up to more than 9223372036854775807"},
      {"a count of 0", [](CountFileImage &f) { f.records[2].count = 0; }, "is damaged: a record counts nothing"},
      {"a word with a space", [](CountFileImage &f) { f.words[0] = "a x"; },
       "is damaged: its vocabulary holds a word with whitespace: \"a x\""},
      {"a word with a tab", [](CountFileImage &f) { f.words[1] = "\tb"; },
       "is damaged: its vocabulary holds a word with whitespace: \"\tb\""},
      {"an empty word", [](CountFileImage &f) { f.words[1] = ""; }, "is damaged: its vocabulary holds an empty word"},
      {"<s> in the vocabulary", [](CountFileImage &f) { f.words[0] = "<s>"; },
       "is damaged: its vocabulary holds <s>"},
      {"a word twice", [](CountFileImage &f) { f.words[2] = f.words[0]; }, "is damaged: its vocabulary holds a twice"},
      {"a word that ends no record", [](CountFileImage &f) { f.words.push_back("d"); },
       "is damaged: its word 6 ends no record"},
      {"a vocabulary but no records", [](CountFileImage &f) { f.records.clear(); },
       "is damaged: it has a vocabulary but no records"},
      {"lines but no records",
       [](CountFileImage &f) {
         f.records.clear();
         f.words.clear();
       },
       "is damaged: it has lines but no records"},
      {"records but no lines", [](CountFileImage &f) { f.header.lines = 0; },
       "is damaged: it has records but no lines"},
      {"more lines than tokens", [](CountFileImage &f) { f.header.lines = 6; },
       "is damaged: its header gives 6 lines of 5 tokens"},
      {"tokens beyond the counts", [](CountFileImage &f) { f.header.tokens = 6; },
       "is damaged: its counts add up to 7, not to its 2 lines and 6 tokens"},
      {"lines that records do not end",
       [](CountFileImage &f) {
         f.header.lines = 1;
         f.header.tokens = 6;
       },
       "is damaged: its records end 2 lines, not its 1"},
      {"records out of order", [](CountFileImage &f) { std::swap(f.records[1], f.records[2]); },
       "is damaged: its records are out of order"},
      {"a record twice", [](CountFileImage &f) { f.records.insert(f.records.begin() + 2, f.records[1]); },
       "is damaged: a record comes twice"},
      {"<s> as the predicted word", [](CountFileImage &f) { f.records[1].words = {kPad, kPad, 1}; },
       "is damaged: a record predicts <s>"},
      {"<s> after the first word", [](CountFileImage &f) { f.records[5].words = {3, 1, 5}; },
       "is damaged: a record holds <s> after its first word"},
      {"</s> inside a window", [](CountFileImage &f) { f.records[5].words = {3, 2, 5}; },
       "is damaged: a record holds </s> before its last word"},
      {"a word beyond the vocabulary", [](CountFileImage &f) { f.records[5].words = {3, 4, 6}; },
       "is damaged: a record names word 6 of 6"},
  };
  const std::string bad = directory_.Path("bad.counts");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    CountFileImage changed = image_;
    c.change(changed);
    Replace(bad, changed.Bytes());
    ExpectRefused({bad}, bad, c.why);
    ExpectRefused({good_, bad}, bad, c.why);
  }
  // A vocabulary with a word more than its header gives.
  std::string bytes = image_.Bytes();
  const uint64_t two = 2;
  std::memcpy(bytes.data() + offsetof(CountFileHeader, words), &two, sizeof(two));
  Seal(bytes);
  Replace(bad, bytes);
  ExpectRefused({bad}, bad, "is damaged: its vocabulary has bytes after its last word");
}

// A 3-gram whose context is no 2-gram passes the reader, which cannot
// afford to hold every context, and is refused before a model is made.
TEST_F(HostileCountFile, ContextThatIsNoNGramIsRefused) {
  CountFileImage changed = image_;
  changed.records[5].words = {5, 4, 5};
  const std::string bad = directory_.Path("bad.counts");
  Replace(bad, changed.Bytes());
  const std::size_t entries = directory_.Entries();
  try {
    EstimateFromCounts({bad}, Quiet(), directory_.Path("model.arpa"));
    ADD_FAILURE() << "accepted a context that is no n-gram";
  } catch (const util::Exception &e) {
    EXPECT_TRUE(util::EndsWith(
        e.what(), "\nthe counts are inconsistent: the context 5 4 of an n-gram of order 3 is no n-gram of order 2"))
        << e.what();
  }
  EXPECT_EQ(entries, directory_.Entries());
}

// Two files whose counts each fit but together would not.
TEST_F(HostileCountFile, CountsOfTheFilesMayNotOverflow) {
  CountFileImage large = image_;
  large.records[1].count += kHalfOfMost;
  large.header.tokens += kHalfOfMost;
  const std::string first = directory_.Path("first.counts"), second = directory_.Path("second.counts");
  Replace(first, large.Bytes());
  Replace(second, large.Bytes());
  ExpectRefused({first, second}, second, "brings the counts of the files to more than 9223372036854775807");
}

}  // namespace
}  // namespace estimate
}  // namespace lm
