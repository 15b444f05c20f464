#include "lm/trie_sort.hh"

#include "lm/config.hh"
#include "lm/lm_exception.hh"
#include "lm/read_arpa.hh"
#include "lm/sorted_vocab.hh"
#include "lm/sorted_vocab_lookup.hh"
#include "lm/vocab.hh"
#include "lm/weights.hh"
#include "util/exception.hh"
#include "util/file_piece.hh"
#include "util/hand_off.hh"
#include "util/mmap.hh"
#include "util/sized_iterator.hh"
#include "util/worker.hh"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

namespace lm {
namespace ngram {
namespace trie {

// For the sites whose header names the class without its namespace: the
// header names it as the site writes it.
using util::ErrnoException;

namespace {

// Bytes a RecordReader reads at once, rounded down to whole records.
constexpr std::size_t kChunkBytes = 1 << 20;

}  // namespace

void RecordReader::Init(std::FILE *file, std::size_t entry_size) {
  data_.reset(std::malloc(entry_size));
  UTIL_THROW_IF(!data_.get(), util::ErrnoException, "Failed to malloc read buffer");
  chunk_capacity_ = std::max<std::size_t>(1, kChunkBytes / entry_size) * entry_size;
  chunk_.reset(std::malloc(chunk_capacity_));
  UTIL_THROW_IF(!chunk_.get(), ErrnoException, "Failed to malloc read buffer");
  file_ = file;
  entry_size_ = entry_size;
  Rewind();
}

bool RecordReader::NextChunk() {
  chunk_offset_ += chunk_fill_;
  chunk_position_ = 0;
  chunk_fill_ = 0;
  unsigned char *chunk = static_cast<unsigned char *>(chunk_.get());
  while (chunk_fill_ < chunk_capacity_) {
    const ssize_t ret = pread(fileno(file_), chunk + chunk_fill_, chunk_capacity_ - chunk_fill_,
                              static_cast<off_t>(chunk_offset_ + chunk_fill_));
    if (ret == 0) break;
    if (ret < 0 && errno == EINTR) continue;
    UTIL_THROW_IF_TEXT(ret < 0, "!feof(file_)", util::ErrnoException, , "Error reading temporary file");
    chunk_fill_ += static_cast<std::size_t>(ret);
  }
  chunk_fill_ -= chunk_fill_ % entry_size_;
  return chunk_fill_ != 0;
}

RecordReader &RecordReader::operator++() {
  valid_ = chunk_position_ < chunk_fill_ || NextChunk();
  if (!valid_) return *this;
  std::memcpy(data_.get(), static_cast<const unsigned char *>(chunk_.get()) + chunk_position_, entry_size_);
  record_offset_ = chunk_offset_ + chunk_position_;
  chunk_position_ += entry_size_;
  return *this;
}

void RecordReader::Rewind() {
  if (!file_) {
    valid_ = false;
    return;
  }
  UTIL_THROW_IF(std::fflush(file_), ErrnoException, "Couldn't flush temporary file");
  chunk_offset_ = chunk_fill_ = chunk_position_ = 0;
  ++*this;
}

void RecordReader::Overwrite(const void *start, std::size_t amount) {
  const std::size_t internal =
      static_cast<std::size_t>(static_cast<const unsigned char *>(start) - static_cast<const unsigned char *>(data_.get()));
  util::ErsatzPWrite(fileno(file_), start, amount, record_offset_ + internal);
}

namespace {

// The sort buffer is split into kBatches batches, whatever the threads.
constexpr std::size_t kBatches = 2;

// The bytes of one batch: a share of the `given` sort buffer, but no more
// than the largest order needs and at least one record of the highest order
// (the largest kind), so that every batch holds a record.
std::size_t BatchSize(const std::vector<uint64_t> &counts, std::size_t given) {
  const unsigned char order = static_cast<unsigned char>(counts.size());
  uint64_t need = 0;
  for (unsigned char n = 2; n <= order; ++n) need = std::max<uint64_t>(need, RecordSize(n, n == order) * counts[n - 1]);
  return static_cast<std::size_t>(std::max<uint64_t>(std::min<uint64_t>(given / kBatches, need), RecordSize(order, true)));
}

// Reads the 1-gram section into `vocab` and into a zero-filled mapping of
// the unigram file `fd`, which finishing the vocabulary leaves indexed by
// final identifier.
void ReadUnigrams(util::FilePiece &f, uint64_t count, int fd, SortedVocabulary &vocab, PositiveProbWarn &warn) {
  const std::size_t size = static_cast<std::size_t>((count + 1) * sizeof(ProbBackoff));
  util::scoped_mmap mapped(util::MapZeroedWrite(fd, size), size);
  ProbBackoff *unigrams = static_cast<ProbBackoff *>(mapped.get());
  ReadNGramHeader(f, 1);
  for (uint64_t i = 0; i < count; ++i) Read1Gram(f, vocab, unigrams, warn);
  vocab.FinishedLoading(unigrams);
}

// Applies the policies for missing special words.  <unk> holds identifier
// 0 either way, so counts[0] grows by one when the text lacked it.
void CheckSpecialWords(const Config &config, const SortedVocabulary &vocab, std::vector<uint64_t> &counts) {
  if (!vocab.SawUnk()) MissingUnknown(config);
  if (vocab.BeginSentenceIndex() == vocab.UnknownIndex()) MissingSentenceMarker(config, "<s>");
  if (vocab.EndSentenceIndex() == vocab.UnknownIndex()) MissingSentenceMarker(config, "</s>");
  if (!vocab.SawUnk()) ++counts[0];
}

// Thrown without a location: the message is for the author of the file.
// `offset` is where the reader stood after the batch that holds the later
// copy (the order's last batch when a merge finds it): where a build on one
// thread finds it, whatever the thread count.
[[noreturn]] void ThrowDuplicate(const void *record, unsigned char order, uint64_t offset) {
  PlacedFormatLoadException e(offset);
  e << "Duplicate n-gram detected with vocab ids";
  const WordIndex *words = static_cast<const WordIndex *>(record);
  for (unsigned char i = 0; i < order; ++i) e << ' ' << words[i];
  throw e;
}

// Sorted runs of one kind of record, merged pairwise first in, first out.
// A record found in both runs of a merge is refused (n-grams) or written
// once (contexts).  Closes the runs it holds when it goes away.
class RunQueue {
 public:
  RunQueue(const std::string &prefix, std::size_t entry_size, unsigned char words, bool collapse_duplicates)
      : prefix_(prefix), entry_size_(entry_size), words_(words), less_(words), collapse_(collapse_duplicates) {}

