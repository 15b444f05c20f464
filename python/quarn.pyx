# cython: language_level=3, autotestdict=False, always_allow_keywords=False, auto_pickle=False
#
# The quarn extension module: thin Python wrappers around the model library.
# A Model owns one lm::base::Model and reaches it only through that abstract
# interface; a State holds one lm::ngram::State and a Config one
# lm::ngram::Config.  Library exceptions become RuntimeError through Cython's
# C++ exception translation, and a failed load is re-raised as IOError
# chained to it.  None is refused wherever a State or a word is required, so
# no call ever reads or writes a record that does not exist.
cimport cython
from cpython.bytes cimport PyBytes_AS_STRING, PyBytes_GET_SIZE
from cpython.object cimport Py_EQ, Py_GT, Py_LE, Py_LT, Py_NE, Py_TYPE, PyTypeObject
from cpython.unicode cimport PyUnicode_AsUTF8AndSize
from libc.stdint cimport int64_t, uint64_t
from libc.string cimport strlen
from libcpp.string cimport string
from libcpp.vector cimport vector

cdef extern from "Python.h":
    object PyType_GenericAlloc(PyTypeObject *type, Py_ssize_t nitems)

cimport _quarn

import os

__version__ = _quarn.QUARN_VERSION.decode('ascii')


# Converts a word, sentence or path to bytes: bytes pass unchanged, str is
# encoded as UTF-8, anything else is refused.
cdef bytes as_str(data):
    if isinstance(data, bytes):
        return data
    elif isinstance(data, str):
        return data.encode('utf8')
    raise TypeError('Cannot convert %s to string' % type(data))


# The bytes that as_str(data) gives, without copying them when data is
# exactly a str (whose UTF-8 form the interpreter caches) or bytes: points
# text and length at them and returns the object that owns them, which must
# stay alive while they are used.  The bytes are followed by a NUL.
cdef object text_bytes(data, const char **text, Py_ssize_t *length):
    if type(data) is str:
        text[0] = PyUnicode_AsUTF8AndSize(data, length)
        return data
    cdef bytes converted = as_str(data)
    text[0] = PyBytes_AS_STRING(converted)
    length[0] = PyBytes_GET_SIZE(converted)
    return converted


# Finds the next word of the text from at[0] to end, splitting as
# bytes.split() does (at runs of the six ASCII whitespace bytes) with a word
# cut at its first NUL (util::NextWord's NulByte.kEndsWord), looks it up and
# moves at[0] past it.  Returns False when no word is left.
cdef inline bint next_word(const _quarn.Vocabulary *vocab, const char **at, const char *end,
                           _quarn.WordIndex *wid) noexcept nogil:
    cdef _quarn.StringPiece word
    if not _quarn.NextWord(at[0], end, _quarn.NulByte.kEndsWord, word):
        return False
    wid[0] = vocab.Index(word)
    return True


# The number of words of the text from at to end, as bytes.split() counts
# them.
cdef Py_ssize_t count_words(const char *at, const char *end) noexcept nogil:
    cdef _quarn.StringPiece word
    cdef Py_ssize_t count = 0
    while _quarn.NextWord(at, end, _quarn.NulByte.kEndsWord, word):
        count += 1
    return count


# A word as str where its bytes are UTF-8, as bytes otherwise.
cdef object word_text(bytes word):
    try:
        return word.decode('utf-8')
    except UnicodeDecodeError:
        return word


# The value of a 32-bit unsigned enumeration field: ints as they are, other
# numbers through their integer conversion; anything else is refused.
cdef unsigned int enum_value(to, str enum_name) except? 0:
    if not isinstance(to, int):
        if not (hasattr(type(to), '__int__') or hasattr(type(to), '__index__')):
            raise TypeError('an integer is required')
        to = int(to)
    if to < 0 or to > 0xFFFFFFFF:
        raise OverflowError('value too large to convert to enum ' + enum_name)
    return to


# The interpreter's name of an object's type, as argument errors show it.
cdef str type_name(obj):
    return Py_TYPE(obj).tp_name.decode('utf-8')


# What a parameter of BaseScore or BaseFullScore holds when no positional
# argument filled it.
cdef object _missing = object()


# Whether (in_state, word, out_state) are what BaseScore and BaseFullScore
# take: a State, exactly a str and a State.
cdef inline bint state_word_state_types(in_state, word, out_state):
    return type(word) is str and isinstance(in_state, State) and isinstance(out_state, State)


# The arguments (in_state, word, out_state) of a call of BaseScore or
# BaseFullScore that did not pass them as three positional arguments of the
# right types: `values` holds what the three parameters got by position
# (_missing where nothing), `more` the positional arguments beyond them and
# `kwargs` the keywords.  Raises the TypeError of the first fault, checking
# the count, then the keywords, then the types in the order in_state, word,
# out_state; a missing argument is reported with the number of positional
# arguments given.
cdef list state_word_state(str method, list values, tuple more, dict kwargs):
    cdef Py_ssize_t given = 0
    while given < 3 and values[given] is not _missing:
        given += 1
    given += len(more)
    if given > 3:
        raise TypeError('{}() takes exactly 3 positional arguments ({} given)'.format(method, given))
    names = ('in_state', 'word', 'out_state')
    for name, value in kwargs.items():
        if name not in names:
            raise TypeError("{}() got an unexpected keyword argument '{}'".format(method, name))
        if names.index(name) < given:
            raise TypeError("{}() got multiple values for keyword argument '{}'".format(method, name))
        values[names.index(name)] = value
    if any(value is _missing for value in values):
        raise TypeError('{}() takes exactly 3 positional arguments ({} given)'.format(method, given))
    for name, value in zip(names, values):
        if name == 'word':
            if type(value) is not str:
                raise TypeError("Argument 'word' has incorrect type (expected str, got {:.200})".format(
                    type_name(value)))
        elif not isinstance(value, State):
            raise TypeError("Argument '{}' has incorrect type (expected quarn.State, got {:.200})".format(
                name, type_name(value)))
    return values


@cython.no_gc
cdef class FullScoreReturn:
    """
    Wrapper around FullScoreReturn.

    Notes:
        `prob` has been renamed to `log_prob`
        `oov` has been added to flag whether the word is OOV
    """
    cdef readonly float log_prob
    cdef readonly int ngram_length
    cdef readonly bint oov

    def __cinit__(self, log_prob, ngram_length, oov):
        self.log_prob = log_prob
        self.ngram_length = ngram_length
        self.oov = oov

    def __reduce__(self):
        raise TypeError('no default __reduce__ due to non-trivial __cinit__')

    def __setstate__(self, state):
        raise TypeError('no default __reduce__ due to non-trivial __cinit__')

    def __repr__(self):
        return '{0}({1}, {2}, {3})'.format(
            self.__class__.__name__, repr(self.log_prob), repr(self.ngram_length), repr(self.oov))


