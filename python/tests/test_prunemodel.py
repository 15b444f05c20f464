"""prunemodel as installed by pip and quarn.prune: they write the same
model, smaller as the threshold grows, which loads without a word; --target
finds the threshold that keeps at most so many n-grams; every failure gives
a clear message, the right exit status and no stray file, and so does a
signal while the model is read."""
import pytest

import quarn

from conftest import GENESIS_ARPA, REPO, SCRIPTS, quiet_config, run_tool, terminate_while_reading

HELD_OUT = (REPO / 'data' / 'kjv-genesis-exodus.txt').read_text().splitlines()[-200:]


def perplexity(path):
    model = quarn.Model(path, quiet_config())
    log10 = sum(model.score(sentence) for sentence in HELD_OUT)
    return 10.0**(-log10 / sum(len(sentence.split()) + 1 for sentence in HELD_OUT))


def printed(stderr, name):
    return [line.split(': ')[-1] for line in stderr.splitlines() if line.startswith(f'prunemodel: {name}')]


def test_tool_and_module_write_one_model_that_shrinks_as_the_threshold_grows(tmp_path, capfd):
    sizes, perplexities = [], []
    for threshold in ('0', '1e-7', '1e-5'):
        result = run_tool('prunemodel', '-n', '--threshold', threshold, GENESIS_ARPA, tmp_path / 'tool.arpa')
        assert result.returncode == 0, result.stderr
        assert [float(t) for t in printed(result.stderr, 'threshold')] == [float(threshold)]
        pruned = quarn.prune(quarn.Model(GENESIS_ARPA, quiet_config()), tmp_path / 'module.arpa',
                             threshold=float(threshold), show_progress=False)
        assert (tmp_path / 'tool.arpa').read_bytes() == (tmp_path / 'module.arpa').read_bytes()
        assert [int(count) for count in printed(result.stderr, '')[:-1]] == pruned.counts
        capfd.readouterr()
        quarn.Model(tmp_path / 'tool.arpa', quiet_config())
        assert capfd.readouterr().err == ''
        sizes.append(sum(pruned.counts[1:]))
        perplexities.append(perplexity(tmp_path / 'tool.arpa'))
    assert sizes[0] == sum(quarn.prune(GENESIS_ARPA, tmp_path / 'zero.arpa', threshold=0).counts[1:])
    assert sizes[0] > sizes[1] > sizes[2] and perplexities[0] < perplexities[2] < perplexities[0] * 1.2


def test_target_keeps_at_most_so_many_ngrams_with_the_threshold_it_prints(tmp_path):
    target = 6000
    result = run_tool('prunemodel', '-n', '--target', target, GENESIS_ARPA, tmp_path / 'target.arpa')
    assert result.returncode == 0, result.stderr
    found = quarn.prune(GENESIS_ARPA, tmp_path / 'module.arpa', target=target, show_progress=False)
    assert sum(found.counts[1:]) <= target
    [threshold] = printed(result.stderr, 'threshold')
    assert float(threshold) == found.threshold
    again = run_tool('prunemodel', '-n', '--threshold', threshold, GENESIS_ARPA, tmp_path / 'again.arpa')
    assert again.returncode == 0, again.stderr
    assert (tmp_path / 'again.arpa').read_bytes() == (tmp_path / 'target.arpa').read_bytes()
    below = quarn.prune(GENESIS_ARPA, tmp_path / 'below.arpa', threshold=found.threshold / 1.01, show_progress=False)
    assert sum(below.counts[1:]) > target


def test_binary_outputs_load_as_the_arpa_output(tmp_path):
    quarn.prune(GENESIS_ARPA, tmp_path / 'pruned.arpa', threshold=1e-6, show_progress=False)
    result = run_tool('prunemodel', '-n', '--binary', 'trie', '-q', '8', '--threshold', '1e-6', GENESIS_ARPA,
                      tmp_path / 'pruned.trie')
    assert result.returncode == 0, result.stderr
    quarn.prune(GENESIS_ARPA, tmp_path / 'pruned.probing', threshold=1e-6, binary='probing', show_progress=False)
    assert sorted(p.name for p in tmp_path.iterdir()) == ['pruned.arpa', 'pruned.probing', 'pruned.trie']
    assert perplexity(tmp_path / 'pruned.probing') == pytest.approx(perplexity(tmp_path / 'pruned.arpa'), rel=1e-9)
    assert perplexity(tmp_path / 'pruned.trie') == pytest.approx(perplexity(tmp_path / 'pruned.arpa'), rel=1e-2)