  void Push(util::scoped_FILE run) { runs_.push_back(std::move(run)); }
  std::size_t Size() const { return runs_.size(); }

  // Merges the first two runs into a new run at the back; a duplicate is
  // placed at `offset`.
  void MergeFront(uint64_t offset);

  // The first run, or null when there is none.
  util::scoped_FILE TakeFront() { return runs_.empty() ? util::scoped_FILE() : std::move(runs_.front()); }

 private:
  void CopyRecord(RecordReader &from, std::FILE *to) const {
    util::WriteOrThrow(to, from.Data(), entry_size_);
    ++from;
  }

  const std::string &prefix_;
  const std::size_t entry_size_;
  const unsigned char words_;
  const EntryCompare less_;
  const bool collapse_;
  std::deque<util::scoped_FILE> runs_;
};

void RunQueue::MergeFront(uint64_t offset) {
  util::scoped_FILE out(util::FMakeTemp(prefix_));
  RecordReader first, second;
  first.Init(runs_[0].get(), entry_size_);
  second.Init(runs_[1].get(), entry_size_);
  while (first && second) {
    if (less_(first.Data(), second.Data())) {
      CopyRecord(first, out.get());
    } else if (less_(second.Data(), first.Data())) {
      CopyRecord(second, out.get());
    } else {
      if (!collapse_) ThrowDuplicate(first.Data(), words_, offset);
      CopyRecord(first, out.get());
      ++second;
    }
  }
  while (first) CopyRecord(first, out.get());
  while (second) CopyRecord(second, out.get());
  runs_.push_back(std::move(out));
  runs_.pop_front();
  runs_.pop_front();
}

// One batch of n-grams of one order, handed from the reading side to the
// sorting side.  The reading side fills `records` and the fields; the sorting
// side empties the batch again.
struct SortBatch {
  explicit SortBatch(std::size_t bytes) : records(static_cast<unsigned char *>(std::malloc(bytes))), bytes(bytes) {
    if (!records) UTIL_THROW(util::ErrnoException, "malloc failed for sort buffer size " << bytes);
  }