# A FullScoreReturn of these values, made without the argument tuple and the
# parsing of its constructor: the class holds no Python references and no
# table of C methods, so its zeroed memory is complete once the three fields
# are set.
cdef FullScoreReturn full_score_return(float log_prob, int ngram_length, bint oov):
    cdef FullScoreReturn ret = <FullScoreReturn>PyType_GenericAlloc(<PyTypeObject *>FullScoreReturn, 0)
    ret.log_prob = log_prob
    ret.ngram_length = ngram_length
    ret.oov = oov
    return ret


@cython.no_gc
@cython.freelist(8)
cdef class State:
    """
    Wrapper around lm::ngram::State so that python code can make incremental queries.

    Notes:
        * rich comparisons
        * hashable
    """
    # Zeroed on allocation: length 0, the null context of any model.
    cdef _quarn.State _c_state

    def __richcmp__(State qa, State qb not None, int op):
        cdef int r = qa._c_state.Compare(qb._c_state)
        if op == Py_LT:
            return r < 0
        elif op == Py_LE:
            return r <= 0
        elif op == Py_EQ:
            return r == 0
        elif op == Py_NE:
            return r != 0
        elif op == Py_GT:
            return r > 0
        else:
            return r >= 0

    def __hash__(self):
        return <int64_t>_quarn.hash_value(self._c_state)

    def __copy__(self):
        cdef State ret = State.__new__(State)
        ret._c_state = self._c_state
        return ret

    def __deepcopy__(self, memo=None):
        return self.__copy__()

    def __reduce__(self):
        raise TypeError('self._c_state cannot be converted to a Python object for pickling')

    def __setstate__(self, state):
        raise TypeError('self._c_state cannot be converted to a Python object for pickling')


@cython.no_gc
cdef class Config:
    """
    Wrapper around lm::ngram::Config.
    Pass this to Model's constructor to set configuration options.
    """
    cdef _quarn.Config _c_config

    def __init__(self):
        self._c_config = _quarn.Config()

    property load_method:
        def __get__(self):
            return <unsigned int>self._c_config.load_method

        def __set__(self, to):
            self._c_config.load_method = <_quarn.LoadMethod>enum_value(to, 'util::LoadMethod')

    property show_progress:
        def __get__(self):
            return self._c_config.show_progress

        def __set__(self, bint to):
            self._c_config.show_progress = to

    property arpa_complain:
        def __get__(self):
            return <unsigned int>self._c_config.arpa_complain

        def __set__(self, to):
            self._c_config.arpa_complain = <_quarn.ARPALoadComplain>enum_value(
                to, 'lm::ngram::Config::ARPALoadComplain')

    def __reduce__(self):
        raise TypeError('self._c_config cannot be converted to a Python object for pickling')

    def __setstate__(self, state):
        raise TypeError('self._c_config cannot be converted to a Python object for pickling')


# The library model of a Model, or RuntimeError when its construction did
# not succeed.
cdef inline const _quarn.Model *loaded(Model self) except NULL:
    if self.model == NULL:
        raise RuntimeError('The model was not loaded')
    return self.model


# The identifier of a word (what as_str takes) in the vocabulary of a loaded
# model, looked up as a C string: the word ends at its first NUL.
cdef _quarn.WordIndex word_index(Model self, word) except? 0:
    cdef const char *text
    cdef Py_ssize_t length
    owner = text_bytes(word, &text, &length)
    return self.vocab.Index(text)


# The Python ints 0 to 255, the values of an n-gram length.
cdef tuple _small_ints = tuple(range(256))


cdef enum:
    # Words that full_scores scores between resumptions of its body.
    kFullScoresBatch = 64
    # Sentences from this many bytes on are scored by score and full_scores
    # with the interpreter lock released.  Below, giving the lock away and
    # taking it back (which waits for the thread that took it when others
    # run Python) costs more than scoring the words meanwhile gains:
    # bench/RESULTS.md has the measurements.
    kReleaseBytes = 80


# Sums the log10 probabilities of the words of the text from text to end,
# scored from states[0], and of </s> after them when eos is true.
cdef float score_words(const _quarn.Model *model, const _quarn.Vocabulary *vocab, const char *text,
                       const char *end, _quarn.State *states, bint eos) noexcept nogil:
    cdef _quarn.WordIndex wid
    cdef int current = 0
    cdef float total = 0
    while next_word(vocab, &text, end, &wid):
        total += model.BaseScore(&states[current], wid, &states[1 - current])
        current = 1 - current
    if eos:
        total += model.BaseScore(&states[current], vocab.EndSentenceIndex(), &states[1 - current])
    return total


# Scores the next words of the text from at[0] to end, at most
# kFullScoresBatch of them, from states[current[0]] into returns; at[0] and
# current[0] move on.  Returns how many were scored, 0 when none is left.
cdef int full_scores_words(const _quarn.Model *model, const _quarn.Vocabulary *vocab, const char **at,
                           const char *end, _quarn.State *states, int *current,
                           _quarn.FullScoreReturn *returns, bint *oov) noexcept nogil:
    cdef _quarn.WordIndex wid
    cdef int i = current[0], count = 0
    while count < kFullScoresBatch and next_word(vocab, at, end, &wid):
        returns[count] = model.BaseFullScore(&states[i], wid, &states[1 - i])
        oov[count] = wid == 0
        i = 1 - i
        count += 1
    current[0] = i
    return count


# The tuples (log10 probability, n-gram length, out-of-vocabulary flag) of
# Model.full_scores for the next words of the text from at[0] to end, at most
# kFullScoresBatch of them, scored from states[current[0]]; at[0] and
# current[0] move on.  Empty when no word is left.  Scores with the
# interpreter lock released when at least kReleaseBytes of text are left.
cdef list full_scores_batch(Model self, const char **at, const char *end, _quarn.State *states, int *current):
    cdef const _quarn.Model *model = loaded(self)
    cdef _quarn.FullScoreReturn returns[kFullScoresBatch]
    cdef bint oov[kFullScoresBatch]
    cdef int count
    if end - at[0] < kReleaseBytes:
        count = full_scores_words(model, self.vocab, at, end, states, current, returns, oov)
    else:
        self.scoring += 1
        with nogil:
            count = full_scores_words(model, self.vocab, at, end, states, current, returns, oov)
        self.scoring -= 1
    return [(returns[i].prob, _small_ints[returns[i].ngram_length], oov[i]) for i in range(count)]


