/*
 * Turns a text or a set of count files into an ARPA model, or a text into a count file, through
 * the stages of a `Pipeline`. `Estimate` runs Count, Adjust, Prune and Write. `EstimateFromCounts`
 * runs Merge in place of Count. `CountOnly` runs Count and then WriteCounts. The stages pass their
 * data through the pipeline's members: counter_ or merged_, then adjusted_, then marked_ when
 * pruning, then uninterp_ and contexts_, then lower_file_. Each stage resets what it has consumed,
 * so the stages must run in this order and each only once. The entry points that take a path check
 * the options and the inputs first, then write through a pending file that appears only once the
 * pipeline returns.
 */
#include "lm/estimate/estimate.hh"

#include "lm/estimate/adjust_counts.hh"
#include "lm/estimate/arpa_writer.hh"
#include "lm/estimate/count_file.hh"
#include "lm/estimate/count_text.hh"
#include "lm/estimate/counter.hh"
#include "lm/estimate/discount.hh"
#include "lm/estimate/external_sort.hh"
#include "lm/estimate/interpolate.hh"
#include "lm/estimate/line_source.hh"
#include "lm/estimate/prune.hh"
#include "lm/estimate/stage_meter.hh"
#include "lm/estimate/uninterpolated.hh"
#include "lm/estimate/vocabulary.hh"
#include "util/exception.hh"
#include "util/file.hh"
#include "util/pending_file.hh"
#include "util/progress.hh"
#include "util/worker.hh"

#include <memory>
#include <ostream>

#include <fcntl.h>

namespace lm {
namespace estimate {
namespace {

// Sorters named by key order and by what they combine records with; the SumCounts ones carry raw
// counts from the counter or from the merged count files.
typedef Sorter<PrefixOrder, NoCombine> PrefixSorter;
typedef Sorter<SuffixOrder, NoCombine> SuffixSorter;
typedef Sorter<SuffixOrder, SumCounts> CountSorter;
typedef MergeStream<SuffixOrder, SumCounts> CountStream;

// Bytes of the read buffer of a count file being merged.
constexpr std::size_t kCountReadBytes = 1 << 20;

// Refuses an `output` that is the file `input` (a `kind`, such as "text
// file") under any name.  An input that cannot be opened is not the output:
// its reader reports it.
void CheckNotInput(const std::string &input, const char *kind, const std::string &output) {
  // An empty name (such as an unset word list) or standard input has no file to compare with the
  // output.
  if (input.empty() || util::InputFileIsStdin(input)) return;
  const util::scoped_fd fd(open(input.c_str(), O_RDONLY | O_CLOEXEC));
  // A descriptor of -1 means the input could not be opened, which is left for its reader to
  // report.
  UTIL_THROW_IF(fd.get() != -1 && util::IsSameFile(fd.get(), output.c_str()), OutputIsInputException,
                "OUTPUT " << output << " is the " << kind << ' ' << input << "; name another file for the model");
}

void CheckNotInputs(const std::vector<std::string> &inputs, const char *kind, const EstimateOptions &options,
                    const std::string &output) {
  for (const std::string &input : inputs) CheckNotInput(input, kind, output);
  // The word list is read too, so it is guarded like the texts; an empty limit_vocab returns at
  // once.
  CheckNotInput(options.limit_vocab, "word list", output);
}

std::string TempPrefix(const EstimateOptions &options, const std::string &arpa_path) {
  // With no prefix given, temporaries sit beside the output: "model.arpa" gives "model.arpa."
  // followed by six characters.
  return options.temp_prefix.empty() ? arpa_path + "." : options.temp_prefix;
}

// The stages after counting, with what passes between them.
class Pipeline {
 public:
  // A worker exists only for two or more threads, and its null test selects the serial paths
  // below; contexts_ only ever uses indices 0 to order_ - 2.
  Pipeline(const EstimateOptions &options, const std::string &temp_prefix, EstimateResult &result)
      : worker_(options.threads > 1 ? new util::Worker() : nullptr), options_(options), order_(options.order), prefix_(temp_prefix), result_(result) {
    result_.orders.assign(order_, OrderSummary());
    uninterp_.resize(order_);
    contexts_.resize(order_);
  }

