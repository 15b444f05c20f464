/*
 * Tests SortedFiles, which reads the n-gram sections of ARPA text and writes, for each order above
 * one, a file of records sorted by reversed word identifiers, a file of distinct contexts, and a
 * unigram file. It also tests RecordReader, which walks fixed-size records in a stdio stream.
 * SortFixture reads the counts from text in a temporary file and sets up the sorted vocabulary,
 * and only then can Build hand the reader to SortedFiles. Each test builds its expected bytes on
 * its own with Reversed and Bytes and compares them with Contents of the produced files.
 * GeneratedModel supplies larger random models, so that small buffers force many sorted runs to be
 * merged.
 */
#include "lm/trie_sort.hh"

#include "lm/config.hh"
#include "lm/lm_exception.hh"
#include "lm/read_arpa.hh"
#include "lm/sorted_vocab.hh"
#include "lm/weights.hh"
#include "util/file.hh"
#include "util/file_piece.hh"
#include "util/temp_file_for_test.hh"
#include "util/text_match_for_test.hh"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace lm {
namespace ngram {
namespace trie {
namespace {

// Every fixture starts from this config unless a test passes its own, as MissingWordTest does to
// set a policy.
Config QuietConfig() {
  Config config;
  config.message_stream = nullptr;
  return config;
}

// A fresh directory for the temporary files, removed with its contents.
class TempDirectory {
 public:
  // mkdtemp rewrites the XXXXXX in the local array in place, so path_ must copy the name before
  // the array goes out of scope.
  TempDirectory() {
    char name[] = "/tmp/quarn_sort_XXXXXX";
    path_ = mkdtemp(name);
  }
  // remove_all takes whatever the sort left behind, so tests check Empty() before this runs.
  ~TempDirectory() { std::filesystem::remove_all(path_); }

  // SortedFiles makes its temporaries from this prefix, so they land inside the directory that
  // Empty() inspects.
  std::string Prefix() const { return path_ + "/sort"; }
  bool Empty() const { return std::filesystem::is_empty(path_); }

 private:
  std::string path_;
};

// The ARPA text in a file, its counts and a sorted vocabulary over zeroed
// memory: everything SortedFiles needs.  Build() sorts the rest of the text.
class SortFixture {
 public:
  explicit SortFixture(const std::string &arpa, Config config = QuietConfig())
      : config_(config), file_(arpa), reader_(file_.Name()) {
    ReadARPACounts(reader_, counts);
    // Size() is in bytes; holding it in uint64_t words gives the vocabulary 8-byte-aligned memory,
    // and that memory starts zeroed.
    vocab_memory_.resize(SortedVocabulary::Size(counts[0], config_) / sizeof(uint64_t), 0);
    vocab.SetupMemory(vocab_memory_.data(), vocab_memory_.size() * sizeof(uint64_t), counts[0], config_);
  }

  // The default of 1 MiB is large enough to hold every test model's records in one batch.
  SortedFiles &Build(std::size_t buffer = 1 << 20) { return Build(buffer, directory_.Prefix()); }
  SortedFiles &Build(std::size_t buffer, const std::string &prefix) {
    // The SortedFiles constructor does all the sorting. reset drops any earlier result, so a
    // returned reference stays valid only until the next Build or until the fixture dies.
    files_.reset(new SortedFiles(config_, reader_, counts, buffer, prefix, vocab));
    return *files_;
  }

  // The identifiers of `text`'s words, most recent first, as records hold them.
  std::vector<WordIndex> Reversed(const std::string &text) const {
    std::istringstream words(text);
    std::vector<WordIndex> ret;
    // Inserting each word at the front reverses the text: "a b" becomes {Index("b"), Index("a")}.
    for (std::string word; words >> word;) ret.insert(ret.begin(), vocab.Index(word));
    return ret;
  }

  const TempDirectory &Directory() const { return directory_; }

  // counts is passed to SortedFiles, and tests read counts[0] after Build, where it can grow, for
  // example from 3 to 4 when <unk> is missing.
  std::vector<uint64_t> counts;
  SortedVocabulary vocab;