# The value of a `threads=` argument: a count of 0 (one per processor) or
# more.
cdef unsigned int thread_count(threads) except? 0:
    if not isinstance(threads, int) or isinstance(threads, bool) or not 0 <= threads <= 0xFFFFFFFF:
        raise ValueError(f'threads= takes a count of 0 (one per processor) or more, not {threads!r}')
    return threads


# Adds the position of the sentence that caused `error` to its message.
cdef void at_sentence(error, Py_ssize_t index):
    if isinstance(error, UnicodeError):
        error.reason = f'{error.reason} (sentence {index})'
    else:
        error.args = (f'sentence {index}: {error}',)


# What a model load that failed on a compressed file adds to its message,
# as the tools do: "; decompress it first ..." when the file at `path`
# begins with a compression magic, else nothing.
cdef str decompress_advice(bytes path):
    cdef bytes header
    try:
        with open(path, 'rb') as f:
            header = f.read(6)
    except OSError:
        return ''
    if _quarn.DetectCompression(<const char *>header, len(header)) == _quarn.Compression.kNone:
        return ''
    return '; ' + _quarn.kDecompressAdvice.decode('ascii')


@cython.no_gc
cdef class Model:
    """
    Wrapper around lm::ngram::Model.
    """
    cdef _quarn.Model *model
    cdef public bytes path
    cdef const _quarn.Vocabulary *vocab
    # Calls scoring with the interpreter lock released, which keep the model
    # from being replaced.  Nothing else can free it meanwhile: each such
    # call holds a reference to this object.
    cdef int scoring
    # N-grams per order, 1-grams first, as the file declares them.
    cdef tuple _counts
    # The index of top_next, built on its first call.
    cdef _quarn.LazyNextWords *next_words

    def __init__(self, path, Config config=None):
        """
        Load the language model.

        :param path: path to an arpa file or a quarn binary file.
        :param config: configuration options (see lm/config for documentation)
        """
        if config is None:
            config = _default_config
        if self.scoring:
            raise RuntimeError('The model cannot be reloaded while another thread scores with it')
        # A path object (os.PathLike, such as pathlib.Path) gives its str
        # or bytes; any other type is left to as_str, which refuses it.
        absolute = os.path.abspath(as_str(os.fspath(path) if isinstance(path, os.PathLike) else path))
        # A second __init__ on the same object replaces the model it holds.
        self.vocab = NULL
        del self.next_words
        self.next_words = NULL
        del self.model
        self.model = NULL
        self.path = absolute
        try:
            self.model = _quarn.LoadVirtual(self.path, config._c_config, _quarn.PROBING)
        except RuntimeError as exception:
            exception_message = str(exception).replace('\n', ' ')
            raise IOError('Cannot read model \'{}\' ({}){}'.format(path, exception_message,
                                                                 decompress_advice(absolute))) from exception
        self.vocab = &self.model.VocabularyView()
        self._counts = tuple(_quarn.ModelCounts(self.path))
        self.next_words = new _quarn.LazyNextWords(self.path, self.model[0], config._c_config)

    def __dealloc__(self):
        del self.next_words
        del self.model

    def score(self, sentence, bos = True, eos = True):
        """
        Return the log10 probability of a string.  By default, the string is
        treated as a sentence.  
          return log10 p(sentence </s> | <s>)

        If you do not want to condition on the beginning of sentence, pass
          bos = False
        Never include <s> as part of the string.  That would be predicting the
        beginning of sentence.  Language models are only supposed to condition
        on it as context.

        Similarly, the end of sentence token </s> can be omitted with
          eos = False
        Since language models explicitly predict </s>, it can be part of the
        string.

        Examples:

        #Good: returns log10 p(this is a sentence . </s> | <s>)
        model.score("this is a sentence .")
        #Good: same as the above but more explicit
        model.score("this is a sentence .", bos = True, eos = True)

        #Bad: never include <s>
        model.score("<s> this is a sentence")
        #Bad: never include <s>, even if bos = False.
        model.score("<s> this is a sentence", bos = False)

        #Good: returns log10 p(a fragment)
        model.score("a fragment", bos = False, eos = False)

        #Good: returns log10 p(a fragment </s>)
        model.score("a fragment", bos = False, eos = True)

        #Ok, but bad practice: returns log10 p(a fragment </s>)
        #Unlike <s>, the end of sentence token </s> can appear explicitly.
        model.score("a fragment </s>", bos = False, eos = False)
        """
        cdef const _quarn.Model *model = loaded(self)
        cdef const char *text
        cdef Py_ssize_t length
        cdef _quarn.State states[2]
        cdef bint with_bos = bos, with_eos = eos
        cdef float total
        owner = text_bytes(sentence, &text, &length)
        if with_bos and with_eos:
            if length < kReleaseBytes:
                return _quarn.ScoreSentence(model, text)
            self.scoring += 1
            with nogil:
                total = _quarn.ScoreSentence(model, text)
            self.scoring -= 1
            return total
        if with_bos:
            model.BeginSentenceWrite(&states[0])
        else:
            model.NullContextWrite(&states[0])
        if length < kReleaseBytes:
            return score_words(model, self.vocab, text, text + length, states, with_eos)
        self.scoring += 1
        with nogil:
            total = score_words(model, self.vocab, text, text + length, states, with_eos)
        self.scoring -= 1
        return total

    def score_batch(self, sentences, bos = True, eos = True, threads = 1):
        """
        Return the list of score(sentence, bos, eos) for the sentences of an
        iterable of str or bytes, each bit for bit what score gives.

        The sentences are converted first; then they are scored with the
        interpreter lock released, so other Python threads (several
        score_batch calls on the same model among them) run meanwhile.  With
        threads > 1 the batch itself is shared among that many native
        threads; threads = 0 means one per processor.  An item that score
        refuses raises what score raises for it, with its position (counted
        from 0) in the message.
        """
        if isinstance(sentences, (str, bytes)):
            raise TypeError('score_batch takes an iterable of sentences, not one sentence')
        cdef const _quarn.Model *model = loaded(self)
        cdef _quarn.BatchOptions options
        options.bos = bos
        options.eos = eos
        options.threads = thread_count(threads)
        cdef const char *text
        cdef Py_ssize_t length
        cdef vector[_quarn.StringPiece] pieces
        cdef vector[float] scores
        # The objects that own the sentences' bytes.
        cdef list owners = []
        self.scoring += 1
        try:
            for index, sentence in enumerate(sentences):
                try:
                    owners.append(text_bytes(sentence, &text, &length))
                except (TypeError, UnicodeError) as error:
                    at_sentence(error, index)
                    raise
                if options.bos and options.eos:
                    # As in score: the sentence ends at its first NUL.
                    length = strlen(text)
                pieces.push_back(_quarn.StringPiece(text, length))
            scores.resize(pieces.size())
            with nogil:
                _quarn.ScoreBatch(model[0], pieces.data(), pieces.data() + pieces.size(), options, scores.data())
        finally:
            self.scoring -= 1
        return scores

    def perplexity(self, sentence):
        """
        Compute perplexity of a sentence.
        @param sentence One full sentence to score.  Do not include <s> or </s>.
        """
        cdef const char *text
        cdef Py_ssize_t length
        owner = text_bytes(sentence, &text, &length)
        words = count_words(text, text + length) + 1  # </s>
        return 10.0**(-self.score(sentence) / words)

    def full_scores(self, sentence, bos = True, eos = True):
        """
        full_scores(sentence, bos = True, eos = True) -> generate full scores (prob, ngram length, oov)
        @param sentence is a string (do not use boundary symbols)
        @param bos should quarn add a bos state
        @param eos should quarn add an eos state
        """
        # Words are scored in batches: within a batch the generator hands out
        # tuples without resuming its body.
        cdef const char *text
        cdef const char *end
        cdef Py_ssize_t length
        cdef _quarn.State states[2]
        cdef int current = 0
        cdef _quarn.FullScoreReturn ret
        owner = text_bytes(sentence, &text, &length)
        end = text + length
        if bos:
            loaded(self).BeginSentenceWrite(&states[0])
        else:
            loaded(self).NullContextWrite(&states[0])
        while True:
            batch = full_scores_batch(self, &text, end, states, &current)
            if not batch:
                break
            yield from batch
        if eos:
            ret = loaded(self).BaseFullScore(&states[current], self.vocab.EndSentenceIndex(), &states[1 - current])
            yield (ret.prob, ret.ngram_length, False)

    def BeginSentenceWrite(self, State state not None):
        """Change the given state to a BOS state."""
        loaded(self).BeginSentenceWrite(&state._c_state)

    def NullContextWrite(self, State state not None):
        """Change the given state to a NULL state."""
        loaded(self).NullContextWrite(&state._c_state)

    # BaseScore and BaseFullScore take their three arguments as positional
    # parameters, so that a call with three positional arguments of the
    # right types is parsed as cheaply as any fixed signature; every other
    # call (keywords, too many or too few arguments, a wrong type) goes to
    # state_word_state, which accepts the keywords and raises the errors.
    def BaseScore(self, in_state=_missing, word=_missing, out_state=_missing, /, *more, **keywords):
        """
        Return p(word|in_state) and update the output state.
        Wrapper around model.BaseScore(in_state, Index(word), out_state)

        :param word: the suffix
        :param state: the context (defaults to NullContext)
        :returns: p(word|state)
        """
        if more or keywords or not state_word_state_types(in_state, word, out_state):
            in_state, word, out_state = state_word_state('BaseScore', [in_state, word, out_state], more, keywords)
        cdef const _quarn.Model *model = loaded(self)
        cdef _quarn.WordIndex wid = word_index(self, word)
        # The library needs two distinct records; in_state may be out_state.
        cdef _quarn.State context = (<State>in_state)._c_state
        return model.BaseScore(&context, wid, &(<State>out_state)._c_state)

    def BaseFullScore(self, in_state=_missing, word=_missing, out_state=_missing, /, *more, **keywords):
        """
        Wrapper around model.BaseFullScore(in_state, Index(word), out_state)

        :param word: the suffix
        :param state: the context (defaults to NullContext)
        :returns: FullScoreReturn(word|state)
        """
        if more or keywords or not state_word_state_types(in_state, word, out_state):
            in_state, word, out_state = state_word_state('BaseFullScore', [in_state, word, out_state], more,
                                                         keywords)
        cdef const _quarn.Model *model = loaded(self)
        cdef _quarn.WordIndex wid = word_index(self, word)
        cdef _quarn.State context = (<State>in_state)._c_state
        cdef _quarn.FullScoreReturn ret = model.BaseFullScore(&context, wid, &(<State>out_state)._c_state)
        return full_score_return(ret.prob, ret.ngram_length, wid == 0)

    def top_next(self, State state not None, k):
        """
        Return the k words likeliest to follow `state` (a state of this
        model), without <s>, as a list of (word, log10 probability), the
        likeliest first and ties in the model's word order.  The values are
        exactly those BaseScore gives.  A word is a str where its bytes are
        UTF-8, bytes otherwise.

        Only the words that the model lists after some suffix of the context
        are scored, with the first k of the others in the order of their
        1-gram probabilities, never the whole vocabulary.  That takes an
        index of each context's listed words, built from the model's file on
        the first call (ARPA text is read again and built into a trie, a trie
        binary file is walked; a hash-table binary file raises RuntimeError)
        and kept: 12 bytes per n-gram of order 2 and up, and 4 bytes and a
        copy of each word.  Threads calling at once build it once.
        """
        loaded(self)
        cdef size_t count = k
        cdef const _quarn.NextWords *index
        cdef vector[_quarn.NextWords.Scored] scored
        self.scoring += 1
        try:
            with nogil:
                index = &self.next_words.Get()
                scored = index.TopNext(state._c_state, count)
        finally:
            self.scoring -= 1
        return [(word_text(index.Word(entry.word)), entry.log_prob) for entry in scored]

    def sample(self, n, *, max_words=100, seed=None):
        """
        Return n sentences drawn from the model, each a str of its words
        (bytes where they are not UTF-8) from after <s> up to </s>, which is
        left out, or up to max_words words.  Each word is drawn from the
        model's exact distribution p(. | context) over the vocabulary
        without <s>, as BaseScore gives it.  A seed (an int from 0 to
        2**64 - 1) gives the same sentences on every platform; None takes a
        random one.

        The draws use the index of top_next, which the first call builds.
        """
        loaded(self)
        cdef uint64_t seed_value = int.from_bytes(os.urandom(8), 'little') if seed is None else seed
        cdef size_t count = n, most = max_words
        cdef const _quarn.NextWords *index
        cdef vector[vector[_quarn.WordIndex]] drawn
        cdef _quarn.WordIndex end = self.vocab.EndSentenceIndex()
        self.scoring += 1
        try:
            with nogil:
                index = &self.next_words.Get()
                drawn = _quarn.SampleSentences(self.model[0], index[0], seed_value, count, most)
        finally:
            self.scoring -= 1
        return [word_text(b' '.join([index.Word(word) for word in words if word != end])) for words in drawn]

    def __reduce__(self):
        return (Model, (self.path,))

    @property
    def order(self):
        return loaded(self).Order()

    @property
    def counts(self):
        """
        The tuple of the model's n-gram counts by order, 1-grams first, as its
        file declares them.
        """
        loaded(self)
        return self._counts

    def vocabulary(self):
        """
        Return the list of the model's words in its own order: entry i is the
        word of identifier i, entry 0 is <unk>.  A word is a str where its
        bytes are UTF-8, bytes otherwise.

        The words are read again from the model's file: the 1-grams of an
        ARPA file, the word list of a binary file.  A binary file written
        without its words raises RuntimeError.
        """
        loaded(self)
        return [word_text(word) for word in _quarn.ModelWords(self.path)]

    def __contains__(self, word):
        loaded(self)
        return word_index(self, word) != 0

    def __repr__(self):
        return '<Model from {0}>'.format(os.path.basename(self.path))


