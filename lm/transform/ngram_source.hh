// An n-gram source: the n-grams a model lists, with their values, in order
// (every 1-gram, then every 2-gram, and so on up to the model's order).
//
// A source satisfies the concept NgramSource: Counts() gives the number of
// n-grams of each order (index 0 for 1-grams) before the first Next; Next
// fills a ListedNgram and returns false after the last entry.  The transforms (lm/transform/ngram_table.hh) are templates over
// the concept, so that every kind of model file plugs in with a source of
// its own.
//
// ArpaNgramSource reads an ARPA file strictly, as a model load does (the
// same parser and messages).  A binary model file is refused with a message
// that says to give the ARPA file it was built from.
#ifndef LM_TRANSFORM_NGRAM_SOURCE_H
#define LM_TRANSFORM_NGRAM_SOURCE_H

#include "lm/read_arpa.hh"
#include "util/file_piece.hh"

#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lm {
namespace transform {

struct ListedNgram {
  // The words in text order; words.size() is the order.  Copies, so that
  // reading on cannot move them; their buffers are reused entry to entry.
  std::vector<std::string> words;
  float log10_prob = 0;
  // Absent when the entry lists none (or a zero one).
  std::optional<float> log10_backoff;
};

template <class Source>
concept NgramSource = requires(Source source, const Source constant, ListedNgram &ngram) {
  { constant.Counts() } -> std::convertible_to<const std::vector<uint64_t> &>;
  { source.Next(ngram) } -> std::same_as<bool>;
};

class ArpaNgramSource {
 public:
  // Opens `path` and reads the counts.  Throws util::Exception (with the
  // file's name) when the file cannot be read or is not ARPA text.
  explicit ArpaNgramSource(const std::string &path);

  const std::vector<uint64_t> &Counts() const { return counts_; }

  bool Next(ListedNgram &ngram);

 private:
  void ReadEntry(ListedNgram &ngram);

  std::string path_;
  std::unique_ptr<util::FilePiece> in_;
  std::vector<uint64_t> counts_;
  unsigned order_ = 0;       // of the entries being read
  uint64_t left_ = 0;        // entries of order_ still to read
  PositiveProbWarn warn_;
};

static_assert(NgramSource<ArpaNgramSource>);

}  // namespace transform
}  // namespace lm

#endif  // LM_TRANSFORM_NGRAM_SOURCE_H
