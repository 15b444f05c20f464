/*
 * Filters an ARPA model in one streaming pass. Filter opens the file, refuses binary files and
 * runs a FilterPass. The pass parses each entry, rebuilds its text and works out, as a bitmask,
 * which sets list every word of the entry. It then appends that text to those outputs in
 * FilteredModels. FilteredModels keeps each output's counts and text, moving held text to a
 * temporary file whenever the total passes the memory limit. WriteArpa finally writes a header
 * from the final counts, then the spilled pieces in order, then the held tail.
 */
#include "lm/transform/filter.hh"

#include "lm/binary_format.hh"
#include "lm/blank.hh"
#include "lm/lm_exception.hh"
#include "lm/read_arpa.hh"
#include "lm/vocab.hh"
#include "lm/weights.hh"
#include "util/file_piece.hh"
#include "util/number_format.hh"

#include <algorithm>
#include <cstring>
#include <memory>
#include <unordered_map>

#include <sys/stat.h>

namespace lm {
namespace transform {
namespace {

// Bytes copied at a time from the temporary file to an output.
constexpr std::size_t kCopyBlock = std::size_t{1} << 20;

// Reads the entries of one model and hands each to the outputs whose sets
// list all its words.
class FilterPass {
 public:
  // mask_ has one bit per set, 64 sets to a block.
  FilterPass(const FilterWords &words, FilteredModels &out, PositiveProbWarn warn)
      : words_(words), out_(out), warn_(warn), mask_(words.Blocks()) {}

  void Run(util::FilePiece &in) {
    std::vector<uint64_t> counts;
    ReadARPACounts(in, counts);
    for (unsigned order = 1; order <= counts.size(); ++order) {
      ReadNGramHeader(in, order);
      // BeginOrder runs before an order's entries, so each output gets that section's header and a
      // fresh count slot.
      out_.BeginOrder(order);
      const bool highest = order == counts.size();
      for (uint64_t i = 0; i < counts[order - 1]; ++i) {
        try {
          Entry(in, order, highest);
        } catch (util::Exception &e) {
          e << " in the " << order << "-gram at byte " << in.ByteOffset();
          throw;
        }
      }
    }
    ReadEnd(in);
  }

 private:
  void Entry(util::FilePiece &in, unsigned order, bool highest) {
    float prob = in.ReadFloat();
    // A positive value goes to warn_ under the configured policy; if the call returns, 0 is
    // written in its place.
    if (prob > 0.0f) {
      warn_.Warn(prob);
      prob = 0.0f;
    }
    entry_.clear();
    AppendNumber(prob);
    if (order == 1) UTIL_THROW_IF(in.get() != '\t', FormatLoadException, "Expected tab after probability");
    // The mask starts with every set and each word ANDs in its row. If a lists sets 0 and 2 and b
    // lists set 0, the entry "a b" goes to output 0 alone.
    std::fill(mask_.begin(), mask_.end(), ~uint64_t{0});
    for (unsigned i = 0; i < order; ++i) {
      in.SkipDelimiters(kARPASpaces);
      const StringPiece word = in.ReadUntilDelimiter(kARPASpaces);
      // The first word follows a tab and the rest follow spaces, giving "prob\tw1 w2".
      entry_ += i ? ' ' : '\t';
      entry_.append(word.data(), word.size());
      // Unigrams build vocab_, and higher orders only look words up in it, so an n-gram word that
      // is not a unigram throws unless it has the unknown hash.
      Restrict(order == 1 ? Insert(word) : Lookup(word));
    }
    Backoff(in, highest);
    entry_ += '\n';
    for (std::size_t block = 0; block < mask_.size(); ++block) {
      // bits &= bits - 1 clears the lowest set bit, and ctz finds its position. Bits 1 and 3 of
      // block 1 send the entry to outputs 65 and 67.
      for (uint64_t bits = mask_[block]; bits; bits &= bits - 1) {
        out_.Append(block * 64 + static_cast<std::size_t>(__builtin_ctzll(bits)), entry_);
      }
    }
  }

  void Backoff(util::FilePiece &in, bool highest) {
    if (highest) {
      Prob none;
      // The highest order's backoff field is still consumed but not written.
      ReadBackoff(in, none);
      return;
    }
    float backoff;
    ReadBackoff(in, backoff);
    // A zero or absent backoff reads as the no-extension mark: left out.
    if (HasExtension(backoff)) {
      entry_ += '\t';
      AppendNumber(backoff);
    }
  }

  void AppendNumber(float value) {
    char text[util::ToStringBuf<float>::kBytes];
    entry_.append(text, util::ToString(value, text));
  }

  // Narrows the outputs to those that list a word of `row` (none when null).
  void Restrict(const uint64_t *row) {
    // A null row zeroes the mask, so the entry goes to no output.
    for (std::size_t block = 0; block < mask_.size(); ++block) mask_[block] &= row ? row[block] : 0;
  }

  const uint64_t *Insert(StringPiece word) {
    UTIL_THROW_IF(std::memchr(word.data(), '\0', word.size()), FormatLoadException, "A word contains a NUL byte");
    const uint64_t hash = ngram::HashForVocab(word);
    // emplace keeps the first row stored for a hash that repeats.
    return vocab_.emplace(hash, words_.Row(hash)).first->second;
  }