class LoadMethod:
    LAZY = 0
    POPULATE_OR_LAZY = 1
    POPULATE_OR_READ = 2
    READ = 3
    PARALLEL_READ = 4


class ARPALoadComplain:
    ALL = 0
    EXPENSIVE = 1
    NONE = 2


# The configuration of every Model constructed without one.
cdef Config _default_config = Config()


class LanguageModel(Model):
    """Backwards compatability stub.  Use Model."""


# ---------------------------------------------------------------- estimation

from collections import namedtuple as _namedtuple

EstimateOrder = _namedtuple('EstimateOrder', 'ngrams count_of_counts discounts fallback_used')
EstimateOrder.__doc__ = """One order of an estimated model: its n-grams in the model, the
count-of-counts t1..t4 of its adjusted counts, the discounts D1, D2, D3+,
and whether they are the fallback's."""
EstimateResult = _namedtuple('EstimateResult', 'lines tokens vocabulary orders')
EstimateResult.__doc__ = """What estimate() made: the lines that held words, their words, the
vocabulary size |V| (with <s>, </s> and <unk>), and an EstimateOrder per
order, unigrams first (none when only counts were written)."""


del _namedtuple

# The lines of a Python iterable for the library's CallbackLineSource.  The
# context is a list [iterator, the bytes of the line last handed over (alive
# until the next one), what the iterable or a conversion raised].
cdef int _next_line(void *context, const char **data, size_t *size) noexcept with gil:
    cdef list feed = <list>context
    cdef Py_ssize_t length
    try:
        feed[1] = text_bytes(next(feed[0]), data, &length)
    except StopIteration:
        return 0
    except BaseException as error:
        feed[2] = error
        return -1
    size[0] = length
    return 1


