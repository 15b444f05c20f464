# Declarations of the C++ library interfaces that the quarn module calls.
from libc.stdint cimport uint32_t, uint64_t
from libcpp cimport bool as cbool
from libcpp.optional cimport optional
from libcpp.string cimport string
from libcpp.vector cimport vector

cdef extern from "util/mmap.hh" namespace "util" nogil:
    cdef enum LoadMethod:
        LAZY
        POPULATE_OR_LAZY
        POPULATE_OR_READ
        READ
        PARALLEL_READ

cdef extern from "util/string_piece.hh" nogil:
    cdef cppclass StringPiece:
        StringPiece()
        StringPiece(const char *data, size_t length)

cdef extern from "util/split_words.hh" namespace "util" nogil:
    cdef enum class NulByte:
        kEndsSentence
        kEndsWord
    # Splits at the six ASCII whitespace bytes that bytes.split() uses.
    cbool NextWord(const char *&at, const char *end, NulByte nul, StringPiece &word)

cdef extern from "lm/word_index.hh" namespace "lm" nogil:
    ctypedef uint32_t WordIndex

cdef extern from "lm/return.hh" namespace "lm" nogil:
    cdef struct FullScoreReturn:
        float prob
        unsigned char ngram_length

cdef extern from "lm/state.hh" namespace "lm::ngram" nogil:
    # A class, not a struct, so that Cython never converts it to a Python
    # object (State objects refuse pickling).
    cdef cppclass State:
        int Compare(const State &other)
        unsigned char length

    uint64_t hash_value(const State &state)

cdef extern from "lm/virtual_interface.hh" namespace "lm::base" nogil:
    cdef cppclass Vocabulary:
        WordIndex Index(const char *word)
        WordIndex Index(const StringPiece &word)
        WordIndex BeginSentenceIndex()
        WordIndex EndSentenceIndex()
        WordIndex UnknownIndex()

    cdef cppclass Model:
        uint64_t StateBytes()
        void BeginSentenceWrite(void *to)
        void NullContextWrite(void *to)
        unsigned char Order()
        const Vocabulary &VocabularyView()
        float BaseScore(const void *in_state, WordIndex new_word, void *out_state)
        FullScoreReturn BaseFullScore(const void *in_state, WordIndex new_word, void *out_state)

cdef extern from "lm/score_sentence.hh" namespace "lm::base" nogil:
    float ScoreSentence(const Model *model, const char *sentence)

cdef extern from "lm/score_batch.hh" namespace "lm::base" nogil:
    cdef cppclass BatchOptions:
        cbool bos
        cbool eos
        unsigned int threads

    void ScoreBatch(const Model &model, const StringPiece *begin, const StringPiece *end,
                    const BatchOptions &options, float *scores) except +

cdef extern from "lm/config.hh" namespace "lm::ngram" nogil:
    cdef cppclass Config:
        Config()
        cbool show_progress
        ARPALoadComplain arpa_complain
        LoadMethod load_method
        uint64_t sort_memory
        string temp_prefix
        const char *binary_output_path

    cdef enum ARPALoadComplain "lm::ngram::Config::ARPALoadComplain":
        ALL "lm::ngram::Config::ALL"
        EXPENSIVE "lm::ngram::Config::EXPENSIVE"
        NONE "lm::ngram::Config::NONE"

cdef extern from "lm/model_type.hh" namespace "lm::ngram" nogil:
    cdef enum ModelType:
        PROBING

    optional[ModelType] TypeNamed(StringPiece name)

cdef extern from "lm/max_order.hh":
    const int QUARN_MAX_ORDER

cdef extern from "lm/model.hh" namespace "lm::ngram" nogil:
    Model *LoadVirtual(const char *file_name, const Config &config, ModelType model_type) except +

cdef extern from "lm/model_words.hh" namespace "lm::ngram" nogil:
    vector[uint64_t] ModelCounts(const char *file) except +
    vector[string] ModelWords(const char *file) except +

cdef extern from "lm/next_words.hh" namespace "lm::ngram" nogil:
    cdef cppclass NextWords:
        cppclass Scored:
            WordIndex word
            float log_prob
        vector[Scored] TopNext(const State &state, size_t k)
        const string &Word(WordIndex word)

    cdef cppclass LazyNextWords:
        LazyNextWords(string file, const Model &model, const Config &config)
        const NextWords &Get() except +

cdef extern from "lm/sample.hh" namespace "lm::ngram" nogil:
    vector[vector[WordIndex]] SampleSentences(const Model &model, const NextWords &next, uint64_t seed, size_t count,
                                              size_t max_words) except +

cdef extern from "<iostream>" namespace "std" nogil:
    cdef cppclass ostream:
        pass
    ostream cerr

cdef extern from "util/read_compressed.hh" namespace "util" nogil:
    const char *kDecompressAdvice
    cdef enum class Compression:
        kNone

    Compression DetectCompression(const void *header, size_t size)

cdef extern from *:
    # The project's version, defined by the build.
    const char *QUARN_VERSION

cdef extern from "util/usage.hh" namespace "util" nogil:
    uint64_t ParseSize(const string &text) except +

cdef extern from "util/file.hh" namespace "util" nogil:
    int MakeTemp(const StringPiece &name_prefix) except +

