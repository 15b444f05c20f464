// Filter: cuts an ARPA model down to vocabularies, one output per set of
// FilterWords.
//
// One pass over the model's text copies every entry all of whose words a
// set lists to that set's output; the rest are dropped.  Probabilities and
// backoffs are kept as read (32-bit floats) and written as the shortest
// decimal that reads back as the same float; a zero or absent backoff is
// left out, so that the loader sees it exactly as before.  A sentence whose
// words a set lists therefore scores the same, bit for bit, with the output
// as with the model.  Entries are read as strictly as a model load reads
// them (a word of an n-gram must be a 1-gram, a positive log probability is
// handled by options.positive_log_probability), and binary model files are
// refused.
//
// Memory: an output's counts are known only at the end, so its text is held
// back: in memory up to options.memory bytes for all outputs together, and
// beyond that in one temporary file named from options.temp_prefix (its
// name removed at once, its space freed with the FilteredModels).  Besides,
// the model's vocabulary (a hash and a pointer per word) and the rows of
// FilterWords.
#ifndef LM_TRANSFORM_FILTER_H
#define LM_TRANSFORM_FILTER_H

#include "lm/config.hh"
#include "lm/transform/filter_words.hh"
#include "util/file.hh"

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace lm {
namespace transform {

struct FilterOptions {
  // Bytes of output text held in memory before it goes to the temporary file.
  uint64_t memory = uint64_t{1} << 30;
  // Prefix of the temporary file's name (six characters follow).
  std::string temp_prefix;
  // The progress bar over the model's bytes; null for none.
  std::ostream *messages = nullptr;
  WarnPolicy positive_log_probability = THROW_ERROR;
};

// The filtered models, numbered as the sets of FilterWords, each ready to
// be written out.
class FilteredModels {
 public:
  // None; Filter makes them.
  FilteredModels() = default;

  std::size_t Size() const { return outputs_.size(); }

  // The n-grams of model `k` per order, 1-grams first; as many orders as the
  // input has.
  const std::vector<uint64_t> &Counts(std::size_t k) const { return outputs_[k].counts; }

  // Writes model `k` as an ARPA file to `fd` (borrowed) at its position.
  void WriteArpa(std::size_t k, int fd) const;

  // ---- Details ----
  struct Output {
    std::vector<uint64_t> counts;
    std::string held;  // text not yet in the temporary file
    // The output's earlier text: (offset, size) pieces of the temporary file.
    std::vector<std::pair<uint64_t, uint64_t>> spilled;
  };

  FilteredModels(std::size_t outputs, const FilterOptions &options);
  void BeginOrder(unsigned order);
  // Appends `entry` to output `k`'s text of the current order.
  void Append(std::size_t k, const std::string &entry) {
    Output &output = outputs_[k];
    ++output.counts.back();
    output.held += entry;
    held_ += entry.size();
    if (held_ > memory_) Spill();
  }

 private:
  // Moves all held text to the temporary file.
  void Spill();

  std::vector<Output> outputs_;
  uint64_t memory_ = 0;
  uint64_t held_ = 0;
  std::string temp_prefix_;
  util::scoped_fd spill_;
  uint64_t spill_size_ = 0;
};

// Filters the ARPA model at `model` for `words`.  Throws
// lm::FormatLoadException for a model that cannot be read, util::Exception
// subclasses for file errors.
FilteredModels Filter(const std::string &model, const FilterWords &words, const FilterOptions &options);

}  // namespace transform
}  // namespace lm

#endif  // LM_TRANSFORM_FILTER_H