# The value of a `memory=` argument: a positive int, or a size such as '2G'
# or '50%'.
cdef uint64_t memory_size(memory) except? 0:
    cdef uint64_t size = 0
    if isinstance(memory, int) and not isinstance(memory, bool):
        size = memory if 0 < memory < 2 ** 64 else 0
    elif isinstance(memory, (str, bytes)):
        try:
            size = _quarn.ParseSize(as_str(memory))
        except RuntimeError as error:
            raise ValueError(f'memory= {str(error).splitlines()[-1]}') from None
    if not size:
        raise ValueError(f'memory= takes a positive number of bytes or a size such as \'2G\', not {memory!r}')
    return size


# A library error of an estimate, its advice in the module's terms: the
# tool's option that it names becomes the argument that does the same here.
cdef python_terms(RuntimeError error):
    message = str(error)
    if '--discount-fallback' in message:
        error.args = (message.replace('--discount-fallback', 'discount_fallback=True'),)


cdef _quarn.EstimateOptions estimate_options(order, memory, temp_prefix, discount_fallback, limit_vocab, prune,
                                             threads, bint show_progress) except *:
    cdef _quarn.EstimateOptions options
    options.order = order
    options.threads = thread_count(threads) or max(1, os.cpu_count() or 1)
    options.memory = memory_size(memory)
    if temp_prefix is not None:
        options.temp_prefix = as_str(os.fspath(temp_prefix))
    if discount_fallback is not None and discount_fallback is not False:
        options.discount_fallback = True
        if discount_fallback is not True:
            discounts = [float(d) for d in discount_fallback]
            if len(discounts) != 3:
                raise ValueError('discount_fallback= takes three discounts D1, D2, D3')
            for k in range(3):
                options.fallback.amount[k] = discounts[k]
    if limit_vocab is not None:
        options.limit_vocab = as_str(os.fspath(limit_vocab))
    if prune is not None:
        for threshold in prune:
            if not isinstance(threshold, int) or threshold < 0:
                raise ValueError(f'prune= takes counts of 0 or more, not {threshold!r}')
            options.prune.push_back(threshold)
    options.show_progress = show_progress
    options.messages = &_quarn.cerr if show_progress else NULL
    return options


cdef _quarn.ModelType binary_type(name) except *:
    cdef bytes spelled = as_str(name)
    found = _quarn.TypeNamed(_quarn.StringPiece(spelled, len(spelled)))
    if not found.has_value():
        raise ValueError(f'binary= takes a model type such as probing or trie, not {name!r}')
    return found.value()


# Estimates into an unnamed temporary ARPA file named from `prefix` (from
# `text`, or when it is NULL from the count files `counts`) and builds the
# binary model of `model_type` from it into `binary_path`.
cdef _quarn.EstimateResult estimate_binary(_quarn.LineSource *text, const vector[string] *counts,
                                           const _quarn.EstimateOptions *options,
                                           bytes prefix, _quarn.ModelType model_type,
                                           const char *binary_path) except *:
    cdef _quarn.EstimateResult result
    cdef _quarn.Config config
    cdef string temp_prefix = prefix
    cdef int arpa = _quarn.MakeTemp(_quarn.StringPiece(prefix, len(prefix)))
    try:
        with nogil:
            if text != NULL:
                result = _quarn.Estimate(text[0], options[0], arpa, temp_prefix)
            else:
                result = _quarn.EstimateFromCounts(counts[0], options[0], arpa, temp_prefix)
        config.show_progress = options.show_progress
        config.sort_memory = options.memory
        config.temp_prefix = temp_prefix
        binary_from_arpa(arpa, config, model_type, binary_path)
    finally:
        os.close(arpa)
    return result