cdef extern from "util/scoped.hh" namespace "util" nogil:
    cdef cppclass scoped_fd:
        scoped_fd(int fd)
        int get()

cdef extern from "util/pending_file.hh" namespace "util" nogil:
    cdef cppclass PendingFile:
        PendingFile(const string &output) except +
        int Descriptor()
        const char *Path()
        void Commit() except +

cdef extern from "lm/estimate/line_source.hh" namespace "lm::estimate" nogil:
    cdef cppclass LineSource:
        pass

cdef extern from "lm/estimate/text_source.hh" namespace "lm::estimate" nogil:
    cdef cppclass FileLineSource(LineSource):
        FileLineSource(vector[string] paths) except +

    ctypedef int (*NextLineCallback)(void *context, const char **data, size_t *size) noexcept

    cdef cppclass CallbackLineSource(LineSource):
        CallbackLineSource(NextLineCallback next, void *context, string name) except +

cdef extern from "lm/estimate/estimate.hh" namespace "lm::estimate" nogil:
    const unsigned kMaxEstimateOrder

    cdef struct Discounts:
        double amount[3]

    cdef cppclass EstimateOptions:
        unsigned order
        uint64_t memory
        string temp_prefix
        cbool discount_fallback
        Discounts fallback
        string limit_vocab
        vector[uint64_t] prune
        unsigned threads
        ostream *messages
        cbool show_progress

    cdef cppclass OrderSummary:
        uint64_t ngrams
        uint64_t count_of_counts[4]
        Discounts discounts
        cbool fallback_used

    cdef cppclass EstimateResult:
        uint64_t lines
        uint64_t tokens
        uint64_t vocabulary
        vector[OrderSummary] orders

    EstimateResult Estimate(LineSource &text, const EstimateOptions &options, const string &arpa_path) except +
    EstimateResult Estimate(LineSource &text, const EstimateOptions &options, int arpa_fd,
                            const string &temp_prefix) except +
    EstimateResult CountOnly(LineSource &text, const EstimateOptions &options, const string &counts_path) except +
    EstimateResult EstimateFromCounts(const vector[string] &counts_paths, const EstimateOptions &options,
                                      const string &arpa_path) except +
    EstimateResult EstimateFromCounts(const vector[string] &counts_paths, const EstimateOptions &options,
                                      int arpa_fd, const string &temp_prefix) except +
    void CheckOutputIsNotInput(const LineSource &text, const EstimateOptions &options, const string &output) except +
    void CheckOutputIsNotInput(const vector[string] &counts_paths, const EstimateOptions &options,
                               const string &output) except +

cdef extern from "lm/estimate/count_file.hh" namespace "lm::estimate" nogil:
    unsigned CountFileOrder(const string &path) except +

cdef extern from "lm/transform/mix.hh" namespace "lm::transform" nogil:
    cdef cppclass MixSummary:
        vector[uint64_t] counts
        uint64_t zero_backoffs

    string ZeroBackoffWarning(const MixSummary &summary)
    vector[double] CheckWeights(const vector[double] &weights, size_t models) except +
    MixSummary Mix(const vector[string] &models, const vector[double] &weights, const Config &config,
                   int fd) except +

cdef extern from "lm/transform/backoffs.hh" namespace "lm::transform" nogil:
    string ZeroBackoffCountWarning "lm::transform::ZeroBackoffWarning"(uint64_t contexts)

cdef extern from "lm/transform/prune.hh" namespace "lm::transform" nogil:
    cdef cppclass PruneSummary:
        vector[uint64_t] counts
        double threshold
        uint64_t zero_backoffs

    void CheckThreshold(double threshold) except +
    PruneSummary Prune(const string &model, double threshold, ostream *progress, int fd) except +
    PruneSummary PruneToTarget(const string &model, uint64_t target, ostream *progress, int fd) except +

cdef extern from "lm/transform/tune.hh" namespace "lm::transform" nogil:
    cdef cppclass TuneResult:
        vector[double] weights
        vector[double] component_perplexity
        double perplexity
        unsigned rounds

    TuneResult TuneWeights(const vector[string] &models, const string &dev_path, const Config &config) except +

cdef extern from "lm/transform/mixture.hh" namespace "lm::transform" nogil:
    cdef cppclass MixedScore:
        double log10_prob
        unsigned char ngram_length
        cbool oov

    cdef cppclass Mixture:
        Mixture(vector[const Model *] models, vector[double] weights) except +
        unsigned char Order()
        void FullScores(StringPiece sentence, cbool bos, cbool eos, vector[MixedScore] &scores) except +
        double Score(StringPiece sentence, cbool bos, cbool eos) except +
cdef extern from "lm/transform/filter_words.hh" namespace "lm::transform" nogil:
    cdef cppclass FilterWords:
        FilterWords()
        @staticmethod
        FilterWords FromWordList(const string &path) except +
        void BeginSet()
        void Add(StringPiece word) except +
        cbool AnyWord()

cdef extern from "lm/transform/filter.hh" namespace "lm::transform" nogil:
    cdef cppclass FilterOptions:
        uint64_t memory
        string temp_prefix
        ostream *messages

    cdef cppclass FilteredModels:
        FilteredModels()
        const vector[uint64_t] &Counts(size_t k)
        void WriteArpa(size_t k, int fd) except +

    FilteredModels Filter(const string &model, const FilterWords &words, const FilterOptions &options) except +