 private:
  Config config_;
  TempDirectory directory_;
  util::TempFileForTest file_;
  util::FilePiece reader_;
  std::vector<uint64_t> vocab_memory_;
  // files_ is declared last, so it is destroyed before the reader, the text file and the directory
  // it uses.
  std::unique_ptr<SortedFiles> files_;
};

// The whole contents of a stream (null: nothing).
std::string Contents(std::FILE *file) {
  std::string ret;
  // A null stream yields an empty string.
  if (!file) return ret;
  // Rewinding makes the result independent of where the writer left the stream position.
  std::rewind(file);
  char buffer[4096];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof(buffer), file));) ret.append(buffer, got);
  return ret;
}

std::string Contents(int fd) {
  // The scoped_fd takes ownership and closes the descriptor, which suits TakeUnigramFile, whose
  // caller owns what it returns.
  util::scoped_fd owned(fd);
  std::string ret(util::SizeOrThrow(fd), '\0');
  // The positional read at offset 0 ignores the descriptor's current offset.
  util::ErsatzPRead(fd, ret.data(), ret.size(), 0);
  return ret;
}

template <class T> std::string Bytes(const T &value) {
  // These are the raw object bytes, as the files store them; a ProbBackoff gives 8 bytes.
  return std::string(reinterpret_cast<const char *>(&value), sizeof(T));
}

std::string Bytes(const std::vector<WordIndex> &words) {
  // The identifiers are concatenated with no length prefix, which is how records and contexts lie
  // in the files.
  return std::string(reinterpret_cast<const char *>(words.data()), words.size() * sizeof(WordIndex));
}

// Two bigrams, "a b" and "c b", share b as their newest word, so the older word must break the
// tie. "a b" and "a d" share the context a, which the context file must list once.
const char kBigrams[] =
    "\\data\\\n"
    "ngram 1=7\n"
    "ngram 2=3\n"
    "\n"
    "\\1-grams:\n"
    "-2.0\t<unk>\n"
    "-1.0\t<s>\t-0.5\n"
    "-1.5\t</s>\n"
    "-1.25\ta\t-0.25\n"
    "-1.75\tb\n"
    "-2.25\tc\t-0.75\n"
    "-2.5\td\n"
    "\n"
    "\\2-grams:\n"
    "-0.1\ta b\n"
    "-0.2\tc b\n"
    "-0.3\ta d\n"
    "\n"
    "\\end\\\n";

TEST(SortedFiles, SortsRecordsNewestWordFirstAndListsEachContextOnce) {
  SortFixture fixture(kBigrams);
  SortedFiles &files = fixture.Build();

  // Records (b, a), (b, c), (d, a) in identifier order; ties on the newest
  // word are broken by the older one.
  struct Record {
    std::vector<WordIndex> words;
    float prob;
  };
  std::vector<Record> records = {
      {fixture.Reversed("a b"), -0.1f}, {fixture.Reversed("c b"), -0.2f}, {fixture.Reversed("a d"), -0.3f}};
  // Vectors compare lexicographically, so the newest word decides first and the older word breaks
  // ties.
  std::sort(records.begin(), records.end(), [](const Record &x, const Record &y) { return x.words < y.words; });
  std::string expected;
  // Order 2 is the highest order here, so each 12-byte record is two identifiers followed by a
  // Prob with no backoff.
  for (const Record &record : records) expected += Bytes(record.words) + Bytes(Prob{record.prob});
  EXPECT_EQ(expected, Contents(files.FullFile(2)));

  // A bigram's context is its older word; a appears for two bigrams but once here, giving two
  // entries.
  std::vector<WordIndex> contexts = {fixture.vocab.Index("a"), fixture.vocab.Index("c")};
  std::sort(contexts.begin(), contexts.end());
  EXPECT_EQ(Bytes(contexts), Contents(files.ContextFile(2)));

  EXPECT_EQ(7u, fixture.counts[0]) << "the text has <unk>";
  const std::string unigrams = Contents(files.TakeUnigramFile());
  // The file holds one 8-byte entry more than the text declares: 8 entries for 7 unigrams.
  ASSERT_EQ(8u * 8u, unigrams.size());
  // <unk> is identifier 0. Its missing backoff is expected as -0.0, whose bytes differ from +0.0,
  // so the sign is checked too.
  EXPECT_EQ(Bytes(ProbBackoff{-2.0f, -0.0f}), unigrams.substr(0, 8));
  // Entries are indexed by identifier, at byte offset 8 times the identifier.
  EXPECT_EQ(Bytes(ProbBackoff{-1.25f, -0.25f}), unigrams.substr(8 * fixture.vocab.Index("a"), 8));
  EXPECT_EQ(Bytes(ProbBackoff{-2.5f, -0.0f}), unigrams.substr(8 * fixture.vocab.Index("d"), 8));
}