  // A job of the worker may still use the members.
  ~Pipeline() {
    // Jobs still running on the worker use these members, so they must end before the members go;
    // exceptions are swallowed because a destructor must not throw.
    if (!worker_) return;
    try {
      worker_->WaitAll();
    } catch (...) {
    }
  }

  void Count(LineSource &text) {
    StageMeter meter("counting");
    // The vocabulary is limited before counting, so that words missing from the list are already
    // <unk> when counted.
    if (!options_.limit_vocab.empty()) vocab_.LimitTo(ReadWordList(options_.limit_vocab));
    counter_.reset(new NGramCounter(order_, options_.memory, prefix_, worker_ != nullptr));
    CountText(text, vocab_, *counter_, result_, Progress(), worker_.get());
    // Counting is finished before the vocabulary size is read and before Counts() reads the
    // counter's result.
    counter_->Finish();
    result_.vocabulary = vocab_.Size();
    result_.stages.push_back(meter.Stop());
  }

  // Writes the counts as a count file to `fd`.
  void WriteCounts(int fd) {
    StageMeter meter("writing counts");
    {
      CountStream counts = Counts(options_.memory);
      util::ErsatzProgress bar(counts.Total(), Progress(), "Writing counts");
      CountFileWriter writer(fd, order_, vocab_);
      for (; counts; ++counts) {
        writer.Add(counts.Get());
        bar.MoveTo(counts.Consumed());
      }
      writer.Finish(result_.lines, result_.tokens);
    }
    counter_.reset();
    result_.stages.push_back(meter.Stop());
  }

  // Merges the count files into the vocabulary and a sorter of the counts,
  // in their order.
  void Merge(const std::vector<std::string> &paths) {
    StageMeter meter("merging counts");
    // The whole memory goes to this sort, since nothing else is held while merging.
    merged_.reset(new CountSorter(RecordSizeWith<uint64_t>(order_), options_.memory, prefix_, SuffixOrder(order_),
                                  SumCounts(order_), worker_.get()));
    std::vector<WordId> ids;
    uint64_t count_sum = 0;
    util::ErsatzProgress bar(paths.size(), Progress(), "Merging counts");
    for (const std::string &path : paths) {
      // `ids` maps this file's word numbers to the merged vocabulary; Remap refills it for each
      // file.
      CountFileReader file(path);
      // The pipeline's order was taken from the first file, which is why paths.front() is named
      // when another file differs.
      UTIL_THROW_IF(file.Header().order != order_, CountFileException,
                    "the count file " << path << " has order " << file.Header().order << ", but " << paths.front()
                                      << " has order " << order_ << ": count files of one order only can be merged");
      file.Remap(vocab_, ids);
      file.ForEachRecord(kCountReadBytes, [this, &ids](const void *record) {
        void *to = merged_->Add();
        const WordId *from = Words(record);
        WordId *words = Words(to);
        // kNoWord is kept as it is; every other word is renumbered, so equal n-grams from
        // different files end up with equal keys.
        for (unsigned i = 0; i < order_; ++i) words[i] = from[i] == kNoWord ? kNoWord : ids[from[i]];
        Payload<uint64_t>(to, order_) = Payload<uint64_t>(record, order_);
      });
      // Comparing against the remaining room avoids overflow, and count_sum never exceeds
      // kMaxCountSum. For example, with count_sum at kMaxCountSum - 5, a file summing 6 is
      // refused.
      if (file.CountSum() > kMaxCountSum - count_sum) {
        file.Refuse("brings the counts of the files to more than " + std::to_string(kMaxCountSum));
      }
      count_sum += file.CountSum();
      result_.lines += file.Header().lines;
      result_.tokens += file.Header().tokens;
      ++bar;
    }
    merged_->Finish();
    UTIL_THROW_IF(!result_.lines, util::Exception,
                  "the count files hold no word: there is nothing to estimate from");
    result_.vocabulary = vocab_.Size();
    result_.stages.push_back(meter.Stop());
  }

