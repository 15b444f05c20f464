"""mixmodel as installed by pip: it writes what quarn.mix writes, tunes as
quarn.tune_weights does, and every failure gives a clear message, exit
status 1 and no stray file."""
import pytest

import quarn

from conftest import GENESIS_ARPA, run_tool



def test_mixes_as_the_module_does(tmp_path, exodus):
    models = [GENESIS_ARPA, exodus / 'exodus.arpa']
    result = run_tool('mixmodel', '-n', *models, tmp_path / 'tool.arpa', '-w', '0.3', '0.7')
    assert result.returncode == 0, result.stderr
    assert '3-grams: ' in result.stderr
    quarn.mix(models, tmp_path / 'module.arpa', weights=[0.3, 0.7], show_progress=False)
    assert (tmp_path / 'tool.arpa').read_bytes() == (tmp_path / 'module.arpa').read_bytes()
    binary = run_tool('mixmodel', '-n', '--binary', 'trie', '-q', '8', *models, tmp_path / 'mixed.trie', '-w', '0.3',
                      '0.7')
    assert binary.returncode == 0, binary.stderr
    assert sorted(p.name for p in tmp_path.iterdir()) == ['mixed.trie', 'module.arpa', 'tool.arpa']
    assert quarn.Model(tmp_path / 'mixed.trie').order == 3


def test_tunes_as_the_module_does(tmp_path, exodus):
    models = [GENESIS_ARPA, exodus / 'exodus.arpa']
    tuned = quarn.mix(models, tmp_path / 'module.arpa', tune=exodus / 'dev.txt', show_progress=False)
    just = run_tool('mixmodel', '--tune', exodus / 'dev.txt', '--just-tune', *models)
    assert just.returncode == 0, just.stderr
    lines = just.stdout.splitlines()
    assert lines[0].startswith(f'model 1 {GENESIS_ARPA}: perplexity ')
    assert float(lines[1].split()[-1]) == pytest.approx(tuned.component_perplexities[1], rel=1e-9)
    assert [float(w) for w in lines[2].split()[1:]] == pytest.approx(tuned.weights, rel=1e-9)
    assert lines[3] == f'mixture perplexity: {tuned.perplexity:.10g}' and lines[4] == f'rounds: {tuned.rounds}'
    assert list(tmp_path.iterdir()) == [tmp_path / 'module.arpa']
    mixed = run_tool('mixmodel', '-n', '--tune', exodus / 'dev.txt', *models, tmp_path / 'tool.arpa')
    assert mixed.returncode == 0, mixed.stderr
    assert (tmp_path / 'tool.arpa').read_bytes() == (tmp_path / 'module.arpa').read_bytes()


@pytest.mark.parametrize('weights, says', [
    (['0.5', 'half'], "the weight 'half' is not a number"),
    (['0.5', '0.6'], 'The weights sum to 1.1, not to one'),
    (['1.5', '-0.5'], 'is not positive'),
    (['0', '1'], 'is not positive'),
    (['1'], '1 weights for 2 models'),
])
def test_refuses_bad_weights_and_leaves_no_file(tmp_path, exodus, weights, says):
    result = run_tool('mixmodel', '-n', GENESIS_ARPA, exodus / 'exodus.arpa', tmp_path / 'out.arpa', '-w', *weights)
    assert result.returncode == 1 and says in result.stderr, result.stderr
    assert list(tmp_path.iterdir()) == []


def test_refuses_unreadable_models_and_bad_command_lines(tmp_path, exodus):
    (tmp_path / 'bad.arpa').write_text('not a model\n')
    failures = {
        'missing': [GENESIS_ARPA, tmp_path / 'missing.arpa', tmp_path / 'out.arpa', '-w', '0.5', '0.5'],
        'not ARPA': [GENESIS_ARPA, tmp_path / 'bad.arpa', tmp_path / 'out.arpa', '-w', '0.5', '0.5'],
        'output is input': [GENESIS_ARPA, exodus / 'exodus.arpa', exodus / 'exodus.arpa', '-w', '0.5', '0.5'],
        'missing dev text': ['--tune', tmp_path / 'missing.txt', GENESIS_ARPA, exodus / 'exodus.arpa',
                           tmp_path / 'out.arpa'],
    }
    for name, arguments in failures.items():
        result = run_tool('mixmodel', '-n', *arguments)
        assert result.returncode == 1, (name, result.stderr)
        assert result.stderr.startswith('mixmodel: ') and len(result.stderr.splitlines()) <= 2, (name, result.stderr)
    usage = {
        'no weights': [GENESIS_ARPA, exodus / 'exodus.arpa', tmp_path / 'out.arpa'],
        'one model': [GENESIS_ARPA, tmp_path / 'out.arpa', '-w', '1'],
        'weights and tuning': ['--tune', exodus / 'dev.txt', GENESIS_ARPA, exodus / 'exodus.arpa',
                               tmp_path / 'out.arpa', '-w', '0.5', '0.5'],
        'just-tune alone': ['--just-tune', GENESIS_ARPA, exodus / 'exodus.arpa'],
    }
    for name, arguments in usage.items():
        result = run_tool('mixmodel', '-n', *arguments)
        assert result.returncode == 2, (name, result.stderr)
    assert sorted(p.name for p in tmp_path.iterdir()) == ['bad.arpa']


def test_querymodel_scores_with_the_exact_mixture(tmp_path, exodus):
    models = [GENESIS_ARPA, exodus / 'exodus.arpa']
    text = tmp_path / 'text.txt'
    text.write_text('and moses said unto the lord\nzebra the\n')
    result = run_tool('querymodel', '-n', '-m', models[0], '-m', models[1], '-w', '0.3', '0.7', text)
    assert result.returncode == 0, result.stderr
    mixture = quarn.Mixture(models, [0.3, 0.7])
    lines = iter(result.stdout.splitlines())
    for sentence in text.read_text().splitlines():
        for word, (log10_p, length, oov) in zip(sentence.split() + ['</s>'], mixture.full_scores(sentence)):
            fields = next(lines).split('\t')
            assert fields[0] == word and float(fields[1]) == pytest.approx(log10_p, abs=1e-6)
            assert int(fields[2]) == length and (fields[3:] == ['OOV']) == oov
        assert next(lines).startswith('Total: ')
    tuned = run_tool('querymodel', '-n', '-s', '-m', models[0], '-m', models[1], '--tune', exodus / 'dev.txt',
                     exodus / 'dev.txt')
    assert tuned.returncode == 0, tuned.stderr
    perplexity = float(tuned.stdout.split('Perplexity including OOVs: ')[1].split()[0])
    expected = quarn.mix(models, tmp_path / 'mixed.arpa', tune=exodus / 'dev.txt', show_progress=False).perplexity
    assert perplexity == pytest.approx(expected, rel=1e-6)
    for arguments in (['-m', models[0], '-w', '1'], ['-m', models[0], '-m', models[1]]):
        assert run_tool('querymodel', '-n', *arguments, text).returncode == 2
