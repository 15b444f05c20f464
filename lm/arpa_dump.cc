#include "lm/arpa_dump.hh"

#include "lm/binary_format.hh"
#include "lm/blank.hh"
#include "lm/lm_exception.hh"
#include "lm/model.hh"
#include "lm/model_type.hh"
#include "lm/model_words.hh"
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

template <class Search>
void WriteTrie(const Search &search, const std::vector<std::string> &words, const std::vector<uint64_t> &counts,
               int out) {
  ArpaText text(out, words);
  text.Line("\\data\\");
  for (std::size_t n = 1; n <= counts.size(); ++n) text.Count(static_cast<unsigned>(n), counts[n - 1]);
  for (unsigned char n = 1; n <= counts.size(); ++n) {
    text.OrderHeader(n);
    search.VisitOrder(n, words.size(), [&](const WordIndex *ngram, float prob, float backoff) {
      text.Entry(ngram, n, prob, backoff);
    });
  }
  text.Line("\n\\end\\");
  text.Flush();
}

// The type to walk `file` as: its own for a trie binary file, TRIE for
// ARPA text.
ModelType TrieTypeOf(const char *file) {
  ModelType type = TRIE;
  if (RecognizeBinary(file, type)) {
    UTIL_THROW_IF(!IsTrie(type), FormatLoadException,
                  file << " is a binary file of " << kModelNames[type]
                       << ", which keep hashes of the words, not the words, so it cannot be written back as ARPA "
                          "text.  Keep a copy of the ARPA file the binary file is built from, or build a trie "
                          "binary file instead (packmodel trie), which can be written back.");
  }
  return type;
}

}  // namespace

void DumpARPA(const char *model_file, const Config &config, int out) {
  const ModelType type = TrieTypeOf(model_file);
  // The header's counts: a trie built from text may add n-grams to them.
  std::vector<std::string> words;
  WordCollector collect(words);
  Config loading(config);
  loading.enumerate_vocab = &collect;
  loading.binary_output_path = nullptr;
  // Building the trie from text is the point here, not a slow way to load.
  loading.arpa_complain = Config::NONE;
  WithModelClass(type, [&]<class M>() {
    if constexpr (IsTrie(M::kModelType)) {
      const M model(model_file, loading);
      std::vector<uint64_t> counts(model.Order());
      counts[0] = words.size();
      for (unsigned char n = 2; n <= model.Order(); ++n) {
        model.GetSearch().VisitOrder(n, words.size(), [&](const WordIndex *, float, float) { ++counts[n - 1]; });
      }
      WriteTrie(model.GetSearch(), words, counts, out);
    }
  });
}

}  // namespace ngram
}  // namespace lm