# (arguments after -n, exit status, what standard error says); {out} is the
# output in the test's folder, {model} a copy of the shipped model there.
FAILURES = [
    (['--threshold', '1e-6', '{missing}', '{out}'], 1, 'missing.arpa'),
    (['--threshold', '-1e-6', '{model}', '{out}'], 1, 'is negative or not a number; give one of at least 0'),
    (['--threshold', 'nan', '{model}', '{out}'], 1, 'negative or not a number'),
    (['--threshold', 'tiny', '{model}', '{out}'], 1, "the threshold 'tiny' is not a number"),
    (['--target', '10.5', '{model}', '{out}'], 1, "the target '10.5' is not a whole number"),
    (['--threshold', '1e-6', '{model}', '{model}'], 1, 'is the model'),
    (['--threshold', '1e-6', '--target', '10', '{model}', '{out}'], 2, 'give a threshold with --threshold T'),
    (['{model}', '{out}'], 2, 'give a threshold with --threshold T'),
    (['--threshold', '1e-6', '{model}'], 2, 'expected MODEL OUTPUT'),
    (['-q', '8', '--threshold', '1e-6', '{model}', '{out}'], 2, 'need --binary TYPE'),
]


@pytest.mark.parametrize('arguments, status, says', FAILURES, ids=[' '.join(f[0]) for f in FAILURES])
def test_failures_leave_no_file(tmp_path, arguments, status, says):
    model = tmp_path / 'model.arpa'
    model.write_bytes(GENESIS_ARPA.read_bytes())
    names = {'missing': tmp_path / 'missing.arpa', 'out': tmp_path / 'out.arpa', 'model': model}
    result = run_tool('prunemodel', '-n', *(argument.format(**names) for argument in arguments))
    assert result.returncode == status and says in result.stderr, result.stderr
    assert result.stderr.startswith('prunemodel: ')
    assert list(tmp_path.iterdir()) == [model] and model.read_bytes() == GENESIS_ARPA.read_bytes()


@pytest.mark.parametrize('arguments, error, says', [
    ({'threshold': -1}, RuntimeError, 'negative or not a number'),
    ({'threshold': float('nan')}, RuntimeError, 'negative or not a number'),
    ({'target': 10.5}, ValueError, 'target is a number of n-grams'),
    ({'target': -1}, ValueError, 'target is a number of n-grams'),
    ({}, ValueError, 'either threshold or target'),
    ({'threshold': 1e-6, 'target': 10}, ValueError, 'either threshold or target'),
    ({'threshold': 1e-6, 'binary': 'nope'}, ValueError, 'binary= takes a model type'),
])
def test_module_refuses_bad_arguments_and_leaves_no_file(tmp_path, arguments, error, says):
    with pytest.raises(error, match=says):
        quarn.prune(GENESIS_ARPA, tmp_path / 'out.arpa', show_progress=False, **arguments)
    with pytest.raises(RuntimeError, match='missing.arpa'):
        quarn.prune(tmp_path / 'missing.arpa', tmp_path / 'out.arpa', threshold=0, show_progress=False)
    model = tmp_path / 'model.arpa'
    model.write_bytes(GENESIS_ARPA.read_bytes())
    with pytest.raises(ValueError, match='is the model'):
        quarn.prune(model, model, threshold=1e-6, show_progress=False)
    assert list(tmp_path.iterdir()) == [model] and model.read_bytes() == GENESIS_ARPA.read_bytes()


def test_a_signal_while_the_model_is_read_leaves_nothing(tmp_path):
    fifo = tmp_path / 'model.fifo'
    terminate_while_reading([SCRIPTS / 'prunemodel', '-n', '--threshold', '1e-6', fifo, tmp_path / 'out.arpa'], fifo,
                            'out.arpa.*')
    assert sorted(p.name for p in tmp_path.iterdir()) == ['model.fifo']