  void Adjust() {
    StageMeter meter("adjusting counts");
    // Three quarters of the memory is shared by the order_ output sorts and a quarter reads the
    // counts. With 1 GiB and order 3, that is 256 MiB per sort and 256 MiB for reading.
    const std::size_t share = options_.memory / 4 * 3 / order_;
    for (unsigned n = 1; n <= order_; ++n) {
      adjusted_.emplace_back(
          new PrefixSorter(RecordSizeWith<uint64_t>(n), share, prefix_, PrefixOrder(n), NoCombine(), worker_.get()));
    }
    {
      CountStream counts = Counts(options_.memory / 4);
      util::ErsatzProgress bar(counts.Total(), Progress(), "Adjusting counts");
      // The callback gets each adjusted n-gram with its order n; progress moves only on
      // highest-order records, to follow the reading of the counts.
      AdjustCounts(counts, order_, result_.orders, [this, &bar, &counts](unsigned n, const WordId *words, uint64_t a) {
        if (n == order_) bar.MoveTo(counts.Consumed());
        void *to = adjusted_[n - 1]->Add();
        CopyWords(Words(to), words, n);
        Payload<uint64_t>(to, n) = a;
      });
    }
    // The count sources are released only after the block has closed the stream that reads them.
    counter_.reset();
    merged_.reset();
    for (std::unique_ptr<PrefixSorter> &sorter : adjusted_) sorter->Finish();
    for (unsigned n = 1; n <= order_; ++n) ComputeDiscounts(n, options_, result_.orders[n - 1]);
    // Every word of V is a 1-gram of the model, whatever AdjustCounts left here.
    result_.orders[0].ngrams = vocab_.Size();
    result_.stages.push_back(meter.Stop());
  }

  // Marks the pruned n-grams, from the highest order down: order n's
  // n-grams go to marked_[n - 1] in PrefixOrder, each with kPrunedFlag when
  // pruned, and the contexts and suffixes of its kept ones to a sort that
  // order n - 1 joins.  Nothing happens without a positive threshold.
  void Prune() {
    // marked_ stays empty without pruning, which Uninterpolate reads as the signal to use
    // adjusted_.
    if (!Prunes(options_.prune)) return;
    StageMeter meter("pruning");
    marked_.resize(order_);
    std::unique_ptr<PrefixSorter> needed;
    // Order 1 is never pruned, so no sort of needed (n - 1)-grams is made for n = 2; with order_ 1
    // the loop does not run, and marked_[0] stays null.
    for (unsigned n = order_; n >= 2; --n) {
      std::unique_ptr<PrefixSorter> next;
      if (n > 2) {
        next.reset(new PrefixSorter(RecordSizeWith<uint64_t>(n - 1), options_.memory / 4, prefix_,
                                    PrefixOrder(n - 1), NoCombine(), worker_.get()));
      }
      MarkOrder(n, needed.get(), next.get());
      needed = std::move(next);
      // The sort filled while marking order n is finished only now, so that order n - 1 can read
      // it.
      if (needed) needed->Finish();
    }
    result_.stages.push_back(meter.Stop());
  }

  void Write(int fd) {
    ArpaWriter out(fd, vocab_);
    std::vector<uint64_t> counts;
    // Pruning already replaced the ngrams of orders 2 and up with the kept counts, so the header
    // lists what is written.
    for (const OrderSummary &summary : result_.orders) counts.push_back(summary.ngrams);
    out.Header(counts);
    // Order n is written once the backoffs of its n-grams, which order n + 1
    // gives, are known.  With a worker, order n + 2's values are made on it
    // meanwhile, each side with half the memory.
    const uint64_t memory = options_.memory;
    Uninterpolate(1, memory, worker_.get());
    // Order n needs contexts_[n - 1], which Uninterpolate(n + 1) makes. For order 3: orders 1 and
    // 2 now, order 3 while n = 1, and nothing more for n = 2 and 3.
    if (order_ > 1) Uninterpolate(2, memory, worker_.get());
    for (unsigned n = 1; n <= order_; ++n) {
      StageMeter meter("order " + std::to_string(n));
      if (n + 2 > order_) {
        Interpolate(n, memory, out);
      } else if (!worker_) {
        Uninterpolate(n + 2, memory, nullptr);
        Interpolate(n, memory, out);
      } else {
        // The job gets no worker for its own sorts, and its memory halves are added back together
        // only after WaitFor.
        const uint64_t ticket = worker_->Submit([this, n, memory] { Uninterpolate(n + 2, memory / 2, nullptr); });
        Interpolate(n, memory / 2, out);
        worker_->WaitFor(ticket);
      }
      result_.stages.push_back(meter.Stop());
    }
    out.Finish();
  }