// An ARPA text of order 4 over `words` words "w0", "w1", ... with
// `per_order` (fewer than words squared) distinct n-grams in each higher
// order, in random order, and the files those n-grams should sort into.
// Probabilities and backoffs are all different.
class GeneratedModel {
 public:
  // N-grams of this highest order are written without a backoff (see the generator loop) and
  // stored as Prob only.
  static constexpr unsigned char kOrder = 4;

  GeneratedModel(unsigned words, std::size_t per_order) {
    // The fixed seed makes the same model on every run, so a failure can be reproduced.
    std::mt19937 generator(42);
    std::uniform_int_distribution<unsigned> word(0, words - 1);
    std::ostringstream out;
    // The three extra unigrams are <unk>, <s> and </s>.
    out << "\\data\\\nngram 1=" << words + 3 << '\n';
    for (int n = 2; n <= kOrder; ++n) out << "ngram " << n << '=' << per_order << '\n';
    out << "\n\\1-grams:\n-1\t<unk>\n-1\t<s>\t-1\n-1\t</s>\n";
    for (unsigned w = 0; w < words; ++w) out << "-1\tw" << w << "\t-0.5\n";
    // Quarters print exactly.
    float weight = 0.0f;
    for (int n = 2; n <= kOrder; ++n) {
      out << "\n\\" << n << "-grams:\n";
      std::set<std::vector<unsigned>> seen;
      // The loop ends only if per_order distinct n-grams exist among words^n; repeated draws are
      // skipped through the set.
      while (seen.size() < per_order) {
        std::vector<unsigned> gram;
        for (int i = 0; i < n; ++i) gram.push_back(word(generator));
        if (!seen.insert(gram).second) continue;
        std::string text;
        for (unsigned w : gram) text += " w" + std::to_string(w);
        // The braced initializers are evaluated left to right, so each n-gram takes two fresh
        // quarter steps: the first gets -0.25 and -0.5, the next -0.75 and -1.0.
        const ProbBackoff weights{weight -= 0.25f, weight -= 0.25f};
        out << weights.prob << text;
        if (n < kOrder) out << '\t' << weights.backoff;
        out << '\n';
        // The stored text keeps its leading space, which Reversed's stream skips.
        grams_[n - 2].push_back({text, weights});
      }
    }
    out << "\n\\end\\\n";
    text_ = out.str();
  }

  const std::string &Text() const { return text_; }

  // The full file of order n: records sorted by their words.
  std::string Full(const SortFixture &fixture, unsigned char n) const {
    std::vector<std::pair<std::vector<WordIndex>, ProbBackoff>> records;
    // The records hold identifiers newest first, so sorting the reversed vectors reproduces the
    // file's order.
    for (const Gram &gram : grams_[n - 2]) records.push_back({fixture.Reversed(gram.text), gram.weights});
    std::sort(records.begin(), records.end(), [](const auto &x, const auto &y) { return x.first < y.first; });
    std::string ret;
    for (const auto &[words, weights] : records)
      ret += Bytes(words) + (n == kOrder ? Bytes(Prob{weights.prob}) : Bytes(weights));
    return ret;
  }

