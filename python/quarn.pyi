# Types of the extension module quarn.  Words, sentences and paths are str
# (encoded as UTF-8) or bytes; a model's path may also be a path object.
import os
from collections.abc import Generator, Iterable
from typing import Final, NamedTuple, NoReturn

from typing_extensions import disjoint_base

@disjoint_base
class FullScoreReturn:
    def __new__(cls, log_prob: float, ngram_length: int, oov: object) -> FullScoreReturn: ...
    @property
    def log_prob(self) -> float: ...
    @property
    def ngram_length(self) -> int: ...
    @property
    def oov(self) -> bool: ...
    def __reduce__(self) -> NoReturn: ...
    def __setstate__(self, state: object) -> NoReturn: ...

@disjoint_base
class State:
    # Arguments are accepted and ignored.
    def __new__(cls, *args: object, **kwargs: object) -> State: ...
    # Ordering and equality take another State and raise TypeError otherwise.
    def __lt__(self, qb: State, /) -> bool: ...
    def __le__(self, qb: State, /) -> bool: ...
    def __gt__(self, qb: State, /) -> bool: ...
    def __ge__(self, qb: State, /) -> bool: ...
    def __eq__(self, qb: object, /) -> bool: ...
    def __ne__(self, qb: object, /) -> bool: ...
    def __hash__(self) -> int: ...
    def __copy__(self) -> State: ...
    def __deepcopy__(self, memo: object = None) -> State: ...
    def __reduce__(self) -> NoReturn: ...
    def __setstate__(self, state: object) -> NoReturn: ...

@disjoint_base
class Config:
    def __init__(self) -> None: ...
    # One of the LoadMethod values.
    load_method: int
    show_progress: bool
    # One of the ARPALoadComplain values.
    arpa_complain: int
    def __reduce__(self) -> NoReturn: ...
    def __setstate__(self, state: object) -> NoReturn: ...

@disjoint_base
class Model:
    # The absolute path the model was loaded from.
    path: bytes | None
    def __init__(
        self, path: str | bytes | os.PathLike[str] | os.PathLike[bytes], config: Config | None = None
    ) -> None: ...
    # A NUL byte ends the sentence when bos and eos are both true (in
    # score_batch too); otherwise, and in full_scores, it cuts the word that
    # holds it.
    def score(self, sentence: str | bytes, bos: object = True, eos: object = True) -> float: ...
    # score(sentence, bos, eos) of every sentence; threads = 0: one per processor.
    def score_batch(
        self, sentences: Iterable[str | bytes], bos: object = True, eos: object = True, threads: int = 1
    ) -> list[float]: ...
    def perplexity(self, sentence: str | bytes) -> float: ...
    # (log10 probability, n-gram length, out of vocabulary) for each word,
    # then for </s> when eos is true.
    def full_scores(
        self, sentence: str | bytes, bos: object = True, eos: object = True
    ) -> Generator[tuple[float, int, bool], None, None]: ...
    def BeginSentenceWrite(self, state: State) -> None: ...
    def NullContextWrite(self, state: State) -> None: ...
    # The word is a str only (bytes raise TypeError); the lookup takes its
    # UTF-8 bytes before the first NUL, as `in` does.
    def BaseScore(self, in_state: State, word: str, out_state: State) -> float: ...
    def BaseFullScore(self, in_state: State, word: str, out_state: State) -> FullScoreReturn: ...
    def __reduce__(self) -> tuple[type[Model], tuple[bytes | None]]: ...
    @property
    def order(self) -> int: ...
    # N-grams per order, 1-grams first.
    @property
    def counts(self) -> tuple[int, ...]: ...
    # The words by identifier (entry 0 is <unk>): str where UTF-8, else bytes.
    def vocabulary(self) -> list[str | bytes]: ...
    # The k likeliest next words after state, without <s>: (word, log10 p).
    def top_next(self, state: State, k: int) -> list[tuple[str | bytes, float]]: ...
    # n sentences drawn from the model, without <s> and </s>.
    def sample(self, n: int, *, max_words: int = 100, seed: int | None = None) -> list[str | bytes]: ...
    def __contains__(self, word: str | bytes, /) -> bool: ...

class LanguageModel(Model): ...

# The project's version, as the tools' --version prints it.
__version__: str

class LoadMethod:
    LAZY: Final = 0
    POPULATE_OR_LAZY: Final = 1
    POPULATE_OR_READ: Final = 2
    READ: Final = 3
    PARALLEL_READ: Final = 4

class ARPALoadComplain:
    ALL: Final = 0
    EXPENSIVE: Final = 1
    NONE: Final = 2

class EstimateOrder(NamedTuple):
    # The order's n-grams in the model (all of V for unigrams).
    ngrams: int
    # t1..t4: how many n-grams of the order have adjusted count 1..4.
    count_of_counts: tuple[int, int, int, int]
    # D1, D2, D3+.
    discounts: tuple[float, float, float]
    fallback_used: bool

class EstimateResult(NamedTuple):
    lines: int
    tokens: int
    vocabulary: int
    # Unigrams first.
    orders: list[EstimateOrder]

