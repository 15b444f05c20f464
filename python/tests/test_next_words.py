"""Model.top_next and querymodel --next: the likeliest next words, exactly,
against a scan of the whole vocabulary with BaseScore."""
import pytest

import quarn

from conftest import GENESIS_ARPA, quiet_config, run_tool

TEXT = ['in the beginning god created', 'and moses said unto', 'unheardof words']


@pytest.fixture(scope='module')
def genesis_trie(tmp_path_factory):
    path = tmp_path_factory.mktemp('next') / 'genesis.trie'
    assert run_tool('packmodel', '-n', 'trie', GENESIS_ARPA, path).returncode == 0
    return path


def states_of(model, line):
    """The state after <s> and each word of the line, in turn."""
    state = quarn.State()
    model.BeginSentenceWrite(state)
    yield state
    for word in line.split():
        after = quarn.State()
        model.BaseScore(state, word, after)
        state = after
        yield state


def scan(model, words, state):
    out = quarn.State()
    scored = [(word, model.BaseScore(state, word, out)) for word in words if word != '<s>']
    return sorted(scored, key=lambda pair: -pair[1])


@pytest.mark.parametrize('kind', ['arpa', 'trie'])
def test_top_next_is_the_scan_of_the_vocabulary(genesis_trie, kind):
    model = quarn.Model(GENESIS_ARPA if kind == 'arpa' else genesis_trie, quiet_config())
    words = model.vocabulary()
    for line in TEXT:
        for state in states_of(model, line):
            expected = scan(model, words, state)
            for k in (1, 5, len(words)):
                assert model.top_next(state, k) == expected[:k]


def test_hash_tables_refuse(tmp_path):
    path = tmp_path / 'genesis.probing'
    assert run_tool('packmodel', '-n', GENESIS_ARPA, path).returncode == 0
    model = quarn.Model(path, quiet_config())
    state = quarn.State()
    model.BeginSentenceWrite(state)
    with pytest.raises(RuntimeError, match='keep hashes of the words, not the words'):
        model.top_next(state, 3)


def test_querymodel_prints_what_top_next_gives(genesis_trie):
    result = run_tool('querymodel', '--next', '4', genesis_trie, stdin='\n'.join(TEXT) + '\n')
    assert result.returncode == 0, result.stderr
    model = quarn.Model(genesis_trie, quiet_config())
    blocks = result.stdout.split('\n\n')[:-1]
    assert len(blocks) == len(TEXT)
    for line, block in zip(TEXT, blocks):
        state = list(states_of(model, line))[-1]
        expected = model.top_next(state, 4)
        printed = [entry.split('\t') for entry in block.strip('\n').split('\n')]
        assert [(word, float(value)) for word, value in printed] == [(w, pytest.approx(p)) for w, p in expected]


def test_sample_repeats_for_a_seed_and_agrees_with_querymodel(genesis_trie):
    model = quarn.Model(genesis_trie, quiet_config())
    sentences = model.sample(20, seed=11)
    assert sentences == model.sample(20, seed=11)
    assert sentences != model.sample(20, seed=12)
    words = set(model.vocabulary())
    for sentence in sentences:
        assert set(sentence.split()) <= words - {'<s>', '</s>'}
    assert all(len(s.split()) <= 3 for s in model.sample(20, max_words=3, seed=11))
    assert len(model.sample(3)) == 3  # a random seed
    result = run_tool('querymodel', '--sample', '20', '--seed', '11', genesis_trie)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split('\n')[:-1] == sentences


def test_first_words_follow_the_model(genesis_trie):
    """A chi-square test at a fixed seed over the first word after <s>;
    words expected fewer than 5 times are pooled."""
    model = quarn.Model(genesis_trie, quiet_config())
    draws = 100000
    first = [sentence.split(' ')[0] if sentence else '</s>' for sentence in model.sample(draws, max_words=1, seed=3)]
    state, out = quarn.State(), quarn.State()
    model.BeginSentenceWrite(state)
    probabilities = {word: 10 ** model.BaseScore(state, word, out) for word in model.vocabulary() if word != '<s>'}
    total = sum(probabilities.values())
    counts = {}
    for word in first:
        counts[word] = counts.get(word, 0) + 1
    statistic, bins, pooled_want, pooled_got = 0.0, 0, 0.0, 0
    for word, probability in probabilities.items():
        want = draws * probability / total
        if want < 5:
            pooled_want += want
            pooled_got += counts.get(word, 0)
        else:
            statistic += (counts.get(word, 0) - want) ** 2 / want
            bins += 1
    statistic += (pooled_got - pooled_want) ** 2 / pooled_want
    df = bins
    # The 0.999 quantile of chi-square with df degrees of freedom (Wilson and Hilferty).
    critical = df * (1 - 2 / (9 * df) + 3.0902 * (2 / (9 * df)) ** 0.5) ** 3
    assert bins > 10
    assert statistic < critical