  // The context file of order n: distinct contexts in identifier order.
  std::string Contexts(const SortFixture &fixture, unsigned char n) const {
    std::set<std::vector<WordIndex>> contexts;
    for (const Gram &gram : grams_[n - 2]) {
      const std::vector<WordIndex> words = fixture.Reversed(gram.text);
      // Dropping words[0], the newest word, leaves the context; the set removes duplicates and
      // keeps them in lexicographic identifier order.
      contexts.emplace(words.begin() + 1, words.end());
    }
    std::string ret;
    for (const std::vector<WordIndex> &context : contexts) ret += Bytes(context);
    return ret;
  }

 private:
  struct Gram {
    std::string text;
    ProbBackoff weights;
  };

  std::string text_;
  // grams_[n - 2] holds order n, so orders 2 to 4 use indexes 0 to 2.
  std::vector<Gram> grams_[kOrder - 1];
};

class RunsTest : public testing::TestWithParam<std::size_t> {};

// 1 MiB holds every order in one run; 64 bytes hold three or four records,
// which makes about a hundred runs per order to merge.
INSTANTIATE_TEST_SUITE_P(Buffers, RunsTest, testing::Values(std::size_t(1) << 20, std::size_t(64)));

TEST_P(RunsTest, FilesHoldTheSortedRecordsAndDistinctContexts) {
  // 300 distinct bigrams fit among 40 times 40 = 1600 possible ones.
  const GeneratedModel model(40, 300);
  SortFixture fixture(model.Text());
  SortedFiles &files = fixture.Build(GetParam());
  for (unsigned char n = 2; n <= GeneratedModel::kOrder; ++n) {
    EXPECT_EQ(model.Full(fixture, n), Contents(files.FullFile(n))) << "order " << int(n);
    EXPECT_EQ(model.Contexts(fixture, n), Contents(files.ContextFile(n))) << "order " << int(n);
  }
  const std::string unigrams = Contents(files.TakeUnigramFile());
  // 43 declared unigrams give 44 entries.
  ASSERT_EQ(44u * 8u, unigrams.size());
  // Every wN unigram is written with -1 and -0.5, so any of them would do; w7 is one sample.
  EXPECT_EQ(Bytes(ProbBackoff{-1.0f, -0.5f}), unigrams.substr(8 * fixture.vocab.Index("w7"), 8));
}

TEST(SortedFiles, DuplicateIsRefusedWithItsIdentifiers) {
  const std::string text =
      "\\data\\\nngram 1=5\nngram 2=1\nngram 3=6\n\n"
      "\\1-grams:\n-1\t<s>\t-1\n-1\t</s>\n-1\ta\t-1\n-1\tb\t-1\n-1\tc\n\n"
      "\\2-grams:\n-1\ta b\t-1\n\n"
      "\\3-grams:\n-1\ta b c\n-1\tb a c\n-1\tc a b\n-1\tb b b\n-1\tc c c\n-1\ta b c\n\n"
      "\\end\\\n";
  // 16-byte trigram records: four to a 64-byte batch put the two copies of
  // "a b c" in different runs; 1 MiB puts them in one batch.
  for (std::size_t buffer : {std::size_t(64), std::size_t(1) << 20}) {
    SortFixture fixture(text);
    try {
      fixture.Build(buffer);
      ADD_FAILURE() << "the duplicate was not detected with a buffer of " << buffer;
    } catch (const FormatLoadException &e) {
      std::ostringstream expected;
      expected << "Duplicate n-gram detected with vocab ids";
      // The message lists the identifiers newest first, as the records hold them.
      for (WordIndex id : fixture.Reversed("a b c")) expected << ' ' << id;
      EXPECT_EQ(expected.str(), e.what());
    }
    // Even when the build throws, no temporary file is left in the directory.
    EXPECT_TRUE(fixture.Directory().Empty());
  }
}

