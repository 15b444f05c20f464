/*
 * Reads an ARPA file one entry at a time. The constructor opens the file and takes the counts,
 * Next walks the sections order by order, and ReadEntry parses one line into a reused ListedNgram.
 * Next keeps order_ and left_ across calls: it reads a section header whenever the entries of the
 * current order run out, and it reads the end marker once the last order is spent. Every parse
 * error gets the model's path added before it is rethrown.
 */
#include "lm/transform/ngram_source.hh"

#include "lm/binary_format.hh"
#include "lm/lm_exception.hh"
#include "lm/weights.hh"

#include <cmath>

namespace lm {
namespace transform {

// The binary check comes first, so such a file is refused with its own message and is never parsed
// as text.
ArpaNgramSource::ArpaNgramSource(const std::string &path) : path_(path) {
  ngram::ModelType type;
  UTIL_THROW_IF(ngram::RecognizeBinary(path.c_str(), type), FormatLoadException,
                path << " is a binary model file; its n-grams can be read from ARPA files only for now: give the "
                        "ARPA file it was built from");
  try {
    in_ = std::make_unique<util::FilePiece>(path.c_str(), nullptr, kARPAReaderBuffer);
    // The counts are read here so that Counts() holds them before the first Next, as the
    // NgramSource concept requires.
    ReadARPACounts(*in_, counts_);
  } catch (util::Exception &e) {
    e << " (model " << path << ")";
    throw;
  }
}

bool ArpaNgramSource::Next(ListedNgram &ngram) {
  try {
    // This is a loop rather than one test, so an order whose count is 0 is passed over with only
    // its header read. For example, counts {5, 0, 1} read the 2-gram header and then at once the
    // 3-gram header.
    while (!left_) {
      if (order_ == counts_.size()) {
        // Once in_ is reset, later calls find order_ at the top and left_ at 0 and return false
        // without touching the file.
        if (in_) ReadEnd(*in_);
        in_.reset();
        return false;
      }
      // order_ is advanced before the header is read, so it already names the order of the entries
      // that follow.
      ReadNGramHeader(*in_, ++order_);
      left_ = counts_[order_ - 1];
    }
    --left_;
    ReadEntry(ngram);
    return true;
  } catch (util::Exception &e) {
    e << " (model " << path_ << ")";
    throw;
  }
}

void ArpaNgramSource::ReadEntry(ListedNgram &ngram) {
  try {
    ngram.log10_prob = in_->ReadFloat();
    // A positive log10 probability is warned of and clamped to 0, that is, to probability 1.
    if (ngram.log10_prob > 0.0f) {
      warn_.Warn(ngram.log10_prob);
      ngram.log10_prob = 0.0f;
    }
    ngram.words.resize(order_);
    for (std::string &word : ngram.words) {
      in_->SkipDelimiters(kARPASpaces);
      const StringPiece read = in_->ReadUntilDelimiter(kARPASpaces);
      UTIL_THROW_IF(read.empty(), FormatLoadException, "Missing word");
      word.assign(read.data(), read.size());
    }
    ngram.log10_backoff.reset();
    // The highest order lists no backoff, but ReadBackoff still consumes the rest of the line.
    if (order_ == counts_.size()) {
      Prob ignored;
      ReadBackoff(*in_, ignored);
      return;
    }
    float backoff;
    ReadBackoff(*in_, backoff);
    // Only -0.0 meets this test; a backoff read as +0.0 is kept as a value.
    if (std::signbit(backoff) && backoff == 0.0f) return;  // none, or zero
    ngram.log10_backoff = backoff;
  } catch (util::Exception &e) {
    // The byte offset shows where parsing stopped within the failing entry.
    e << " in the " << order_ << "-gram at byte " << in_->ByteOffset();
    throw;
  }
}

}  // namespace transform
}  // namespace lm
