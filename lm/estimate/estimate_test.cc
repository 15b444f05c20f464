/*
 * Runs Estimate end to end on lines held in memory. Models built from small and generated texts
 * are loaded with strict settings, and each distribution must sum to one. The output bytes must
 * not change with the memory limit or the thread count. Bad text, bad options, bad temporary or
 * output paths, an output that is also an input, and a full disk must each throw util::Exception
 * with a telling message and leave no file behind. ScratchDirectory gives each check its own
 * directory, and EstimateText and ExpectFailure wrap Estimate with checks of what that directory
 * holds.
 */
#include "lm/estimate/estimate.hh"

#include "lm/config.hh"
#include "lm/enumerate_vocab.hh"
#include "lm/estimate/memory_lines_for_test.hh"
#include "lm/estimate/text_source.hh"
#include "lm/model.hh"
#include "lm/state.hh"
#include "util/exception.hh"
#include "util/tokenize_piece.hh"
#include "util/file_piece.hh"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <sys/resource.h>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace lm {
namespace estimate {
namespace {

// A directory of its own for every test, which must be empty (but for the
// files a test names) when the test ends.
class ScratchDirectory {
 public:
  // mkdtemp replaces the XXXXXX in path_'s own buffer, so path_ then holds the real name.
  ScratchDirectory() : path_("/tmp/quarn_estimate_XXXXXX") { EXPECT_TRUE(mkdtemp(path_.data())); }
  // rmdir only removes an empty directory, so each test must delete the files it made; anything
  // left stays on disk.
  ~ScratchDirectory() { rmdir(path_.c_str()); }
  const std::string &Path() const { return path_; }
  // Names come in readdir order, which is unspecified, so callers compare only against an empty
  // list, a one-name list, or a size.
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    DIR *dir = opendir(path_.c_str());
    while (dirent *entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
    return names;
  }

 private:
  std::string path_;
};

std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream contents;
  contents << in.rdbuf();
  return contents.str();
}

// Estimates from `lines` into a scratch directory and returns the ARPA text.
std::string EstimateText(const std::vector<std::string> &lines, const EstimateOptions &options) {
  // Estimate must leave model.arpa and nothing else, so no temporary file may survive a run.
  ScratchDirectory dir;
  const std::string out = dir.Path() + "/model.arpa";
  MemoryLines text(lines);
  Estimate(text, options, out);
  EXPECT_EQ(std::vector<std::string>{"model.arpa"}, dir.Entries());
  std::string arpa = ReadFile(out);
  // Removing the model before returning lets the directory's rmdir succeed.
  std::remove(out.c_str());
  return arpa;
}

// A text of `count` lines over `vocab` words, the same on every run: each
// word mostly follows from the one before among a few choices, otherwise it
// is drawn from a skewed distribution, so that n-grams of every order repeat.
std::vector<std::string> GeneratedText(std::size_t count, unsigned vocab, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<double> weights;
  // Weights of 1/i make a skewed draw: word 0 has weight 1, word 1 has 1/2, and so on. With vocab
  // 1000 the weights sum to about 7.49, so word 0 takes about 13% of fresh draws.
  for (unsigned i = 1; i <= vocab; ++i) weights.push_back(1.0 / i);
  std::discrete_distribution<unsigned> fresh(weights.begin(), weights.end());
  std::uniform_int_distribution<unsigned> length(1, 12), choice(0, 3), percent(0, 99);
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < count; ++i) {
    std::string line;
    unsigned word = fresh(random);
    // Lines have 1 to 12 words, and each word is preceded by a space, so every line starts with a
    // space.
    for (unsigned j = length(random); j; --j) {
      line += " w" + std::to_string(word);
      // With 80% odds the next word is (word * 7 + choice) % vocab; for vocab 500, word 3 is
      // followed by one of w21 to w24. Few successors per word make n-grams of every order repeat.
      word = percent(random) < 80 ? (word * 7 + choice(random)) % vocab : fresh(random);
    }
    lines.push_back(line);
  }
  return lines;
}

// Records each vocabulary index as the loader enumerates the words, so sums can run over the whole
// vocabulary.
class CollectWords : public EnumerateVocab {
 public:
  void Add(WordIndex index, const StringPiece &) override { indices.push_back(index); }
  std::vector<WordIndex> indices;
};