 private:
  // A null stream makes the progress bars silent.
  std::ostream *Progress() const { return options_.show_progress ? options_.messages : nullptr; }

  // Marks order n: an n-gram is kept when its adjusted count is above T_n
  // or `needed` holds it (the contexts and suffixes of order n + 1's kept
  // n-grams; null at the highest order).  The contexts and suffixes of the
  // kept ones go to `next` (null at order 2).
  void MarkOrder(unsigned n, PrefixSorter *needed, PrefixSorter *next) {
    typedef MergeStream<PrefixOrder, NoCombine> Stream;
    // The threshold is taken for this order; the input, the needed sort and the writer get 1/4,
    // 1/4 and 1/8 of the memory.
    const uint64_t memory = options_.memory, threshold = PruneThreshold(options_.prune, n);
    const std::size_t size = RecordSizeWith<uint64_t>(n);
    Stream in = adjusted_[n - 1]->Merge(memory / 4);
    std::unique_ptr<Stream> wanted;
    if (needed) wanted.reset(new Stream(needed->Merge(memory / 4)));
    NeededJoin<Stream> join(wanted.get(), n);
    marked_[n - 1].reset(new TempFile(prefix_));
    RecordWriter out(*marked_[n - 1], memory / 8);
    uint64_t kept = 0;
    bool have_context = false;
    WordId context[kMaxEstimateOrder];
    for (; in; ++in) {
      const WordId *words = Words(in.Get());
      const bool keep = Payload<uint64_t>(in.Get(), n) > threshold || join.Has(words);
      void *to = out.Reserve(size);
      // Every n-gram is copied, kept or not: pruned ones still count in Uninterpolated, and only
      // kPrunedFlag in the payload tells them apart.
      CopyRecord(to, in.Get(), size);
      if (!keep) {
        Payload<uint64_t>(to, n) |= kPrunedFlag;
        continue;
      }
      ++kept;
      if (!next) continue;
      // A context is queued once for each run of consecutive kept n-grams sharing it, while a
      // suffix is queued for each kept n-gram. For "a b c" then "a b d": "a b" once, then "b c"
      // and "b d".
      if (!have_context || !SameWords(context, words, n - 1)) {
        CopyWords(context, words, n - 1);
        have_context = true;
        Need(*next, words, n - 1);
      }
      Need(*next, words + 1, n - 1);
    }
    out.Flush();
    // From here on Uninterpolate reads marked_[n - 1] for this order, because the adjusted sort is
    // gone.
    adjusted_[n - 1].reset();
    // This replaces the order's ngrams with the number written to the ARPA file.
    result_.orders[n - 1].ngrams = kept;
  }

  static void Need(PrefixSorter &next, const WordId *words, unsigned n) {
    void *to = next.Add();
    CopyWords(Words(to), words, n);
    // The payload is unused but keeps the record shape that PrefixSorter(n) expects.
    Payload<uint64_t>(to, n) = 0;
  }

  // The counts, from the counter or the merged count files.
  CountStream Counts(uint64_t memory) {
    // merged_ exists only after Merge and until Adjust, so Count's counter is used otherwise.
    if (merged_) return merged_->Merge(memory);
    return CountStream(counter_->Result(), memory, SuffixOrder(order_), SumCounts(order_));
  }