# Writes an interpolated modified Kneser-Ney model of `order` estimated from
# `text` (a path, or an iterable of lines) to `output`: ARPA, or a binary
# model of the type `binary` names ("probing", "trie", ...); with
# `counts_only`, the count file of `text` instead.  `limit_vocab` names a
# file of the words to keep, `prune` gives the count thresholds T2, T3, ... of
# pruning; `threads` is 1 or 2 (0: one per processor).  A line with a NUL
# byte is refused.  An output that is one of the inputs under any name is
# refused before anything is written.
def estimate(
    text: str | bytes | os.PathLike[str] | os.PathLike[bytes] | Iterable[str | bytes],
    order: int,
    output: str | bytes | os.PathLike[str] | os.PathLike[bytes],
    *,
    memory: int | str | bytes = "1G",
    temp_prefix: str | bytes | os.PathLike[str] | os.PathLike[bytes] | None = None,
    discount_fallback: bool | tuple[float, float, float] | list[float] | None = None,
    limit_vocab: str | bytes | os.PathLike[str] | os.PathLike[bytes] | None = None,
    prune: Iterable[int] | None = None,
    threads: int = 2,
    show_progress: bool = True,
    binary: str | bytes | None = None,
    counts_only: bool = False,
) -> EstimateResult: ...

# Merges count files that estimate(..., counts_only=True) wrote (all of one
# order) and writes the model of their order to `output` as estimate() does,
# pruned by `prune` as there.
def estimate_from_counts(
    counts: Iterable[str | bytes | os.PathLike[str] | os.PathLike[bytes]],
    output: str | bytes | os.PathLike[str] | os.PathLike[bytes],
    *,
    memory: int | str | bytes = "1G",
    temp_prefix: str | bytes | os.PathLike[str] | os.PathLike[bytes] | None = None,
    discount_fallback: bool | tuple[float, float, float] | list[float] | None = None,
    prune: Iterable[int] | None = None,
    threads: int = 2,
    show_progress: bool = True,
    binary: str | bytes | None = None,
) -> EstimateResult: ...

_Path = str | bytes | os.PathLike[str] | os.PathLike[bytes]

class TuneResult(NamedTuple):
    weights: list[float]
    # Each model's own perplexity on the development text.
    component_perplexities: list[float]
    # The mixture's, with `weights`.
    perplexity: float
    rounds: int

class PruneResult(NamedTuple):
    # The n-grams kept per order, 1-grams first.
    counts: list[int]
    threshold: float

# The weights of the mixture of `models` that minimize its perplexity on the
# text `dev`, by expectation-maximization.
def tune_weights(models: Iterable[_Path | Model], dev: _Path, *, show_progress: bool = False) -> list[float]: ...

# Writes the linear interpolation of `models` (ARPA files) with `weights`, or
# with the weights tuned on the text `tune`, to `output`: ARPA, or a binary
# model of the type `binary` names.  Returns what tuning found, if it tuned.
def mix(
    models: Iterable[_Path | Model],
    output: _Path,
    *,
    weights: Iterable[float] | None = None,
    tune: _Path | None = None,
    binary: str | bytes | None = None,
    temp_prefix: _Path | None = None,
    show_progress: bool = True,
) -> TuneResult | None: ...

@disjoint_base
class Mixture:
    def __init__(self, models: Iterable[_Path | Model], weights: Iterable[float]) -> None: ...
    @property
    def models(self) -> list[Model]: ...
    @property
    def weights(self) -> list[float]: ...
    @property
    def order(self) -> int: ...
    def score(self, sentence: str | bytes, bos: bool = True, eos: bool = True) -> float: ...
    def perplexity(self, sentence: str | bytes) -> float: ...
    def full_scores(
        self, sentence: str | bytes, bos: bool = True, eos: bool = True
    ) -> Generator[tuple[float, int, bool], None, None]: ...
# Writes to `output` the n-grams of the ARPA model `model` (a path, or a
# Model loaded from one) all of whose words are in `words` (a path of a word
# file, or an iterable of words), values unchanged: ARPA, or a binary model
# of the type `binary` names.  Returns the n-grams kept per order.
def filter_model(
    model: str | bytes | os.PathLike[str] | os.PathLike[bytes] | Model,
    words: str | bytes | os.PathLike[str] | os.PathLike[bytes] | Iterable[str | bytes],
    output: str | bytes | os.PathLike[str] | os.PathLike[bytes],
    *,
    memory: int | str | bytes = "1G",
    temp_prefix: str | bytes | os.PathLike[str] | os.PathLike[bytes] | None = None,
    show_progress: bool = True,
    binary: str | bytes | None = None,
) -> list[int]: ...

# Writes to `output` the ARPA model `model` (a path, or a Model loaded from
# one) pruned by relative entropy with `threshold`, or with the smallest
# threshold that keeps at most `target` n-grams of orders 2 and more: ARPA,
# or a binary model of the type `binary` names.
def prune(
    model: _Path | Model,
    output: _Path,
    *,
    threshold: float | None = None,
    target: int | None = None,
    binary: str | bytes | None = None,
    temp_prefix: _Path | None = None,
    show_progress: bool = True,
) -> PruneResult: ...