TEST(SortedFiles, TextWithoutUnknownLeavesRecordZeroBlankAndCountsIt) {
  SortFixture fixture(
      "\\data\\\nngram 1=3\nngram 2=1\n\n"
      "\\1-grams:\n-1\t<s>\t-1\n-2\t</s>\n-3\ta\t-1\n\n"
      "\\2-grams:\n-1\t<s> a\n\n"
      "\\end\\\n");
  SortedFiles &files = fixture.Build();
  // The text declares 3 unigrams and has no <unk>; counts[0] becomes 4 to count the <unk> slot.
  EXPECT_EQ(4u, fixture.counts[0]);
  const std::string unigrams = Contents(files.TakeUnigramFile());
  ASSERT_EQ(4u * 8u, unigrams.size());
  // The <unk> entry at identifier 0 stays all zero bytes.
  EXPECT_EQ(std::string(8, '\0'), unigrams.substr(0, 8));
  EXPECT_EQ(Bytes(ProbBackoff{-3.0f, -1.0f}), unigrams.substr(8 * fixture.vocab.Index("a"), 8));
}

struct MissingWordCase {
  const char *unigrams;
  // A pointer to a Config member lets one test set either missing_unk_action or
  // missing_marker_action.
  WarnPolicy Config::*policy;
  const char *message;
};

class MissingWordTest : public testing::TestWithParam<MissingWordCase> {};

INSTANTIATE_TEST_SUITE_P(
    Words, MissingWordTest,
    testing::Values(MissingWordCase{"-1\t<s>\n-1\t</s>\n", &Config::missing_unk_action, "missing <unk>"},
                    MissingWordCase{"-1\t<unk>\n-1\t</s>\n", &Config::missing_marker_action, "missing <s>"},
                    MissingWordCase{"-1\t<unk>\n-1\t<s>\n", &Config::missing_marker_action, "missing </s>"}));

TEST_P(MissingWordTest, PolicyThrowErrorRefusesTheText) {
  Config config = QuietConfig();
  config.*GetParam().policy = THROW_ERROR;
  // Each case declares two unigrams and lists the two that are present, so the third special word
  // is the missing one.
  SortFixture fixture(std::string("\\data\\\nngram 1=2\nngram 2=0\n\n\\1-grams:\n") + GetParam().unigrams +
                          "\n\\2-grams:\n\n\\end\\\n",
                      config);
  try {
    fixture.Build();
    FAIL() << "nothing thrown";
  } catch (const SpecialWordMissingException &e) {
    EXPECT_TRUE(util::Contains(e.what(), GetParam().message)) << e.what();
  }
}

TEST(SortedFiles, OrderWithoutNGramsHasNoFiles) {
  SortFixture fixture(
      "\\data\\\nngram 1=3\nngram 2=1\nngram 3=0\n\n"
      "\\1-grams:\n-1\t<s>\t-1\n-1\t</s>\n-1\t<unk>\t-1\n\n"
      "\\2-grams:\n-1\t<s> </s>\n\n"
      "\\3-grams:\n\n"
      "\\end\\\n");
  SortedFiles &files = fixture.Build();
  EXPECT_NE(nullptr, files.FullFile(2));
  EXPECT_NE(nullptr, files.ContextFile(2));
  // Order 3 declares 0 n-grams, so it gets no files at all, unlike order 2 with one bigram.
  EXPECT_EQ(nullptr, files.FullFile(3));
  EXPECT_EQ(nullptr, files.ContextFile(3));
}

TEST(SortedFiles, TemporaryFilesHaveNoNames) {
  SortFixture fixture(GeneratedModel(40, 50).Text());
  // With a 64-byte buffer, many temporaries are made.
  fixture.Build(64);
  // This runs while the fixture still holds the SortedFiles, so its files are open yet have no
  // entries in the directory.
  EXPECT_TRUE(fixture.Directory().Empty());
}

TEST(SortedFiles, PrefixInMissingDirectoryIsRefused) {
  SortFixture fixture(kBigrams);
  // The prefix lies below directories that do not exist, so making the first temporary fails.
  const std::string prefix = fixture.Directory().Prefix() + "/no/such/dir/sort";
  try {
    fixture.Build(1 << 20, prefix);
    FAIL() << "nothing thrown";
  } catch (const util::ErrnoException &e) {
    EXPECT_TRUE(util::EndsWith(e.what(), "while making a temporary based on " + prefix)) << e.what();
  }
}