  unsigned char *Records() { return records.get(); }

  struct Free {
    void operator()(unsigned char *p) const { std::free(p); }
  };
  std::unique_ptr<unsigned char, Free> records;
  std::size_t bytes;
  unsigned char order = 0;
  bool highest = false;
  // The order's last batch: the sorting side merges the order's runs after
  // it.
  bool last = false;
  // Reading failed inside the batch: the sorting side only makes its
  // complaint.
  bool failed = false;
  std::size_t size = 0;
  // The reader's position after the batch's last line.
  uint64_t end_offset = 0;
  // The complaint noted while reading the batch, if any.
  bool complain = false;
  float complain_prob = 0.0f;
};

// The sorting side: sorts each batch, refuses duplicates, writes it as a
// run with its distinct contexts, and merges the runs of an order after its
// last batch into the order's files.
//
// When the ring has another batch (a worker sorts), an order's runs merge
// on a thread of their own while the next order is read and sorted.  The
// file's last batch comes when the reading side has nothing left to read:
// its contexts sort in the other batch's buffer, which the reading side no
// longer fills, on a thread of their own while its records sort, and the
// order's contexts merge beside its records.  The files are the same either
// way, and so are the faults reported and the complaint: a fault of an
// earlier order's merge comes before a later fault or complaint.
class BatchSorter {
 public:
  BatchSorter(const std::string &prefix, PositiveProbWarn &warn, util::scoped_FILE *full, util::scoped_FILE *context)
      : prefix_(prefix), warn_(warn), full_(full), context_(context) {}

  // Records the buffer of one batch of the ring.
  void AddBuffer(unsigned char *records) { buffers_.push_back(records); }

  void operator()(SortBatch &batch);

  // Waits for the merge of an order that is still running, rethrowing its
  // error; the files are complete afterwards.
  void Join() {
    if (merging_.valid()) merging_.get();
  }

 private:
  // The buffer of another batch of the ring when `batch` is the file's
  // last; else null.
  unsigned char *Spare(const SortBatch &batch) const;

  void SortRecords(SortBatch &batch, std::size_t count, unsigned char *spare);
  // `offset`: the end of the order's last batch.
  void FinishOrder(unsigned char order, bool beside, uint64_t offset);

  // Sorts the `count` records at `records`, refuses a duplicate (placed at
  // `offset`) and writes them as a run.
  void WriteRun(unsigned char *records, std::size_t count, unsigned char order, std::size_t entry_size,
                uint64_t offset);

  // Sorts the `count` contexts packed at `contexts` and writes the distinct
  // ones as a run.
  void WriteContexts(unsigned char *contexts, std::size_t count, unsigned char context_order);