// Loads the ARPA text with every complaint an error and checks that the
// distribution after every prefix of every line sums to one over the
// vocabulary without <s>.
void ExpectSumsToOne(const std::string &arpa, const std::vector<std::string> &lines) {
  ScratchDirectory dir;
  const std::string path = dir.Path() + "/model.arpa";
  std::ofstream(path) << arpa;
  ngram::Config config;
  config.message_stream = nullptr;
  // Turning each complaint into an error means a model missing <unk>, missing its markers, or
  // holding a positive log10 fails by exception.
  config.missing_unk_action = THROW_ERROR;
  config.missing_marker_action = THROW_ERROR;
  config.positive_log_probability = THROW_ERROR;
  CollectWords words;
  config.enumerate_vocab = &words;
  std::unique_ptr<base::Model> model(ngram::LoadVirtual(path.c_str(), config));
  // The file is removed as soon as the model is loaded, so the directory is empty when its rmdir
  // runs.
  std::remove(path.c_str());
  const base::Vocabulary &vocab = model->VocabularyView();
  ngram::State state, ignored;
  auto expect_one = [&](const std::string &where) {
    double sum = 0;
    for (WordIndex w : words.indices) {
      // <s> is skipped because it is never predicted; each term is 10^log10 p, and the returned
      // state is thrown away.
      if (w != vocab.BeginSentenceIndex()) sum += std::pow(10.0, model->BaseScore(&state, w, &ignored));
    }
    EXPECT_NEAR(1.0, sum, 1e-4) << "after " << where;
  };
  // The null context checks the unigram distribution.
  model->NullContextWrite(&state);
  expect_one("nothing");
  for (const std::string &line : lines) {
    model->BeginSentenceWrite(&state);
    std::string where = "<s>";
    expect_one(where);
    // Skipping empty tokens means runs of spaces, or a line of only spaces, yield no words.
    for (util::TokenIter<util::BoolCharacter, true> word(line, util::BoolCharacter(util::kSpaces)); word; ++word) {
      ngram::State next;
      // Words missing from the model map to the <unk> index, so the state moves on as the model
      // would score the text.
      model->BaseScore(&state, vocab.Index(*word), &next);
      state = next;
      where.append(" ").append(word->data(), word->size());
      expect_one(where);
    }
  }
}

EstimateOptions Options(unsigned order) {
  EstimateOptions options;
  options.order = order;
  options.memory = 1 << 20;
  // Most of the small texts cannot support in-range discounts, so they need the fallback.
  options.discount_fallback = true;
  return options;
}

const std::vector<std::vector<std::string>> kSmallTexts = {
    {"a b c", "a b", "b c a", "c"},
    {"the cat sat on the mat", "the dog sat on the log", "the cat ate the dog", "  ", "a cat"},
    {"x x x x x x", "x", "x x"},
    {"<unk> a <unk>", "a b <unk> b a"},
    {"one", "two", "one", "three", "one two three"},
};

TEST(Estimate, SmallModelsSumToOne) {
  for (unsigned order = 2; order <= 5; ++order) {
    for (const std::vector<std::string> &text : kSmallTexts) {
      SCOPED_TRACE("order " + std::to_string(order) + ", first line \"" + text[0] + "\"");
      ExpectSumsToOne(EstimateText(text, Options(order)), text);
    }
  }
}

TEST(Estimate, GeneratedModelsSumToOne) {
  const std::vector<std::string> text = GeneratedText(2000, 1000, 7);
  for (unsigned order = 2; order <= 5; ++order) {
    EstimateOptions options = Options(order);
    // With the fallback off, the generated text must itself give in-range discounts at each order,
    // or Estimate throws.
    options.discount_fallback = false;
    SCOPED_TRACE("order " + std::to_string(order));
    // The contexts of the first lines are plenty (and quick to check).
    ExpectSumsToOne(EstimateText(text, options), std::vector<std::string>(text.begin(), text.begin() + 150));
  }
}

TEST(Estimate, SameBytesWhateverMemoryAndThreads) {
  const std::vector<std::string> text = GeneratedText(3000, 500, 11);
  for (unsigned order : {1u, 3u, 5u}) {
    EstimateOptions large = Options(order);
    large.memory = 64 << 20;
    large.threads = 1;
    const std::string expected = EstimateText(text, large);
    for (unsigned threads : {1u, 2u}) {
      // The memory limits are 16 KiB, a size that is no power of two, and 64 MiB; the smallest
      // forces many spilled runs.
      for (uint64_t memory : {uint64_t(1) << 14, uint64_t(100000), uint64_t(64) << 20}) {
        EstimateOptions options = large;
        options.threads = threads;
        options.memory = memory;
        EXPECT_EQ(expected, EstimateText(text, options))
            << "order " << order << ", " << threads << " threads, memory " << memory;
      }
    }
  }
}

// Estimates into a scratch directory, expecting failure with a message
// holding `expected`, and no file left behind.
void ExpectFailure(const std::vector<std::string> &lines, EstimateOptions options, const std::string &expected,
                   const std::string &output_name = "model.arpa") {
  ScratchDirectory dir;
  // Pointing the temporary files into the scratch directory lets the final Entries check catch any
  // temporary file left behind.
  if (options.temp_prefix == "scratch") options.temp_prefix = dir.Path() + "/";
  // The name corpus.txt is the one the expected messages quote.
  MemoryLines text(lines, "corpus.txt");
  try {
    Estimate(text, options, dir.Path() + "/" + output_name);
    ADD_FAILURE() << "no error; expected " << expected;
  } catch (const util::Exception &e) {
    EXPECT_NE(std::string::npos, std::string(e.what()).find(expected)) << e.what();
  }
  // Even on failure, neither the output nor any temporary file may remain.
  EXPECT_EQ(std::vector<std::string>(), dir.Entries());
}

