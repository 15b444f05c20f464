/*
 * Tests ArpaWriter against exact expected text, words larger than its buffer, and a round trip of
 * float values through their written decimals. A randomized test builds bigram models with hostile
 * words, values and header counts. It requires each one either to be refused with util::Exception
 * or to load through ngram::LoadVirtual, and it requires both outcomes to be common.
 */
#include "lm/estimate/arpa_writer.hh"

#include "lm/config.hh"
#include "lm/model.hh"
#include "util/exception.hh"
#include "util/file.hh"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace lm {
namespace estimate {
namespace {

// Reads the whole file from offset 0, whatever the descriptor's current position, so the text can
// be checked after the writer has finished.
std::string Contents(int fd) {
  std::string text(util::SizeOrThrow(fd), '\0');
  util::ErsatzPRead(fd, text.data(), text.size(), 0);
  return text;
}

TEST(ArpaWriter, Layout) {
  Vocabulary vocab;
  const WordId a = vocab.Index("a");
  util::scoped_fd file(util::MakeTemp("/tmp/quarn_arpa_writer_"));
  ArpaWriter writer(file.get(), vocab);
  writer.Header({4, 1});
  writer.BeginOrder(1);
  const double backoff = -0.5;
  // The vocabulary holds <unk>, <s>, </s> and "a", which matches the header's count of 4 unigrams.
  // Only "a" gets a backoff, and <s> is given -99.
  for (WordId w : {kUnk, kBeginSentence, kEndSentence, a}) writer.Entry(w == kBeginSentence ? -99 : -1, &w, 1, w == a ? &backoff : nullptr);
  writer.BeginOrder(2);
  const WordId bigram[2] = {a, kEndSentence};
  writer.Entry(-0.25, bigram, 2, nullptr);
  writer.Finish();
  EXPECT_EQ(
      "\\data\\\nngram 1=4\nngram 2=1\n\n\\1-grams:\n-1\t<unk>\n-99\t<s>\n-1\t</s>\n-1\ta\t-0.5\n\n\\2-grams:\n"
      "-0.25\ta </s>\n\n\\end\\\n",
      Contents(file.get()));
}

// Words longer than the writer's buffer, and words that fill it up.
TEST(ArpaWriter, LongWords) {
  Vocabulary vocab;
  // 5 << 20 is 5 MiB, beyond the writer's 4 MiB buffer. The big word is 30 bytes short of 4 MiB,
  // but with the 64 bytes of kEntryRoom it also exceeds the buffer, so both words take LongWord's
  // direct write.
  const std::string huge(5 << 20, 'x'), big((4 << 20) - 30, 'y');
  const WordId words[3] = {vocab.Index(huge), vocab.Index(big), vocab.Index("z")};
  util::scoped_fd file(util::MakeTemp("/tmp/quarn_arpa_writer_"));
  ArpaWriter writer(file.get(), vocab);
  // No Header or BeginOrder is called, so counts_ is empty and order_ is 0; Finish's checks pass,
  // and the file has no header.
  writer.Entry(-1, words, 3, nullptr);
  writer.Entry(-2, words + 1, 2, nullptr);
  writer.Finish();
  EXPECT_EQ("-1\t" + huge + " " + big + " z\n-2\t" + big + " z\n\n\\end\\\n", Contents(file.get()));
}

// Every value reads back as the 32-bit float it was rounded to, and no
// shorter decimal would.
TEST(ArpaWriter, ShortestFloatRoundTrip) {
  Vocabulary vocab;
  util::scoped_fd file(util::MakeTemp("/tmp/quarn_arpa_writer_"));
  ArpaWriter writer(file.get(), vocab);
  // 0.0 is included because a float of 0 is not above 0 and so is accepted as a probability.
  std::vector<double> values = {-0.1, -1.0 / 3, -1e-7, -12.345678901, -3.0102999566398, -99, -0.30103, 0.0};
  // log10(i / 2001) for i from 1 to 1999 covers about -3.3 up to just below 0.
  for (int i = 1; i < 2000; ++i) values.push_back(std::log10(i / 2001.0));
  const WordId word = kEndSentence;
  for (double value : values) writer.Entry(value, &word, 1, nullptr);
  writer.Finish();
  const std::string text = Contents(file.get());
  std::size_t at = 0;
  for (double value : values) {
    const std::size_t tab = text.find('\t', at);
    const std::string number = text.substr(at, tab - at);
    EXPECT_EQ(static_cast<float>(value), std::strtof(number.c_str(), nullptr)) << number;
    // One significant digit fewer (where there are several) gives another float.
    const std::size_t digits = number.find_first_of("e") == std::string::npos ? number.size() : number.find('e');
    if (digits > 3 && number.find('.') != std::string::npos) {
      // Truncation drops the last mantissa digit: for example "-0.30103" becomes "-0.3010", which
      // must give another float for "-0.30103" to be the shortest.
      const std::string shorter = number.substr(0, digits - 1) + number.substr(digits);
      EXPECT_NE(static_cast<float>(value), std::strtof(shorter.c_str(), nullptr)) << number;
    }
    // Each entry here is "<number>\t</s>\n", so the next number starts after the newline that
    // follows the tab.
    at = text.find('\n', tab) + 1;
  }
}

// A random bigram model: words of bytes that include whitespace and NUL,
// values that include non-finite, positive and out-of-float-range ones, and
// a header whose counts are sometimes wrong.  `file` receives it.
void WriteRandomModel(std::mt19937 &rng, int file) {
  // Two of these bytes are plain letters; the rest are whitespace, NUL or high bytes that the
  // writer's constructor refuses.
  static const char kBytes[] = {'a', 'b', ' ', '\t', '\r', '\n', '\v', '\0', '\x01', '\xff'};
  static const double kOdd[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity(), -1e39, 0.25, 1e-30};
  Vocabulary vocab;
  // Up to 5 random words are added to the vocabulary, some of which may be empty or repeat an
  // earlier one.
  for (unsigned i = rng() % 6; i; --i) {
    std::string word;
    // Seven times in eight the inner modulus is 2, so the byte is 'a' or 'b'; otherwise it is any
    // of the ten bytes.
    for (unsigned length = rng() % 4; length; --length) word += kBytes[rng() % (rng() % 8 ? 2 : sizeof(kBytes))];
    vocab.Index(word);
  }
  // 19 times in 20 the value is -(0 to 999) / 100, that is -9.99 to 0; otherwise it is one entry
  // of kOdd. -1e39 becomes -infinity as a float, and 0.25 and 1e-30 are positive, so they are
  // refused as probabilities but pass as backoffs.
  const auto value = [&rng] { return rng() % 20 ? -static_cast<double>(rng() % 1000) / 100 : kOdd[rng() % 6]; };
  std::set<std::pair<WordId, WordId>> bigrams;
  for (unsigned i = rng() % 8; i; --i) bigrams.insert({rng() % vocab.Size(), rng() % vocab.Size()});
  std::vector<uint64_t> counts = {vocab.Size(), bigrams.size()};
  // Adding -1 to a uint64_t wraps modulo 2^64 and so decrements; either change makes an order's
  // entries disagree with its header count.
  if (!(rng() % 10)) counts[rng() % 2] += rng() % 2 ? 1 : -1;
  ArpaWriter writer(file, vocab);
  writer.Header(counts);
  writer.BeginOrder(1);
  for (WordId w = 0; w < vocab.Size(); ++w) {
    const double backoff = value();
    // <s> always gets -99, so only the other unigrams can carry a refused probability.
    writer.Entry(w == kBeginSentence ? -99 : value(), &w, 1, &backoff);
  }
  writer.BeginOrder(2);
  for (const auto &[first, second] : bigrams) {
    const WordId words[2] = {first, second};
    writer.Entry(value(), words, 2, nullptr);
  }
  writer.Finish();
}

// Whatever it is given, the writer either refuses or writes a file that
// quarn loads with its default configuration.
TEST(ArpaWriter, WritesOnlyWhatQuarnLoads) {
  // A fixed seed makes the 2000 models the same on every run.
  std::mt19937 rng(28);
  unsigned refused = 0, written = 0;
  for (unsigned i = 0; i < 2000; ++i) {
    SCOPED_TRACE(i);
    util::scoped_fd file(util::MakeTemp("/tmp/quarn_arpa_writer_"));
    try {
      WriteRandomModel(rng, file.get());
    } catch (const util::Exception &) {
      ++refused;
      continue;
    }
    ++written;
    // /proc/self/fd lets the loader open the temporary file through its descriptor, without a path
    // for it.
    const std::string path = "/proc/self/fd/" + std::to_string(file.get());
    std::ostringstream messages;
    lm::ngram::Config config;
    // The loader's messages go to `messages`, and they are never checked.
    config.message_stream = &messages;
    try {
      std::unique_ptr<base::Model> model(ngram::LoadVirtual(path.c_str(), config));
    } catch (const util::Exception &e) {
      ADD_FAILURE() << "wrote a model that does not load: " << e.what() << "\n" << Contents(file.get());
    }
  }
  // Both outcomes are common.
  EXPECT_GT(refused, 200u);
  // Both thresholds make sure the random models exercise both the writer's refusals and the
  // loader.
  EXPECT_GT(written, 200u);
}

}  // namespace
}  // namespace estimate
}  // namespace lm