  const uint64_t *Lookup(StringPiece word) const {
    const uint64_t hash = ngram::HashForVocab(word);
    const auto found = vocab_.find(hash);
    if (found != vocab_.end()) return found->second;
    UTIL_THROW_IF(!ngram::detail::IsUnknownHash(hash), FormatLoadException,
                  "Word " << util::Excerpt(word)
                          << " was not seen in the unigrams (which are supposed to list the entire vocabulary) "
                             "but appears");
    return words_.Row(hash);
  }

  const FilterWords &words_;
  FilteredModels &out_;
  PositiveProbWarn warn_;
  // The model's words: hash -> row in words_ (null when no set lists it).
  std::unordered_map<uint64_t, const uint64_t *> vocab_;
  std::vector<uint64_t> mask_;  // the outputs that take the entry being read
  std::string entry_;           // its text as written
};

// Refuses a binary model file at `model`, which has no text to filter.  A
// pipe is left to the ARPA reader, which knows a binary file too.
void RefuseBinary(const std::string &model, int fd) {
  struct stat status;
  // When fstat fails or the file is not a regular file, nothing is checked here.
  if (fstat(fd, &status) || !S_ISREG(status.st_mode)) return;
  UTIL_THROW_IF(ngram::IsBinaryFormat(fd), FormatLoadException,
                model << " is a binary model file; filtering reads ARPA text models only (filter the ARPA file "
                         "it was built from)");
  // The file is rewound so the text reader starts at offset 0, whatever IsBinaryFormat read.
  util::SeekOrThrow(fd, 0);
}

}  // namespace

FilteredModels::FilteredModels(std::size_t outputs, const FilterOptions &options)
    : outputs_(outputs), memory_(options.memory), temp_prefix_(options.temp_prefix) {}

void FilteredModels::BeginOrder(unsigned order) {
  // The header is "\n\\N-grams:\n": at most 2 + 10 digits + 8 = 20 bytes, and its leading newline
  // gives the blank line before each section.
  char header[32];
  char *at = header;
  std::memcpy(at, "\n\\", 2);
  at = util::ToString(static_cast<uint32_t>(order), at + 2);
  std::memcpy(at, "-grams:\n", 8);
  at += 8;
  for (Output &output : outputs_) {
    output.counts.push_back(0);
    // Every output gets the header and a zero count, even if no entry of this order reaches it.
    // Header bytes add to held_ but cannot spill until the next Append.
    output.held.append(header, at);
    held_ += at - header;
  }
}

void FilteredModels::Spill() {
  // The temporary file is made on the first spill only.
  if (spill_.get() == -1) spill_.reset(util::MakeTemp(temp_prefix_));
  for (Output &output : outputs_) {
    if (output.held.empty()) continue;
    util::WriteOrThrow(spill_.get(), output.held.data(), output.held.size());
    // Writes only ever append, so spill_size_ is the offset at which this piece starts.
    output.spilled.emplace_back(spill_size_, output.held.size());
    spill_size_ += output.held.size();
    output.held.clear();
    // shrink_to_fit releases the capacity, so the held memory really drops.
    output.held.shrink_to_fit();
  }
  held_ = 0;
}

void FilteredModels::WriteArpa(std::size_t k, int fd) const {
  const Output &output = outputs_[k];
  std::string header = "\\data\\\n";
  for (std::size_t i = 0; i < output.counts.size(); ++i) {
    header += "ngram " + std::to_string(i + 1) + '=' + std::to_string(output.counts[i]) + '\n';
  }
  util::WriteOrThrow(fd, header.data(), header.size());
  std::vector<char> block(kCopyBlock);
  // Pieces were spilled in time order, so copying them and then the held text rebuilds each
  // section in the order it was read.
  for (const auto &[offset, size] : output.spilled) {
    for (uint64_t done = 0; done < size;) {
      const std::size_t amount = static_cast<std::size_t>(std::min<uint64_t>(kCopyBlock, size - done));
      // Reads use explicit offsets, so the file position never matters and the method can stay
      // const.
      util::ErsatzPRead(spill_.get(), block.data(), amount, offset + done);
      util::WriteOrThrow(fd, block.data(), amount);
      done += amount;
    }
  }
  util::WriteOrThrow(fd, output.held.data(), output.held.size());
  // These 7 bytes give a blank line before "\end\".
  util::WriteOrThrow(fd, "\n\\end\\\n", 7);
}

FilteredModels Filter(const std::string &model, const FilterWords &words, const FilterOptions &options) {
  util::scoped_fd fd(util::OpenReadOrThrow(model.c_str()));
  RefuseBinary(model, fd.get());
  // release hands the descriptor to FilePiece, which then owns it.
  util::FilePiece in(fd.release(), model.c_str(), options.messages, kARPAReaderBuffer);
  FilteredModels out(words.Sets(), options);
  FilterPass(words, out, PositiveProbWarn(options.positive_log_probability)).Run(in);
  return out;
}

}  // namespace transform
}  // namespace lm