# Builds the binary model of `model_type` into `binary_path` from the ARPA
# text of the open file `arpa`, loading it with `config`.
cdef int binary_from_arpa(int arpa, _quarn.Config config, _quarn.ModelType model_type,
                          const char *binary_path) except -1:
    cdef bytes arpa_path = b'/proc/self/fd/%d' % arpa
    cdef const char *arpa_name = arpa_path
    cdef _quarn.Model *model
    config.binary_output_path = binary_path
    with nogil:
        model = _quarn.LoadVirtual(arpa_name, config, model_type)
        del model
    return 0


cdef _result(_quarn.EstimateResult result):
    return EstimateResult(result.lines, result.tokens, result.vocabulary, [
        EstimateOrder(summary.ngrams, tuple(summary.count_of_counts), tuple(summary.discounts.amount),
                      summary.fallback_used) for summary in result.orders])


cdef _quarn.ModelType checked_binary_type(binary, order) except *:
    model_type = binary_type(binary)
    if not 2 <= order <= _quarn.QUARN_MAX_ORDER:
        raise ValueError(f'a binary model needs an order from 2 to {_quarn.QUARN_MAX_ORDER}, not {order}')
    return model_type


def estimate(text, order, output, *, memory='1G', temp_prefix=None, discount_fallback=None,
             limit_vocab=None, prune=None, threads=2, show_progress=True, binary=None, counts_only=False):
    """
    Estimate an interpolated modified Kneser-Ney model of `order` and write it
    to `output` as an ARPA file, or with `binary` (a model type as the tools
    spell it: 'probing', 'trie', 'quant_trie', ...) as a binary model file.
    The output appears only once complete.

    :param text: a path (str, bytes or path object; gzip, bzip2 and xz text is
        decompressed) or an iterable of lines (str or bytes)
    :param memory: bytes for counting and sorting, an int or a size such as
        '2G' or '50%'
    :param temp_prefix: prefix of the temporary files (default: beside output)
    :param discount_fallback: True, or three discounts D1, D2, D3, for orders
        whose discounts cannot be estimated (default 0.5, 1, 1.5)
    :param limit_vocab: a path to a file of words (separated by blanks or
        lines): the words of the text that it lacks are read as <unk>
    :param prune: thresholds T2, T3, ...: the n-grams of order n >= 2 whose
        adjusted count is at most Tn are dropped (0 keeps all; orders beyond
        the last take the last; none below the one before), except those a
        kept longer n-gram needs as context or suffix
    :param threads: 1, or 2 for a second thread that counts, sorts and
        computes beside the first (0: one per processor; more than 2 are not
        used)
    :param show_progress: progress bars, warnings and the summary on
        standard error
    :param counts_only: write to `output` not the model but the count file
        of `text` for a model of `order`, which estimate_from_counts merges
        with the count files of other pieces of a text; `text` may then hold
        no word
    :return: EstimateResult (with counts_only: no orders)
    """
    if not isinstance(order, int) or isinstance(order, bool) or not 1 <= order <= _quarn.kMaxEstimateOrder:
        raise ValueError(f'order takes 1 to {_quarn.kMaxEstimateOrder}, not {order!r}')
    cdef _quarn.EstimateOptions options = estimate_options(order, memory, temp_prefix, discount_fallback,
                                                           limit_vocab, prune, threads, show_progress)
    cdef _quarn.ModelType model_type = _quarn.PROBING
    if counts_only and binary is not None:
        raise ValueError('counts_only writes counts, not a binary model: it takes no binary')
    if binary is not None:
        model_type = checked_binary_type(binary, order)
    cdef bytes out = as_str(os.fspath(output))
    cdef string out_path = out
    cdef list feed = None
    cdef _quarn.LineSource *source
    cdef vector[string] paths
    if isinstance(text, (str, bytes, os.PathLike)):
        paths.push_back(as_str(os.fspath(text)))
        source = new _quarn.FileLineSource(paths)
    else:
        feed = [iter(text), None, None]
        source = new _quarn.CallbackLineSource(_next_line, <void *>feed, b'the lines given')
    cdef _quarn.PendingFile *pending = NULL
    cdef _quarn.EstimateResult result
    try:
        if counts_only:
            with nogil:
                result = _quarn.CountOnly(source[0], options, out_path)
        elif binary is None:
            with nogil:
                result = _quarn.Estimate(source[0], options, out_path)
        else:
            _quarn.CheckOutputIsNotInput(source[0], options, out_path)
            pending = new _quarn.PendingFile(out_path)
            prefix = as_str(os.fspath(temp_prefix)) if temp_prefix is not None else out + b'.'
            result = estimate_binary(source, NULL, &options, prefix, model_type, pending.Path())
            pending.Commit()
    except RuntimeError as error:
        if feed is not None and feed[2] is not None:
            raise feed[2]
        python_terms(error)
        raise
    finally:
        del pending
        del source
    return _result(result)


def estimate_from_counts(counts, output, *, memory='1G', temp_prefix=None, discount_fallback=None,
                         prune=None, threads=2, show_progress=True, binary=None):
    """
    Merge the count files `counts` (that estimate(..., counts_only=True)
    wrote, all of one order) and write the model of their order to `output`
    as estimate() does.  Given the count files of the pieces of a text cut at
    line ends, in the text's order, the model is byte for byte the one
    estimate() makes from the whole text.

    :param counts: paths of count files (str, bytes or path objects)
    :param output: as for estimate()
    :param memory: bytes for merging and sorting, an int or a size such as
        '2G' or '50%'
    :param temp_prefix: prefix of the temporary files (default: beside output)
    :param discount_fallback: as for estimate()
    :param prune: as for estimate()
    :param threads: as for estimate()
    :param show_progress: progress bars, warnings and the summary on
        standard error
    :param binary: as for estimate()
    :return: EstimateResult, its lines and tokens summed over the files
    """
    if isinstance(counts, (str, bytes, os.PathLike)):
        raise TypeError('estimate_from_counts takes an iterable of count files, not one path')
    cdef vector[string] paths
    for path in counts:
        paths.push_back(as_str(os.fspath(path)))
    if paths.empty():
        raise ValueError('estimate_from_counts needs at least one count file')
    cdef _quarn.EstimateOptions options = estimate_options(1, memory, temp_prefix, discount_fallback, None, prune,
                                                           threads, show_progress)
    cdef _quarn.ModelType model_type = _quarn.PROBING
    if binary is not None:
        model_type = checked_binary_type(binary, _quarn.CountFileOrder(paths[0]))
    cdef bytes out = as_str(os.fspath(output))
    cdef string out_path = out
    cdef _quarn.PendingFile *pending = NULL
    cdef _quarn.EstimateResult result
    try:
        if binary is None:
            with nogil:
                result = _quarn.EstimateFromCounts(paths, options, out_path)
        else:
            _quarn.CheckOutputIsNotInput(paths, options, out_path)
            pending = new _quarn.PendingFile(out_path)
            prefix = as_str(os.fspath(temp_prefix)) if temp_prefix is not None else out + b'.'
            result = estimate_binary(NULL, &paths, &options, prefix, model_type, pending.Path())
            pending.Commit()
    except RuntimeError as error:
        python_terms(error)
        raise
    finally:
        del pending
    return _result(result)