  const std::string &prefix_;
  PositiveProbWarn &warn_;
  util::scoped_FILE *full_;
  util::scoped_FILE *context_;
  std::unique_ptr<RunQueue> runs_, contexts_;
  std::vector<unsigned char *> buffers_;
  // The merge of an order before the last, while it runs.
  std::future<void> merging_;
};

// Runs `first` on a thread of its own while `second` runs on this one; the
// error of `second` wins, then that of `first`.
template <class First, class Second> void Beside(First first, Second second) {
  std::future<void> done = std::async(std::launch::async, first);
  second();
  done.get();
}

// Copies the contexts of the `count` records at `records` (each record's
// words after the first) to `to`, packed.  `to` may be `records`: each
// context moves down, never over one not yet moved.
void PackContexts(const unsigned char *records, unsigned char *to, std::size_t count, std::size_t entry_size,
                  std::size_t context_size) {
  for (std::size_t i = 0; i < count; ++i)
    std::memmove(to + i * context_size, records + i * entry_size + sizeof(WordIndex), context_size);
}

void BatchSorter::operator()(SortBatch &batch) {
  if (batch.complain) {
    Join();
    warn_.Warn(batch.complain_prob);
  }
  const std::size_t size = batch.size;
  const bool last = batch.last;
  unsigned char *const spare = Spare(batch);
  batch.complain = batch.last = false;
  batch.size = 0;
  // A failed batch, or (with nothing read) the one handed when the reading
  // side failed: a fault of an earlier order's merge comes first.
  if (batch.failed || (!size && !last)) {
    Join();
    return;
  }
  try {
    if (size) SortRecords(batch, size, spare);
  } catch (...) {
    Join();
    throw;
  }
  if (last) FinishOrder(batch.order, spare != nullptr, batch.end_offset);
}

unsigned char *BatchSorter::Spare(const SortBatch &batch) const {
  if (!batch.highest || !batch.last) return nullptr;
  for (unsigned char *buffer : buffers_) {
    if (buffer != batch.records.get()) return buffer;
  }
  return nullptr;
}

void BatchSorter::FinishOrder(unsigned char order, bool beside, uint64_t offset) {
  Join();
  auto finish = [this, order, beside, offset, runs = std::move(runs_), contexts = std::move(contexts_)] {
    const auto merge = [offset](RunQueue &queue) {
      while (queue.Size() > 1) queue.MergeFront(offset);
    };
    if (beside) {
      Beside([&] { merge(*contexts); }, [&] { merge(*runs); });
    } else {
      merge(*runs);
      merge(*contexts);
    }
    full_[order - 2] = runs->TakeFront();
    context_[order - 2] = contexts->TakeFront();
  };
  if (!beside && buffers_.size() > 1) {
    merging_ = std::async(std::launch::async, std::move(finish));
  } else {
    finish();
  }
}

void BatchSorter::SortRecords(SortBatch &batch, std::size_t count, unsigned char *spare) {
  const unsigned char order = batch.order;
  const std::size_t entry_size = RecordSize(order, batch.highest);
  const unsigned char context_order = static_cast<unsigned char>(order - 1);
  const std::size_t context_size = context_order * sizeof(WordIndex);
  if (!runs_) {
    runs_ = std::make_unique<RunQueue>(prefix_, entry_size, order, false);
    contexts_ = std::make_unique<RunQueue>(prefix_, context_size, context_order, true);
  }
  unsigned char *records = batch.Records();
  const uint64_t offset = batch.end_offset;
  if (spare) {
    PackContexts(records, spare, count, entry_size, context_size);
    Beside([this, spare, count, context_order] { WriteContexts(spare, count, context_order); },
           [this, records, count, order, entry_size, offset] { WriteRun(records, count, order, entry_size, offset); });
  } else {
    WriteRun(records, count, order, entry_size, offset);
    PackContexts(records, records, count, entry_size, context_size);
    WriteContexts(records, count, context_order);
  }
}

void BatchSorter::WriteRun(unsigned char *records, std::size_t count, unsigned char order, std::size_t entry_size,
                           uint64_t offset) {
  util::SizedSort(records, records + count * entry_size, entry_size, EntryCompare(order));
  const std::size_t words = order * sizeof(WordIndex);
  for (std::size_t i = 1; i < count; ++i) {
    const unsigned char *record = records + i * entry_size;
    if (!std::memcmp(record - entry_size, record, words)) ThrowDuplicate(record, order, offset);
  }
  util::scoped_fd run(util::MakeTemp(prefix_));
  util::WriteOrThrow(run.get(), records, count * entry_size);
  runs_->Push(util::scoped_FILE(util::FDOpenOrThrow(run)));
}

void BatchSorter::WriteContexts(unsigned char *contexts, std::size_t count, unsigned char context_order) {
  const std::size_t context_size = context_order * sizeof(WordIndex);
  util::SizedSort(contexts, contexts + count * context_size, context_size, EntryCompare(context_order));
  util::scoped_FILE out(util::FMakeTemp(prefix_));
  const unsigned char *written = nullptr;
  for (std::size_t i = 0; i < count; ++i) {
    const unsigned char *context = contexts + i * context_size;
    if (written && !std::memcmp(written, context, context_size)) continue;
    util::WriteOrThrow(out.get(), context, context_size);
    written = context;
  }
  contexts_->Push(std::move(out));
}

// Batches of SortBatch::bytes bytes on their way to a BatchSorter.
typedef util::HandOff<SortBatch, std::function<void(SortBatch &)>> SortHandOff;

// The reading side: reads the n-grams of every order into batches.
class NGramReader {
 public:
  NGramReader(util::FilePiece &f, const SortedVocabLookup &vocab, const PositiveProbWarn &warn)
      : f_(f), vocab_(vocab), warn_(warn) {}

