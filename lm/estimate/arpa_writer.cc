/*
 * Writes an ARPA file for a vocabulary through a 4 MiB buffer, throwing util::Exception before
 * anything unreadable reaches the file. The constructor checks every word up front. Header then
 * records the per-order counts, and BeginOrder and Finish each check that the order just written
 * got exactly its header count; Entry bumps `written_` for that check. Text passes through the
 * buffer by Append and Entry, and words too big for it go straight to the descriptor by LongWord.
 * Finish writes the closing marker and does the final Flush.
 */
#include "lm/estimate/arpa_writer.hh"

#include "util/exception.hh"
#include "util/file.hh"
#include "util/file_piece.hh"
#include "util/number_format.hh"

#include <cstring>
#include <string>

namespace lm {
namespace estimate {
namespace {

// 4 MiB. LongWord compares a word plus kEntryRoom against this size to decide whether the word can
// go through the buffer.
constexpr std::size_t kBufferBytes = 1 << 22;

// Whether the ARPA reader takes `word` as one word.
bool Readable(StringPiece word) {
  if (word.empty()) return false;
  for (char byte : word) {
    // The byte is cast to unsigned char so that bytes above 0x7f index util::kSpaces at 128 to 255
    // rather than at a negative offset.
    if (!byte || util::kSpaces[static_cast<unsigned char>(byte)]) return false;
  }
  return true;
}

}  // namespace

ArpaWriter::ArpaWriter(int fd, const Vocabulary &vocab)
    : fd_(fd), vocab_(vocab), buffer_(new char[kBufferBytes]), current_(buffer_.get()), end_(buffer_.get() + kBufferBytes) {
  // Every identifier is checked here, so a bad word throws before a single byte is written, not
  // partway through the file.
  for (WordId id = 0; id < vocab.Size(); ++id) {
    const StringPiece word = vocab.Word(id);
    UTIL_THROW_IF(!Readable(word), util::Exception,
                  "the word \"" << word << "\" cannot be written to an ARPA file: a word must be non-empty and "
                                   "hold neither whitespace nor a NUL byte");
  }
}

void ArpaWriter::BadValue(const WordId *words, unsigned order) {
  std::string ids;
  // For example, order 2 with words {3, 5} gives " 3 5", and the message reads "the 2-gram of word
  // identifiers 3 5".
  for (unsigned i = 0; i < order; ++i) ids += ' ' + std::to_string(words[i]);
  UTIL_THROW(util::Exception, "the " << order << "-gram of word identifiers" << ids
                                     << " has a log10 probability above 0 or a value that is not finite: the model cannot be written");
}

void ArpaWriter::BeyondVocabulary(WordId word) const {
  UTIL_THROW(util::Exception, "an n-gram names word identifier " << word << " of a vocabulary of " << vocab_.Size()
                                                                 << ": the model cannot be written");
}

void ArpaWriter::CheckOrderWritten() const {
  // Nothing is checked before the first BeginOrder, when `order_` is 0, or for an order the counts
  // no longer cover.
  if (!order_ || order_ > counts_.size()) return;
  UTIL_THROW_IF(written_ != counts_[order_ - 1], util::Exception,
                "the ARPA file's header gives " << counts_[order_ - 1] << " " << order_ << "-grams, but " << written_
                                                << " were made: the model cannot be written");
}

char *ArpaWriter::Number(double value, char *to) { return util::ToString(static_cast<float>(value), to); }

// Text that does not fit triggers one Flush, after which the whole buffer is free; callers pass
// only short header and section lines.
void ArpaWriter::Append(const char *text) {
  const std::size_t size = std::strlen(text);
  if (static_cast<std::size_t>(end_ - current_) < size) Flush();
  std::memcpy(current_, text, size);
  current_ += size;
}

void ArpaWriter::LongWord(StringPiece word) {
  // The flush comes first so that the entry's earlier bytes precede the word in the file. For
  // example, a 5 MiB word gives (5 << 20) + 64 > 4 << 20 and is written straight to the
  // descriptor; otherwise the word fits the emptied buffer with kEntryRoom to spare for what
  // follows.
  Flush();
  if (word.size() + kEntryRoom > kBufferBytes) {
    util::WriteOrThrow(fd_, word.data(), word.size());
  } else {
    std::memcpy(current_, word.data(), word.size());
    current_ += word.size();
  }
}

void ArpaWriter::Header(const std::vector<uint64_t> &counts) {
  // The counts are kept for CheckOrderWritten and for Finish.
  counts_ = counts;
  Append("\\data\\\n");
  for (std::size_t i = 0; i < counts.size(); ++i) {
    // 64 bytes holds "ngram " (6), two 64-bit numbers of at most 20 digits each, '=', '\n' and the
    // NUL: 49 bytes at most.
    char line[64];
    char *at = line;
    std::memcpy(at, "ngram ", 6);
    // Orders are numbered from 1 in the file, so index 0 is written as "ngram 1=".
    at = util::ToString(static_cast<uint64_t>(i + 1), at + 6);
    *at++ = '=';
    at = util::ToString(counts[i], at);
    *at++ = '\n';
    *at = '\0';
    Append(line);
  }
}

void ArpaWriter::BeginOrder(unsigned order) {
  // The order being closed is checked before `written_` is reset below.
  CheckOrderWritten();
  UTIL_THROW_IF(order > counts_.size(), util::Exception,
                "the ARPA file's header gives " << counts_.size() << " orders, not " << order);
  order_ = order;
  written_ = 0;
  char line[32];
  char *at = line;
  std::memcpy(at, "\n\\", 2);
  at = util::ToString(static_cast<uint32_t>(order), at + 2);
  // The 9 bytes include the terminating NUL of "-grams:\n", which Append's strlen needs. The line
  // is at most 2 + 10 + 9 = 21 bytes.
  std::memcpy(at, "-grams:\n", 9);
  Append(line);
}

void ArpaWriter::Finish() {
  CheckOrderWritten();
  // The last order begun must be the header's highest: counts {4, 1} need BeginOrder(2) before
  // Finish. With no Header and no order, both sides are 0 and the check passes.
  UTIL_THROW_IF(order_ != counts_.size(), util::Exception,
                "the ARPA file's header gives " << counts_.size() << " orders, but " << order_ << " were written");
  Append("\n\\end\\\n");
  Flush();
}

void ArpaWriter::Flush() {
  util::WriteOrThrow(fd_, buffer_.get(), current_ - buffer_.get());
  current_ = buffer_.get();
}

}  // namespace estimate
}  // namespace lm
