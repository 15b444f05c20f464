/*
 * Walks a trie view of the model order by order and streams ARPA text to a file descriptor through
 * a buffer of 1 << 20 bytes. DumpARPA first counts each order's n-grams with one walk per order.
 * WriteTrie then writes the header, every section and the end marker, and flushes at the end.
 */
#include "lm/arpa_dump.hh"

#include "lm/blank.hh"
#include "lm/trie_walk.hh"
#include "util/file.hh"
#include "util/number_format.hh"

#include <memory>
#include <string>
#include <vector>

namespace lm {
namespace ngram {
namespace {

// ARPA text through a buffer that is written out when it fills.
class ArpaText {
 public:
  ArpaText(int fd, const std::vector<std::string> &words) : fd_(fd), words_(words) { buffer_.reserve(kFlushBytes); }

  void Line(const char *text) {
    buffer_ += text;
    buffer_ += '\n';
    // Count and OrderHeader skip this check; they add only a few bytes before the next Entry or
    // Line checks.
    FlushIfFull();
  }

  void Count(unsigned order, uint64_t count) {
    buffer_ += "ngram ";
    Integer(order);
    buffer_ += '=';
    Integer(count);
    buffer_ += '\n';
  }

  void OrderHeader(unsigned order) {
    buffer_ += "\n\\";
    Integer(order);
    buffer_ += "-grams:\n";
  }

  // An n-gram whose words come newest first; the backoff is written unless
  // it is the no-extension marker.
  void Entry(const WordIndex *words, unsigned char n, float prob, float backoff) {
    Number(prob);
    // Walks the words backward so the oldest comes first, with a tab before it: stored (c, b, a)
    // for n = 3 prints a b c.
    for (unsigned char i = n; i-- > 0;) {
      buffer_ += i + 1 == n ? '\t' : ' ';
      buffer_ += words_[words[i]];
    }
    if (HasExtension(backoff)) {
      buffer_ += '\t';
      Number(backoff);
    }
    buffer_ += '\n';
    FlushIfFull();
  }

  void Flush() {
    util::WriteOrThrow(fd_, buffer_.data(), buffer_.size());
    buffer_.clear();
  }

 private:
  static constexpr std::size_t kFlushBytes = 1 << 20;

  void Number(float value) {
    char text[util::ToStringBuf<float>::kBytes];
    buffer_.append(text, util::ToString(value, text));
  }

  void Integer(uint64_t value) {
    char text[util::ToStringBuf<uint64_t>::kBytes];
    buffer_.append(text, util::ToString(value, text));
  }

  void FlushIfFull() {
    if (buffer_.size() >= kFlushBytes) Flush();
  }

  int fd_;
  const std::vector<std::string> &words_;
  std::string buffer_;
};

void WriteTrie(const TrieView &trie, const std::vector<uint64_t> &counts, int out) {
  ArpaText text(out, trie.Words());
  text.Line("\\data\\");
  for (std::size_t n = 1; n <= counts.size(); ++n) text.Count(static_cast<unsigned>(n), counts[n - 1]);
  for (unsigned char n = 1; n <= counts.size(); ++n) {
    text.OrderHeader(n);
    trie.VisitOrder(n, [&](const WordIndex *ngram, float prob, float backoff) { text.Entry(ngram, n, prob, backoff); });
  }
  text.Line("\n\\end\\");
  // Writes what is left below the flush threshold; without it the file would end short.
  text.Flush();
}

}  // namespace

void DumpARPA(const char *model_file, const Config &config, int out) {
  WithTrie(model_file, config, [out](const TrieView &trie) {
    // The header's counts: a trie built from text may add n-grams to them.
    std::vector<uint64_t> counts(trie.Order());
    // Unigrams are the word list's size; higher orders are counted by walking each one.
    counts[0] = trie.Words().size();
    for (unsigned char n = 2; n <= trie.Order(); ++n)
      trie.VisitOrder(n, [&](const WordIndex *, float, float) { ++counts[n - 1]; });
    WriteTrie(trie, counts, out);
  });
}

}  // namespace ngram
}  // namespace lm