# ---- Mixing models ----

from collections import namedtuple as _namedtuple

TuneResult = _namedtuple('TuneResult', 'weights component_perplexities perplexity rounds')
PruneResult = _namedtuple('PruneResult', 'counts threshold')
del _namedtuple
PruneResult.__doc__ = """What pruning wrote: the n-grams kept per order, 1-grams first, and the
threshold applied."""
TuneResult.__doc__ = """What tuning the weights of a mixture found: the weights, each model's own
perplexity on the text, the mixture's perplexity and the rounds taken."""


# The paths of `models`: paths (str, bytes or path objects) or loaded Models
# (their files).
cdef vector[string] model_paths(models) except *:
    cdef vector[string] paths
    for model in models:
        paths.push_back(model.path if isinstance(model, Model) else as_str(os.fspath(model)))
    if paths.size() < 2:
        raise ValueError('a mixture needs two models or more')
    return paths


cdef _quarn.Config mixing_config(bint show_progress):
    cdef _quarn.Config config
    config.show_progress = show_progress
    return config


def tune_weights(models, dev, *, show_progress=False):
    """
    The weights of the mixture of `models` that minimize its perplexity on
    the text `dev` (a path; a sentence per line, every token counted, </s>
    and unknown words included), chosen by expectation-maximization.

    :param models: paths or loaded Models (ARPA or binary)
    :return: list of weights, one per model, summing to one
    """
    return _tune(models, dev, show_progress).weights


cdef _tune(models, dev, bint show_progress):
    cdef vector[string] paths = model_paths(models)
    cdef string dev_path = as_str(os.fspath(dev))
    cdef _quarn.Config config = mixing_config(show_progress)
    cdef _quarn.TuneResult result
    with nogil:
        result = _quarn.TuneWeights(paths, dev_path, config)
    return TuneResult(list(result.weights), list(result.component_perplexity), result.perplexity, result.rounds)


def mix(models, output, *, weights=None, tune=None, binary=None, temp_prefix=None, show_progress=True):
    """
    Interpolate `models` linearly and write the mixture to `output` as an
    ARPA file, or with `binary` (a model type such as 'probing' or 'trie')
    as a binary model file.  The output lists every n-gram that a model
    lists, with the mixture's exact probability, and backoffs that make each
    context's distribution sum to one.  It appears only once complete.

    :param models: paths of ARPA files or loaded Models of them
    :param weights: one positive weight per model, summing to one
    :param tune: instead of weights, a development text (a path) on which
        to choose them, as tune_weights() does
    :param temp_prefix: with binary, prefix of the temporary file (default:
        beside output)
    :param show_progress: progress bars while the models load, and on
        standard error the number of contexts whose backoff came out log10 0
        (their listed words hold all their mass), if any
    :return: with tune, a TuneResult; otherwise None
    """
    cdef vector[string] paths = model_paths(models)
    if (weights is None) == (tune is None):
        raise ValueError('mix takes either weights or tune')
    cdef _quarn.ModelType model_type = _quarn.PROBING
    if binary is not None:
        model_type = binary_type(binary)
    tuned = None
    cdef vector[double] chosen
    if tune is not None:
        tuned = _tune(models, tune, False)
        chosen = tuned.weights
    else:
        chosen = _quarn.CheckWeights([float(weight) for weight in weights], paths.size())
    cdef _quarn.Config config = mixing_config(show_progress)
    cdef _quarn.MixSummary summary

    def write(int arpa):
        nonlocal summary
        with nogil:
            summary = _quarn.Mix(paths, chosen, config, arpa)

    write_model(write, output, binary, model_type, temp_prefix, config)
    warning = _quarn.ZeroBackoffWarning(summary).decode()
    if warning and show_progress:
        import sys
        print(f'warning: {warning}', file=sys.stderr)
    return tuned


# Writes `output` through write(fd), which writes ARPA text to the descriptor
# fd: that text, or with `binary` a binary model of `model_type` built from it
# in an unnamed temporary file named from `temp_prefix` (default: beside
# output).  The output appears only once complete.
cdef write_model(write, output, binary, _quarn.ModelType model_type, temp_prefix, _quarn.Config config):
    cdef bytes out = as_str(os.fspath(output))
    cdef _quarn.PendingFile *pending = new _quarn.PendingFile(out)
    cdef int arpa
    cdef bytes prefix
    try:
        if binary is None:
            write(pending.Descriptor())
        else:
            prefix = as_str(os.fspath(temp_prefix)) if temp_prefix is not None else out + b'.'
            arpa = _quarn.MakeTemp(_quarn.StringPiece(prefix, len(prefix)))
            try:
                write(arpa)
                binary_from_arpa(arpa, config, model_type, pending.Path())
            finally:
                os.close(arpa)
        pending.Commit()
    finally:
        del pending