  // Sorts order n's uninterpolated values into uninterp_[n-1] and its
  // contexts' backoffs into contexts_[n-2], within `memory` and with
  // `worker` (if any) sorting.
  void Uninterpolate(unsigned n, uint64_t memory, util::Worker *worker) {
    // `memory` is split as 1/2 for the values, 1/4 for the backoffs and 1/4 for reading.
    SuffixSorter *values =
        new SuffixSorter(RecordSizeWith<Uninterp>(n), memory / 2, prefix_, SuffixOrder(n), NoCombine(), worker);
    uninterp_[n - 1].reset(values);
    SuffixSorter *backoffs = nullptr;
    if (n > 1) {
      backoffs =
          new SuffixSorter(RecordSizeWith<double>(n - 1), memory / 4, prefix_, SuffixOrder(n - 1), NoCombine(), worker);
      contexts_[n - 2].reset(backoffs);
    }
    // Order 1 has no entry in marked_, since it is never pruned, so it always reads adjusted_.
    if (n > 1 && !marked_.empty()) {
      RecordReader in(marked_[n - 1].get(), RecordSizeWith<uint64_t>(n), memory / 4);
      UninterpolateFrom(in, n, values, backoffs);
      marked_[n - 1].reset();
    } else {
      MergeStream<PrefixOrder, NoCombine> in = adjusted_[n - 1]->Merge(memory / 4);
      UninterpolateFrom(in, n, values, backoffs);
      adjusted_[n - 1].reset();
    }
    values->Finish();
    if (backoffs) backoffs->Finish();
  }

  // Order n's n-grams with their adjusted counts in PrefixOrder from `in`.
  template <class Stream>
  void UninterpolateFrom(Stream &in, unsigned n, SuffixSorter *values, SuffixSorter *backoffs) {
    Uninterpolated(
        in, n, result_.orders[n - 1].discounts,
        [values, n](const WordId *words, const Uninterp &weights) {
          void *to = values->Add();
          CopyWords(Words(to), words, n);
          Payload<Uninterp>(to, n) = weights;
        },
        [this, backoffs, n](const WordId *words, double gamma) {
          if (!backoffs) {
            gamma_empty_ = gamma;
            return;
          }
          void *to = backoffs->Add();
          CopyWords(Words(to), words, n - 1);
          Payload<double>(to, n - 1) = gamma;
        });
  }

  void Interpolate(unsigned n, uint64_t memory, ArpaWriter &out) {
    typedef MergeStream<SuffixOrder, NoCombine> Stream;
    out.BeginOrder(n);
    // Memory is split 1/3 for the values, 1/3 for the backoffs, and 1/6 each for the lower file
    // and the next file.
    Stream in = uninterp_[n - 1]->Merge(memory / 3);
    std::unique_ptr<Stream> backoffs;
    if (n < order_) backoffs.reset(new Stream(contexts_[n - 1]->Merge(memory / 3)));
    std::unique_ptr<RecordReader> lower;
    // lower_file_ holds order n - 1's values, written by the previous call, so orders must be
    // interpolated upward.
    if (n > 1) lower.reset(new RecordReader(lower_file_.get(), RecordSizeWith<double>(n - 1), memory / 6));
    std::unique_ptr<TempFile> next_file;
    std::unique_ptr<RecordWriter> next;
    if (n < order_) {
      next_file.reset(new TempFile(prefix_));
      next.reset(new RecordWriter(*next_file, memory / 6));
    }
    // <s> is never predicted, so the uniform share leaves it out: |V| = 5 gives 0.25.
    const double uniform = 1.0 / static_cast<double>(vocab_.Size() - 1);
    OrderInterpolator<RecordReader, Stream> interpolator(n, uniform, lower.get(), backoffs.get(), out,
                                                                 next.get());
    util::ErsatzProgress bar(result_.orders[n - 1].ngrams, Progress(), "Writing " + std::to_string(n) + "-grams");
    if (n == 1) {
      WriteUnigrams(in, interpolator, uniform, bar);
    } else {
      for (; in; ++in, ++bar) interpolator.Add(Words(in.Get()), Payload<Uninterp>(in.Get(), n));
    }
    interpolator.Finish();
    if (next) next->Flush();
    uninterp_[n - 1].reset();
    if (n < order_) contexts_[n - 1].reset();
    // This order's output becomes the lower file of order n + 1, and the previous lower file is
    // released.
    lower_file_ = std::move(next_file);
  }

  // The 1-grams by identifier, with <s> and (when the text lacks it) <unk>
  // among them.
  template <class Stream, class Interpolator>
  void WriteUnigrams(Stream &in, Interpolator &interpolator, double uniform, util::ErsatzProgress &bar) {
    WordId special = kUnk;
    for (; in; ++in, ++bar) {
      const WordId *words = Words(in.Get());
      // Each special id from kUnk to kBeginSentence below the next word is written before that
      // word. One that is in the stream is stepped past and written from the stream instead, so
      // identifiers stay in ascending order.
      for (; special <= kBeginSentence && special < *words; ++special) WriteSpecial(special, interpolator, uniform);
      if (special == *words) ++special;
      interpolator.Add(words, Payload<Uninterp>(in.Get(), 1));
    }
    // Special ids above the last word of the stream are written after it.
    for (; special <= kBeginSentence; ++special) WriteSpecial(special, interpolator, uniform);
  }