// Three records of three words.
class RecordFile {
 public:
  RecordFile() : file_(util::FMakeTemp("/tmp/quarn_records")) {
    // Identifiers 1 to 9 make three 12-byte records.
    for (WordIndex word = 1; word <= 9; ++word) util::WriteOrThrow(file_.get(), &word, sizeof(word));
  }
  std::FILE *get() { return file_.get(); }

 private:
  util::scoped_FILE file_;
};

std::vector<WordIndex> Words(const RecordReader &reader) {
  const WordIndex *words = static_cast<const WordIndex *>(reader.Data());
  // This copies EntrySize() / 4 identifiers from the reader's current record.
  return std::vector<WordIndex>(words, words + reader.EntrySize() / sizeof(WordIndex));
}

TEST(RecordReader, ReadsRecordsUntilTheEnd) {
  RecordFile file;
  RecordReader reader;
  reader.Init(file.get(), 12);
  std::vector<std::vector<WordIndex>> got;
  // The reader converts to false once it is past the last record.
  for (; reader; ++reader) got.push_back(Words(reader));
  EXPECT_EQ((std::vector<std::vector<WordIndex>>{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}), got);
  reader.Rewind();
  ASSERT_TRUE(reader);
  EXPECT_EQ((std::vector<WordIndex>{1, 2, 3}), Words(reader));

  // A null stream makes the reader false at once.
  reader.Init(nullptr, 12);
  EXPECT_FALSE(reader);
}

TEST(RecordReader, ReadErrorIsRefused) {
  util::TempFileForTest name("not records");
  util::scoped_FILE write_only(std::fopen(name.Name(), "w"));
  ASSERT_TRUE(write_only.get());
  RecordReader reader;
  try {
    // Init reads the first record immediately, so a stream opened only for writing makes Init
    // itself throw.
    reader.Init(write_only.get(), 12);
    ADD_FAILURE() << "nothing thrown";
  } catch (const util::ErrnoException &e) {
    const std::string text = e.what();
    EXPECT_TRUE(text.starts_with("lm/trie_sort:")) << text;
    EXPECT_TRUE(util::Contains(text, " threw util::ErrnoException because `!feof(file_)'.\n")) << text;
    EXPECT_TRUE(util::EndsWith(text, " Error reading temporary file")) << text;
  }
}

struct OverwriteCase {
  // This is an index within the record, not within the file.
  std::size_t word;   // first word rewritten
  std::size_t count;  // words rewritten
};

class OverwriteTest : public testing::TestWithParam<OverwriteCase> {};

INSTANTIATE_TEST_SUITE_P(Ranges, OverwriteTest,
                         testing::Values(OverwriteCase{2, 1}, OverwriteCase{0, 1}, OverwriteCase{1, 1},
                                         OverwriteCase{0, 3}));

TEST_P(OverwriteTest, RewritesTheCurrentRecordAndReadsOn) {
  RecordFile file;
  RecordReader reader;
  reader.Init(file.get(), 12);
  // The current record is now the second one: 4, 5, 6.
  ++reader;
  WordIndex *words = static_cast<WordIndex *>(reader.Data());
  std::vector<WordIndex> expected = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  for (std::size_t i = GetParam().word; i < GetParam().word + GetParam().count; ++i) {
    words[i] = 100 + static_cast<WordIndex>(i);
    // Word i of the second record is word 3 + i of the file. For example, {2, 1} gives 1 2 3 4 5
    // 102 7 8 9.
    expected[3 + i] = words[i];
  }
  reader.Overwrite(words + GetParam().word, GetParam().count * sizeof(WordIndex));

  // After Overwrite, reading goes on from the next record, 7 8 9.
  ++reader;
  ASSERT_TRUE(reader);
  EXPECT_EQ((std::vector<WordIndex>{7, 8, 9}), Words(reader));
  EXPECT_EQ(Bytes(expected), Contents(file.get()));
}

}  // namespace
}  // namespace trie
}  // namespace ngram
}  // namespace lm