cdef class Mixture:
    """
    The exact linear interpolation of several models at query time: each
    word gets the weighted sum of the models' probabilities (0 from a model
    whose vocabulary lacks the word while another's holds it; a word that no
    model knows is <unk> for all).
    """
    cdef _quarn.Mixture *mixture
    cdef vector[const _quarn.Model *] pointers
    cdef readonly list models
    cdef readonly list weights

    def __init__(self, models, weights):
        """
        :param models: paths (ARPA or binary) or loaded Models
        :param weights: one positive weight per model, summing to one
        """
        self.models = [model if isinstance(model, Model) else Model(model) for model in models]
        if len(self.models) < 2:
            raise ValueError('a mixture needs two models or more')
        self.weights = list(_quarn.CheckWeights([float(weight) for weight in weights], len(self.models)))
        del self.mixture
        self.mixture = NULL
        self.current()

    # The library mixture of the models as they are now: a Model loaded
    # again since holds another library model.
    cdef const _quarn.Mixture *current(self) except NULL:
        cdef vector[const _quarn.Model *] pointers
        cdef bint same = self.mixture != NULL
        for index, model in enumerate(self.models):
            pointers.push_back(loaded(model))
            same = same and pointers.back() == self.pointers[index]
        if not same:
            del self.mixture
            self.mixture = NULL
            self.mixture = new _quarn.Mixture(pointers, self.weights)
            self.pointers = pointers
        return self.mixture

    def __dealloc__(self):
        del self.mixture

    @property
    def order(self):
        """The largest order of the models."""
        return self.current().Order()

    def score(self, sentence, bos=True, eos=True):
        """The log10 probability of `sentence` under the mixture, as Model.score."""
        cdef const char *text
        cdef Py_ssize_t length
        owner = text_bytes(sentence, &text, &length)
        return self.current().Score(_quarn.StringPiece(text, length), bos, eos)

    def perplexity(self, sentence):
        """The mixture's perplexity of one full sentence (</s> counted)."""
        words = len(as_str(sentence).split()) + 1
        return 10.0**(-self.score(sentence) / words)

    def full_scores(self, sentence, bos=True, eos=True):
        """
        Generate (log10 prob, ngram length, oov) for each word (and </s>), as
        Model.full_scores does: the n-gram length is the largest of the
        models', and a word is oov when no model knows it.
        """
        cdef const char *text
        cdef Py_ssize_t length
        cdef vector[_quarn.MixedScore] scores
        owner = text_bytes(sentence, &text, &length)
        self.current().FullScores(_quarn.StringPiece(text, length), bos, eos, scores)
        for score in scores:
            yield (score.log10_prob, score.ngram_length, score.oov)
def filter_model(model, words, output, *, memory='1G', temp_prefix=None, show_progress=True, binary=None):
    """
    Keep the n-grams of an ARPA model all of whose words are in `words`
    (<s>, </s> and <unk> always stay), with their probabilities and backoffs
    unchanged, and write them to `output` as an ARPA file, or with `binary`
    (a model type as the tools spell it: 'probing', 'trie', 'quant_trie',
    ...) as a binary model file.  A sentence of words in `words` scores
    exactly as with the model.  The output appears only once complete.

    :param model: the path of an ARPA file (str, bytes or path object), or a
        Model loaded from one (the file is read again)
    :param words: the path of a file of words separated by blanks or lines
        (gzip, bzip2 and xz files are decompressed), or an iterable of words
        (str or bytes)
    :param memory: bytes of the output held in memory before it goes to a
        temporary file, an int or a size such as '2G' or '50%'
    :param temp_prefix: prefix of the temporary files (default: beside output)
    :param show_progress: a progress bar on standard error
    :return: the number of n-grams kept per order, 1-grams first
    """
    cdef _quarn.ModelType model_type = _quarn.PROBING
    if binary is not None:
        model_type = binary_type(binary)
    cdef string model_path = model.path if isinstance(model, Model) else as_str(os.fspath(model))
    cdef _quarn.FilterWords kept
    if isinstance(words, (str, bytes, os.PathLike)):
        kept = _quarn.FilterWords.FromWordList(as_str(os.fspath(words)))
    else:
        kept.BeginSet()
        for word in words:
            spelled = as_str(word)
            kept.Add(_quarn.StringPiece(spelled, len(spelled)))
        if not kept.AnyWord():
            raise ValueError('words lists no word')
    cdef bytes out = as_str(os.fspath(output))
    cdef _quarn.FilterOptions options
    options.memory = memory if isinstance(memory, int) else _quarn.ParseSize(as_str(memory))
    cdef bytes prefix = as_str(os.fspath(temp_prefix)) if temp_prefix is not None else out + b'.'
    options.temp_prefix = prefix
    options.messages = &_quarn.cerr if show_progress else NULL
    cdef _quarn.Config config
    config.show_progress = show_progress
    config.temp_prefix = prefix
    cdef _quarn.FilteredModels models

    def write(int arpa):
        nonlocal models
        with nogil:
            models = _quarn.Filter(model_path, kept, options)
            models.WriteArpa(0, arpa)

    write_model(write, output, binary, model_type, temp_prefix, config)
    return list(models.Counts(0))


# ---- Pruning models ----

def prune(model, output, *, threshold=None, target=None, binary=None, temp_prefix=None, show_progress=True):
    """
    Prune an ARPA model by relative entropy and write it to `output` as an
    ARPA file, or with `binary` (a model type such as 'probing' or 'trie') as
    a binary model file.  An n-gram of order 2 or more goes when backing off
    instead raises the model's perplexity by a relative amount below the
    threshold, unless a kept longer n-gram needs it as its context or
    suffix; kept n-grams keep their probabilities and the backoffs are
    recomputed.  The output appears only once complete.

    :param model: the path of an ARPA file, or a Model loaded from one (the
        file is read again)
    :param threshold: the relative growth of perplexity below which an
        n-gram goes, at least 0 (0 prunes nothing)
    :param target: instead of threshold, the most n-grams of orders 2 and
        more to keep: the smallest threshold (within 1 %) that gets there
    :param temp_prefix: with binary, prefix of the temporary file (default:
        beside output)
    :param show_progress: progress bars while the model is read and a
        binary model is built, and on standard error the number of contexts
        whose backoff came out log10 0, if any
    :return: a PruneResult
    """
    if (threshold is None) == (target is None):
        raise ValueError('prune takes either threshold or target')
    cdef _quarn.ModelType model_type = _quarn.PROBING
    if binary is not None:
        model_type = binary_type(binary)
    cdef string model_path = model.path if isinstance(model, Model) else as_str(os.fspath(model))
    cdef double chosen = 0
    cdef uint64_t size = 0
    cdef bint by_target = target is not None
    if by_target:
        if int(target) != target or target < 0:
            raise ValueError(f'target is a number of n-grams, not {target!r}')
        size = target
    else:
        chosen = float(threshold)
        _quarn.CheckThreshold(chosen)
    if os.path.exists(output) and os.path.samefile(model_path, output):
        raise ValueError(f'output {output!r} is the model; name another file for the pruned model')
    cdef _quarn.Config config = mixing_config(show_progress)
    cdef _quarn.PruneSummary summary
    cdef _quarn.ostream *progress = &_quarn.cerr if show_progress else NULL

    def write(int arpa):
        nonlocal summary
        with nogil:
            if by_target:
                summary = _quarn.PruneToTarget(model_path, size, progress, arpa)
            else:
                summary = _quarn.Prune(model_path, chosen, progress, arpa)

    write_model(write, output, binary, model_type, temp_prefix, config)
    warning = _quarn.ZeroBackoffCountWarning(summary.zero_backoffs).decode()
    if warning and show_progress:
        import sys
        print(f'warning: {warning}', file=sys.stderr)
    return PruneResult(list(summary.counts), summary.threshold)