  // Reads the section of order `order` with its `count` n-grams.
  void Read(unsigned char order, uint64_t count, bool highest, SortHandOff &hand_off);

 private:
  template <class Weights> void ReadBatch(SortBatch &batch, std::size_t count);

  util::FilePiece &f_;
  const SortedVocabLookup &vocab_;
  NotedPositiveProbWarn warn_;
};

void NGramReader::Read(unsigned char order, uint64_t count, bool highest, SortHandOff &hand_off) {
  ReadNGramHeader(f_, order);
  const std::size_t entry_size = RecordSize(order, highest);
  for (uint64_t done = 0; done < count;) {
    SortBatch &batch = hand_off.Current();
    const std::size_t size = static_cast<std::size_t>(std::min<uint64_t>(batch.bytes / entry_size, count - done));
    batch.order = order;
    batch.highest = highest;
    if (highest) {
      ReadBatch<Prob>(batch, size);
    } else {
      ReadBatch<ProbBackoff>(batch, size);
    }
    done += size;
    batch.last = done == count;
    hand_off.Hand();
  }
}

template <class Weights> void NGramReader::ReadBatch(SortBatch &batch, std::size_t count) {
  const unsigned char order = batch.order;
  const std::size_t entry_size = RecordSize(order, batch.highest);
  VocabLookAhead<SortedVocabLookup> ahead(vocab_, order);
  try {
    for (std::size_t i = 0; i < count; ++i) {
      WordIndex *words = reinterpret_cast<WordIndex *>(batch.Records() + i * entry_size);
      Weights *weights = reinterpret_cast<Weights *>(words + order);
      ahead.Ahead(f_);
      ReadNGram(f_, order, vocab_, std::reverse_iterator<WordIndex *>(words + order), *weights, warn_);
      if (warn_.TakeNoted(batch.complain_prob)) batch.complain = true;
    }
  } catch (...) {
    if (warn_.TakeNoted(batch.complain_prob)) batch.complain = true;
    batch.failed = true;
    throw;
  }
  batch.size = count;
  batch.end_offset = f_.ByteOffset();
}

}  // namespace

SortedFiles::SortedFiles(const Config &config, util::FilePiece &f, std::vector<uint64_t> &counts, std::size_t buffer,
                         const std::string &file_prefix, SortedVocabulary &vocab) {
  PositiveProbWarn warn(config.positive_log_probability);
  unigram_.reset(util::MakeTemp(file_prefix));
  ReadUnigrams(f, counts[0], unigram_.get(), vocab, warn);
  CheckSpecialWords(config, vocab, counts);

  const unsigned char order = static_cast<unsigned char>(counts.size());
  const SortedVocabLookup lookup(vocab);
  // With two threads, one batch sorts while the next is read.  The batches
  // are the same either way, and so are the runs and what is refused.
  const std::unique_ptr<util::Worker> worker(config.arpa_threads > 1 ? new util::Worker() : nullptr);
  const std::size_t batch_bytes = BatchSize(counts, buffer);
  BatchSorter sorter(file_prefix, warn, full_, context_);
  SortHandOff hand_off(
      worker.get(), kBatches,
      [batch_bytes, &sorter] {
        SortBatch batch(batch_bytes);
        sorter.AddBuffer(batch.Records());
        return batch;
      },
      [&sorter](SortBatch &batch) { sorter(batch); });
  NGramReader reader(f, lookup, warn);
  hand_off.Run([&](SortHandOff &) {
    for (unsigned char n = 2; n <= order; ++n) reader.Read(n, counts[n - 1], n == order, hand_off);
    ReadEnd(f);
  });
  sorter.Join();
}

}  // namespace trie
}  // namespace ngram
}  // namespace lm
