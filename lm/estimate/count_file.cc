/*
 * Writes and reads count files, with the layout and rules set out in count_file.hh.
 * CountFileWriter first writes a zeroed placeholder header and the padded vocabulary, then buffers
 * records as Add folds them into a running checksum; Finish rewrites the header in place at the
 * offset where writing began. CountFileReader checks the header and the file size when it is
 * constructed. Remap must then read the vocabulary, which starts the checksum, before
 * ForEachRecord checks each record as it streams. Refuse turns every failed check into a
 * CountFileException that names the file.
 */
#include "lm/estimate/count_file.hh"

#include "lm/estimate/estimate.hh"
#include "util/file_piece.hh"

#include <unistd.h>

namespace lm {
namespace estimate {
namespace {

constexpr char kMagic[8] = {'Q', 'R', 'N', 'C', 'O', 'U', 'N', 'T'};

// Bytes the writer buffers before a write.
constexpr std::size_t kWriteBuffer = 1 << 20;

// For example, 13 rounds up to 16, and 16 stays 16.
uint64_t RoundUp8(uint64_t bytes) { return (bytes + 7) & ~static_cast<uint64_t>(7); }

// The header is taken by value and its checksum field zeroed, so the stored sum covers the header
// without itself. The header is folded last, after whatever `state` already holds.
uint64_t HeaderChecksum(uint64_t state, CountFileHeader header) {
  header.checksum = 0;
  return ChecksumBytes(state, &header, sizeof(header));
}

}  // namespace

CountFileWriter::CountFileWriter(int fd, unsigned order, const Vocabulary &vocab)
    : fd_(fd), order_(order), record_size_(RecordSizeWith<uint64_t>(order)), checksum_(kChecksumSeed) {
  buffer_.reserve(kWriteBuffer);
  // The start offset is kept for Finish's in-place header write; a descriptor that cannot seek,
  // such as a pipe, is refused here.
  const off_t start = lseek(fd, 0, SEEK_CUR);
  UTIL_THROW_IF(start < 0, util::ErrnoException, "the count file " << util::NameFromFD(fd) << " cannot be written in place");
  start_ = static_cast<uint64_t>(start);
  std::memset(&header_, 0, sizeof(header_));
  // The placeholder is written but not folded into the checksum; HeaderChecksum adds the real
  // header at the end.
  Put(&header_, sizeof(header_));
  std::string words;
  // The three fixed identifiers are never stored, so the file's word i is identifier kEndSentence
  // + 1 + i.
  for (WordId id = kEndSentence + 1; id < vocab.Size(); ++id) {
    const StringPiece word = vocab.Word(id);
    words.append(word.data(), word.size());
    words.push_back('\0');
  }
  header_.words = vocab.Size() - (kEndSentence + 1);
  // ChecksumBytes folds 8 bytes at a time, so the NUL padding is both folded and written. For
  // example, "ab" and "c" give 5 bytes, padded to 8.
  words.resize(RoundUp8(words.size()), '\0');
  header_.vocabulary_bytes = words.size();
  Fold(words.data(), words.size());
  Put(words.data(), words.size());
}

void CountFileWriter::Fold(const void *data, std::size_t size) { checksum_ = ChecksumBytes(checksum_, data, size); }

void CountFileWriter::Put(const void *data, std::size_t size) {
  const char *from = static_cast<const char *>(data);
  // Data larger than the free space goes through in pieces, with a Flush each time the 1 MiB
  // buffer fills.
  while (size) {
    if (buffer_.size() == kWriteBuffer) Flush();
    const std::size_t amount = std::min(size, kWriteBuffer - buffer_.size());
    buffer_.insert(buffer_.end(), from, from + amount);
    from += amount;
    size -= amount;
  }
}

void CountFileWriter::Flush() {
  util::WriteOrThrow(fd_, buffer_.data(), buffer_.size());
  buffer_.clear();
}

void CountFileWriter::Finish(uint64_t lines, uint64_t tokens) {
  // The records must reach the file before the header is rewritten over the placeholder.
  Flush();
  // The magic is set only here, so a file whose Finish never ran keeps a zeroed magic and its
  // reader refuses it.
  std::memcpy(header_.magic, kMagic, sizeof(kMagic));
  header_.version = kCountFileVersion;
  header_.order = order_;
  header_.lines = lines;
  header_.tokens = tokens;
  header_.records = records_;
  header_.checksum = HeaderChecksum(checksum_, header_);
  util::ErsatzPWrite(fd_, &header_, sizeof(header_), start_);
}

CountFileReader::CountFileReader(const std::string &path) : path_(path), fd_(util::OpenReadOrThrow(path.c_str())) {
  const uint64_t size = util::SizeOrThrow(fd_.get());
  // Zeroing first means that a file shorter than a header leaves its unread fields 0 rather than
  // undefined.
  std::memset(&header_, 0, sizeof(header_));
  util::ErsatzPRead(fd_.get(), &header_, std::min<uint64_t>(size, sizeof(header_)), 0);
  // The magic is checked before the size, so a foreign file of 8 bytes or more is called wrong
  // rather than truncated.
  if (size >= sizeof(kMagic) && std::memcmp(header_.magic, kMagic, sizeof(kMagic))) {
    Refuse("is not a count file (wrong magic)");
  }
  if (size < sizeof(header_)) Refuse("is truncated: it is shorter than a header");
  if (header_.version != kCountFileVersion) {
    Refuse("has format version " + std::to_string(header_.version) + "; this program reads version " +
           std::to_string(kCountFileVersion));
  }
  if (header_.order < 1 || header_.order > kMaxEstimateOrder) {
    Refuse("is damaged: its order " + std::to_string(header_.order) + " is not 1 to " +
           std::to_string(kMaxEstimateOrder));
  }
  // The record size depends on the order, so it is computed only once the order has been checked.
  record_size_ = RecordSizeWith<uint64_t>(header_.order);
  CheckHeader(size);
  checksum_ = kChecksumSeed;
  // The flags cover every identifier, the three fixed ones included, so CheckRecord can index them
  // by a record's last word.
  predicted_.assign(header_.words + kEndSentence + 1, false);
}

void CountFileReader::CheckHeader(uint64_t size) const {
  // The constructor has already refused files shorter than the header, so this subtraction cannot
  // wrap.
  const uint64_t rest = size - sizeof(header_);
  // The records are bounded by division before the exact size check below multiplies them, so
  // records * record_size_ cannot overflow there. Each word takes at least one byte, its NUL.
  if (header_.vocabulary_bytes % 8 || header_.vocabulary_bytes > rest ||
      header_.records > (rest - header_.vocabulary_bytes) / record_size_ || header_.words > header_.vocabulary_bytes) {
    Refuse("is truncated or damaged: its header promises more than its " + std::to_string(size) + " bytes");
  }
  if (rest != header_.vocabulary_bytes + header_.records * record_size_) {
    Refuse("is damaged: it is " + std::to_string(size) + " bytes, not the " +
           std::to_string(sizeof(header_) + header_.vocabulary_bytes + header_.records * record_size_) +
           " its header gives");
  }
  // The bound keeps every identifier from kEndSentence + 1 up below kNoWord.
  if (header_.words > kNoWord - (kEndSentence + 1)) Refuse("is damaged: its vocabulary has too many words");
  if (!header_.records && header_.words) Refuse("is damaged: it has a vocabulary but no records");
  if (!header_.records && (header_.lines || header_.tokens)) Refuse("is damaged: it has lines but no records");
  if (header_.records && !header_.lines) Refuse("is damaged: it has records but no lines");
  if (header_.lines > header_.tokens) {
    Refuse("is damaged: its header gives " + std::to_string(header_.lines) + " lines of " +
           std::to_string(header_.tokens) + " tokens");
  }
  if (header_.tokens > kMaxCountSum - header_.lines) {
    Refuse("is damaged: its lines and tokens add up to more than " + std::to_string(kMaxCountSum));
  }
}

void CountFileReader::Refuse(const std::string &why) const {
  UTIL_THROW(CountFileException, "the count file " << path_ << " " << why);
}

void CountFileReader::Remap(Vocabulary &vocab, std::vector<WordId> &ids) {
  // The extra NUL byte keeps strlen inside the buffer even if the last stored word lacks its
  // terminator.
  std::unique_ptr<char[]> words(new char[header_.vocabulary_bytes + 1]);
  util::ErsatzPRead(fd_.get(), words.get(), header_.vocabulary_bytes, sizeof(header_));
  words[header_.vocabulary_bytes] = '\0';
  // The vocabulary starts the checksum after kChecksumSeed, which is why Remap must come before
  // ForEachRecord.
  checksum_ = ChecksumBytes(checksum_, words.get(), header_.vocabulary_bytes);
  // The fixed three map to themselves; ids[k] becomes the identifier in `vocab` of the file's
  // identifier k.
  ids.assign({kUnk, kBeginSentence, kEndSentence});
  const char *word = words.get(), *end = words.get() + header_.vocabulary_bytes;
  for (uint64_t i = 0; i < header_.words; ++i) {
    const std::size_t length = std::strlen(word);
    // A word that reaches `end` was not terminated within the vocabulary bytes.
    if (word + length == end) Refuse("is damaged: its vocabulary is cut short");
    CheckWord(StringPiece(word, length));
    const WordId id = vocab.Index(StringPiece(word, length));
    // An identifier of at most kEndSentence means that the stored word is one of the three fixed
    // ones.
    if (id <= kEndSentence) Refuse("is damaged: its vocabulary holds " + std::string(word, length));
    ids.push_back(id);
    word += length + 1;
  }
  CheckWords(vocab, ids, word, end);
}

void CountFileReader::CheckWord(StringPiece word) const {
  if (word.empty()) Refuse("is damaged: its vocabulary holds an empty word");
  for (char byte : word) {
    if (util::kSpaces[static_cast<unsigned char>(byte)]) {
      Refuse("is damaged: its vocabulary holds a word with whitespace: \"" + std::string(word.data(), word.size()) +
             "\"");
    }
  }
}

// Every word once, then padding only.
void CountFileReader::CheckWords(const Vocabulary &vocab, const std::vector<WordId> &ids, const char *rest,
                                 const char *end) const {
  // Only the file's own words are sorted. Two stored words that map to one identifier end up
  // adjacent, so adjacent_find finds them.
  std::vector<WordId> sorted(ids.begin() + kEndSentence + 1, ids.end());
  std::sort(sorted.begin(), sorted.end());
  const auto twice = std::adjacent_find(sorted.begin(), sorted.end());
  if (twice != sorted.end()) {
    const StringPiece word = vocab.Word(*twice);
    Refuse("is damaged: its vocabulary holds " + std::string(word.data(), word.size()) + " twice");
  }
  // Only padding may follow the last word: fewer than 8 bytes, all NUL. For example, with V = 8
  // and words "ab" and "c", 3 NUL bytes remain.
  if (end - rest >= 8 || std::find_if(rest, end, [](char byte) { return byte; }) != end) {
    Refuse("is damaged: its vocabulary has bytes after its last word");
  }
}

void CountFileReader::CheckRecord(const void *record) {
  const unsigned order = header_.order;
  const WordId *words = Words(record);
  CheckWindow(words);
  // CheckWindow has already bounded every word, so the predicted_ index below stays in range.
  const uint64_t count = Payload<uint64_t>(record, order);
  if (!count) Refuse("is damaged: a record counts nothing");
  // Comparing against the room that is left, rather than adding first, keeps count_sum_ from
  // wrapping.
  if (count > kMaxCountSum - count_sum_) {
    Refuse("is damaged: its counts add up to more than " + std::to_string(kMaxCountSum));
  }
  count_sum_ += count;
  // Each line ends in exactly one </s>, so the counts of windows ending in </s> add up to the
  // number of lines.
  if (words[order - 1] == kEndSentence) lines_ended_ += count;
  predicted_[words[order - 1]] = true;
  // SuffixOrder must hold strictly, so an equal neighbour is reported as a duplicate and a smaller
  // one as out of order.
  if (have_previous_ && !SuffixOrder(order)(previous_, words)) {
    Refuse(SameWords(previous_, words, order) ? "is damaged: a record comes twice"
                                              : "is damaged: its records are out of order");
  }
  CopyWords(previous_, words, order);
  have_previous_ = true;
}

// A window as counting forms it: padding, then <s>, or no padding; <s>
// only first and </s> only last; every word in the vocabulary.
void CountFileReader::CheckWindow(const WordId *words) const {
  // For example, with order 3, the record {kNoWord, kNoWord, <s>} has first = 2 and passes the
  // padding check, but it is refused inside the loop because <s> comes last.
  const unsigned order = header_.order;
  // Valid identifiers are the three fixed ones followed by the file's words.
  const WordId bound = static_cast<WordId>(header_.words + kEndSentence + 1);
  unsigned first = 0;
  while (first < order && words[first] == kNoWord) ++first;
  if (first == order) Refuse("is damaged: a record holds no word");
  if (first && words[first] != kBeginSentence) Refuse("is damaged: a record's padding is not followed by <s>");
  for (unsigned i = first; i < order; ++i) {
    const WordId word = words[i];
    if (word == kNoWord) Refuse("is damaged: a record holds padding after a word");
    if (word >= bound) {
      Refuse("is damaged: a record names word " + std::to_string(word) + " of " + std::to_string(bound));
    }
    if (word == kBeginSentence && i + 1 == order) Refuse("is damaged: a record predicts <s>");
    if (word == kBeginSentence && i != first) Refuse("is damaged: a record holds <s> after its first word");
    if (word == kEndSentence && i + 1 != order) Refuse("is damaged: a record holds </s> before its last word");
  }
}

void CountFileReader::CheckChecksum() const {
  // The running state already holds the vocabulary and every record, so only the header remains to
  // be folded.
  if (HeaderChecksum(checksum_, header_) != header_.checksum) Refuse("is damaged: its checksum does not match");
}

void CountFileReader::CheckEnd() const {
  // Every line adds its tokens plus one </s> to the counts, so the sum must be lines + tokens.
  if (count_sum_ != header_.lines + header_.tokens) {
    Refuse("is damaged: its counts add up to " + std::to_string(count_sum_) + ", not to its " +
           std::to_string(header_.lines) + " lines and " + std::to_string(header_.tokens) + " tokens");
  }
  if (lines_ended_ != header_.lines) {
    Refuse("is damaged: its records end " + std::to_string(lines_ended_) + " lines, not its " +
           std::to_string(header_.lines));
  }
  // The fixed three are skipped; every stored word must end at least one record.
  for (WordId id = kEndSentence + 1; id < predicted_.size(); ++id) {
    if (!predicted_[id]) Refuse("is damaged: its word " + std::to_string(id) + " ends no record");
  }
}

// Constructing the reader checks the header and the file size; no record is read.
unsigned CountFileOrder(const std::string &path) { return CountFileReader(path).Header().order; }

}  // namespace estimate
}  // namespace lm