TEST(Estimate, RefusesBadTextAndOptions) {
  const EstimateOptions good = Options(3);
  ExpectFailure({"a b", "a <s> b"}, good, "corpus.txt line 2: <s> and </s> may not appear");
  ExpectFailure({"a b", "c", "</s>"}, good, "corpus.txt line 3: <s> and </s> may not appear");
  // The explicit length keeps the NUL byte, which would otherwise end the string.
  ExpectFailure({"a", std::string("b\0c", 3)}, good, "corpus.txt line 2: the text holds a NUL byte");
  ExpectFailure({}, good, "corpus.txt holds no word");
  ExpectFailure({"", " \t "}, good, "corpus.txt holds no word");
  for (unsigned order : {0u, 13u}) {
    EstimateOptions options = good;
    options.order = order;
    // 0 and 13 lie just outside the accepted orders, 1 to 12.
    ExpectFailure({"a"}, options, "the order must be 1 to 12, not " + std::to_string(order));
  }
  EstimateOptions fallback = good;
  fallback.fallback.amount[1] = 2.0;
  // 2 is the upper bound itself, and the range is open, so it is refused.
  ExpectFailure({"a"}, fallback, "the fallback discount D2=2 is not strictly between 0 and 2");
  EstimateOptions strict = good;
  strict.discount_fallback = false;
  // The same failure is checked twice to hold each part of the message.
  ExpectFailure({"a b c", "a b"}, strict, "the discounts of order 1 are out of range: count-of-counts t1=");
  ExpectFailure({"a b c", "a b"}, strict, "--discount-fallback");
}

TEST(Estimate, TemporaryAndOutputFailures) {
  EstimateOptions options = Options(3);
  options.temp_prefix = "/nonexistent/quarn/";
  ExpectFailure({"a b"}, options, "/nonexistent/quarn/");
  // The output sits in a subdirectory that does not exist, so the file beside it cannot be
  // created.
  ExpectFailure({"a b"}, Options(3), "cannot create a file beside", "missing/model.arpa");
}

// Every entry point that takes an output path refuses one that is an input
// under any name (here a hard link), before writing anything; the input
// stays as it was.  So does one that is a directory.
TEST(Estimate, RefusesAnOutputThatIsAnInput) {
  ScratchDirectory dir;
  const std::string text = dir.Path() + "/text.txt", link = dir.Path() + "/link.txt";
  const std::string counts = dir.Path() + "/c.counts";
  const std::string contents = "a b c\nb c a\na c b\n";
  std::ofstream(text) << contents;
  // A hard link is the same file under another name, so a check that compared only path strings
  // would miss it.
  ASSERT_EQ(0, ::link(text.c_str(), link.c_str()));
  EstimateOptions options = Options(2);
  {
    FileLineSource source({text});
    // This count file is both the input and the refused output of the EstimateFromCounts case.
    CountOnly(source, options, counts);
  }
  const std::string counted = ReadFile(counts);
  EstimateOptions listed = options;
  listed.limit_vocab = text;
  const struct {
    std::function<void()> write;
    std::string expected;
  } cases[] = {
      {[&] { FileLineSource source({text}); Estimate(source, options, link); }, " is the text file "},
      {[&] { FileLineSource source({"-", text}); CountOnly(source, options, text); }, " is the text file "},
      {[&] { MemoryLines source({"a b"}, "lines"); Estimate(source, listed, link); }, " is the word list "},
      {[&] { EstimateFromCounts({counts}, options, counts); }, " is the count file "},
      {[&] { MemoryLines source({"a b"}, "lines"); Estimate(source, options, dir.Path()); }, " is a directory"},
  };
  for (const auto &refused : cases) {
    try {
      refused.write();
      ADD_FAILURE() << "no error; expected " << refused.expected;
    } catch (const util::Exception &e) {
      EXPECT_NE(std::string::npos, std::string(e.what()).find(refused.expected)) << e.what();
    }
    EXPECT_EQ(contents, ReadFile(text));
    EXPECT_EQ(counted, ReadFile(counts));
    // After each refusal, only text.txt, link.txt and c.counts are present.
    EXPECT_EQ(3u, dir.Entries().size());
  }
  // Removing these three files lets the directory's rmdir succeed.
  for (const std::string &path : {text, link, counts}) unlink(path.c_str());
}

// A disk that fills up: every file write beyond a limit fails.
TEST(Estimate, FullDiskLeavesNothing) {
  const std::vector<std::string> text = GeneratedText(3000, 500, 3);
  rlimit old;
  ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &old));
  // By default SIGXFSZ kills a process that writes past RLIMIT_FSIZE; ignoring it makes the write
  // fail instead, which Estimate must report.
  void (*old_handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  // With a 16 KiB memory limit the sorted runs spill to temporary files, and 20000 bytes is soon
  // exceeded.
  small.rlim_cur = 20000;
  ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
  EstimateOptions options = Options(4);
  options.memory = 1 << 14;
  options.temp_prefix = "scratch";
  ExpectFailure(text, options, "while writing");
  // The old limit and handler are restored so that later tests can write freely.
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, old_handler);
}

}  // namespace
}  // namespace estimate
}  // namespace lm