  template <class Interpolator> void WriteSpecial(WordId word, Interpolator &interpolator, double uniform) {
    // A missing <unk> gets only the backoff mass g(empty) / (|V| - 1); any other special gets 0.
    interpolator.Write(&word, word == kUnk ? gamma_empty_ * uniform : 0.0);
  }

  // First, so that it outlives everything that hands it jobs (each of which
  // waits for its own jobs when it goes away).
  std::unique_ptr<util::Worker> worker_;
  // A reference: the options must outlive the pipeline, as do the results behind result_.
  const EstimateOptions &options_;
  const unsigned order_;
  const std::string prefix_;
  EstimateResult &result_;
  Vocabulary vocab_;
  std::unique_ptr<NGramCounter> counter_;
  std::unique_ptr<CountSorter> merged_;
  std::vector<std::unique_ptr<PrefixSorter>> adjusted_;
  std::vector<std::unique_ptr<SuffixSorter>> uninterp_, contexts_;
  // The interpolated values of the order last written, which the next order reads.
  std::unique_ptr<TempFile> lower_file_;
  // Order n's n-grams marked for pruning, marked_[n - 1]; empty: no pruning.
  std::vector<std::unique_ptr<TempFile>> marked_;
  // The backoff of the empty context, set by Uninterpolate(1) before the 1-grams are written.
  double gamma_empty_ = 0;
};

void Report(const EstimateResult &result, std::ostream &to) {
  to << "Lines " << result.lines << ", tokens " << result.tokens << ", vocabulary " << result.vocabulary << '\n';
  for (std::size_t i = 0; i < result.orders.size(); ++i) {
    const OrderSummary &order = result.orders[i];
    to << "Order " << (i + 1) << ": " << order.ngrams << " n-grams, discounts "
       << order.discounts.amount[0] << ' ' << order.discounts.amount[1] << ' ' << order.discounts.amount[2]
       << (order.fallback_used ? " (fallback)" : "") << '\n';
  }
  for (const StageReport &stage : result.stages) {
    to << "Stage " << stage.name << ": " << stage.wall_seconds << " s wall, " << stage.cpu_seconds
       << " s processor, peak memory " << (stage.peak_rss >> 20) << " MiB\n";
  }
}

// Runs `write` on the descriptor of a pending `path`, which appears once
// `write` returns and is removed if it throws.
template <class Write> EstimateResult WriteCommitted(const std::string &path, Write write) {
  util::PendingFile output(path);
  // Commit is reached only if `write` returns, so a throw leaves the pending file to be removed.
  EstimateResult result = write(output.Descriptor());
  output.Commit();
  return result;
}

// Checks `options`, runs `stages` on a pipeline whose temporary files are
// named `temp_prefix` and six characters, and reports the result.
template <class Stages>
EstimateResult RunPipeline(const EstimateOptions &options, const std::string &temp_prefix, Stages stages) {
  CheckOptions(options);
  EstimateResult result;
  std::string prefix = temp_prefix;
  // The prefix is normalized on a copy, so the caller's string is unchanged.
  util::NormalizeTempPrefix(prefix);
  Pipeline pipeline(options, prefix, result);
  // The pipeline is destroyed when this function returns or throws, and its destructor first waits
  // for any worker jobs.
  stages(pipeline, result);
  if (options.messages) Report(result, *options.messages);
  return result;
}

}  // namespace

void CheckOptions(const EstimateOptions &options) {
  UTIL_THROW_IF(options.order < 1 || options.order > kMaxEstimateOrder, util::Exception,
                "the order must be 1 to " << kMaxEstimateOrder << ", not " << options.order);
  UTIL_THROW_IF(!options.threads, util::Exception, "estimation needs at least one thread");
  CheckPruneThresholds(options.prune, options.order);
  for (unsigned k = 1; k <= 3; ++k) {
    const double d = options.fallback.amount[k - 1];
    // The negated test also refuses NaN; D2 = 2.0 is refused because it is not below 2.
    UTIL_THROW_IF(!(d > 0.0 && d < k), util::Exception,
                  "the fallback discount D" << k << "=" << d << " is not strictly between 0 and " << k);
  }
}

void CheckCountOnlyOptions(const EstimateOptions &options) {
  UTIL_THROW_IF(!options.prune.empty(), util::Exception,
                "pruning applies to the model, not to its counts: give the thresholds when merging the count files");
}

void CheckFromCountsOptions(const EstimateOptions &options) {
  UTIL_THROW_IF(!options.limit_vocab.empty(), util::Exception,
                "a word list applies to counting a text, not to merging count files: give it when counting");
}

EstimateResult Estimate(LineSource &text, const EstimateOptions &options, int arpa_fd, const std::string &temp_prefix) {
  return RunPipeline(options, temp_prefix, [&](Pipeline &pipeline, EstimateResult &result) {
    pipeline.Count(text);
    // The empty-text check follows counting, because only counting sets result.lines, and it names
    // the text.
    UTIL_THROW_IF(!result.lines, BadTextException, text.Name() << " holds no word: there is nothing to estimate from");
    pipeline.Adjust();
    pipeline.Prune();
    pipeline.Write(arpa_fd);
  });
}

EstimateResult Estimate(LineSource &text, const EstimateOptions &options, const std::string &arpa_path) {
  // Options and inputs are checked before the pending output is created, so refusing them leaves
  // no file.
  CheckOptions(options);
  CheckOutputIsNotInput(text, options, arpa_path);
  return WriteCommitted(arpa_path,
                        [&](int fd) { return Estimate(text, options, fd, TempPrefix(options, arpa_path)); });
}

EstimateResult CountOnly(LineSource &text, const EstimateOptions &options, int counts_fd,
                         const std::string &temp_prefix) {
  CheckCountOnlyOptions(options);
  return RunPipeline(options, temp_prefix, [&](Pipeline &pipeline, EstimateResult &result) {
    pipeline.Count(text);
    pipeline.WriteCounts(counts_fd);
    // Counting alone makes no per-order summary, so the sized but empty entries are dropped.
    result.orders.clear();
  });
}

EstimateResult CountOnly(LineSource &text, const EstimateOptions &options, const std::string &counts_path) {
  CheckOptions(options);
  CheckOutputIsNotInput(text, options, counts_path);
  return WriteCommitted(counts_path,
                        [&](int fd) { return CountOnly(text, options, fd, TempPrefix(options, counts_path)); });
}

EstimateResult EstimateFromCounts(const std::vector<std::string> &counts_paths, const EstimateOptions &options,
                                  int arpa_fd, const std::string &temp_prefix) {
  UTIL_THROW_IF(counts_paths.empty(), util::Exception, "estimating from counts needs at least one count file");
  CheckFromCountsOptions(options);
  EstimateOptions with_order = options;
  // The model's order is the first count file's, and CheckOptions inside RunPipeline checks it;
  // Merge refuses files of any other order.
  with_order.order = CountFileOrder(counts_paths.front());
  return RunPipeline(with_order, temp_prefix, [&](Pipeline &pipeline, EstimateResult &) {
    pipeline.Merge(counts_paths);
    pipeline.Adjust();
    pipeline.Prune();
    pipeline.Write(arpa_fd);
  });
}

EstimateResult EstimateFromCounts(const std::vector<std::string> &counts_paths, const EstimateOptions &options,
                                  const std::string &arpa_path) {
  CheckOutputIsNotInput(counts_paths, options, arpa_path);
  return WriteCommitted(
      arpa_path, [&](int fd) { return EstimateFromCounts(counts_paths, options, fd, TempPrefix(options, arpa_path)); });
}

void CheckOutputIsNotInput(const LineSource &text, const EstimateOptions &options, const std::string &output) {
  CheckNotInputs(text.Paths(), "text file", options, output);
}

void CheckOutputIsNotInput(const std::vector<std::string> &counts_paths, const EstimateOptions &options,
                           const std::string &output) {
  CheckNotInputs(counts_paths, "count file", options, output);
}

}  // namespace estimate
}  // namespace lm
