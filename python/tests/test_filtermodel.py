"""filtermodel as installed by pip and quarn.filter_model: they write the
same model, which scores every sentence of its vocabulary exactly as the
original does, as ARPA and as every binary type; --per-line writes one such
model per line of a text into a new directory; every failure gives a clear
message, the right exit status and no stray file; a signal while the model
is read leaves nothing behind."""
import gzip
import subprocess

import pytest

import quarn

from conftest import (GENESIS_ARPA, REPO, SCRIPTS, quiet_config, run_tool, start_interruptible, terminate_when,
                      terminate_while_reading)

TEXT = REPO / 'data' / 'kjv-genesis-exodus.txt'
SENTENCES = TEXT.read_text().splitlines()[400:430]
WORDS = sorted({word for sentence in SENTENCES for word in sentence.split()})


def scores(path, sentences=SENTENCES):
    model = quarn.Model(path, quiet_config())
    return [list(model.full_scores(sentence)) for sentence in sentences]


@pytest.fixture(scope='module')
def original():
    return scores(GENESIS_ARPA)


@pytest.fixture
def words_file(tmp_path):
    path = tmp_path / 'words.txt'
    path.write_text(' '.join(WORDS) + '\n')
    return path


def test_tool_and_module_write_one_model_that_scores_as_the_original(tmp_path, words_file, original):
    compressed = tmp_path / 'words.gz'
    compressed.write_bytes(gzip.compress(words_file.read_bytes()))
    result = run_tool('filtermodel', '-n', compressed, GENESIS_ARPA, tmp_path / 'tool.arpa')
    assert result.returncode == 0, result.stderr
    counts = quarn.filter_model(GENESIS_ARPA, words_file, tmp_path / 'path.arpa', show_progress=False)
    loaded = quarn.Model(GENESIS_ARPA, quiet_config())
    quarn.filter_model(loaded, iter(WORDS), tmp_path / 'loaded.arpa', memory=100, show_progress=False)
    tool = (tmp_path / 'tool.arpa').read_bytes()
    assert (tmp_path / 'path.arpa').read_bytes() == tool == (tmp_path / 'loaded.arpa').read_bytes()
    header = '\\data\\\n' + ''.join(f'ngram {n}={count}\n' for n, count in enumerate(counts, 1)) + '\n'
    assert tool.startswith(header.encode())
    # Scores and n-gram lengths as float32 values: equal means bit for bit.
    assert scores(tmp_path / 'tool.arpa') == original
    assert len(tool) < GENESIS_ARPA.stat().st_size / 2


@pytest.mark.parametrize('options', [['probing'], ['probing', '-p', '2'], ['probing', '-R'], ['trie'],
                                     ['trie', '-a', '20'], ['trie', '-q', '8'], ['trie', '-q', '9', '-b', '8', '-a', '20']])
def test_binary_outputs_score_as_the_original(tmp_path, words_file, original, options):
    output = tmp_path / 'model.bin'
    result = run_tool('filtermodel', '-n', '--binary', *options, words_file, GENESIS_ARPA, output)
    assert result.returncode == 0, result.stderr
    assert sorted(p.name for p in tmp_path.iterdir()) == ['model.bin', 'words.txt']
    got = scores(output)
    if '-q' in options or '-b' in options:
        # Quantized weights come from bins trained on each model's values.
        assert [[length for _, length, _ in s] for s in got] == [[length for _, length, _ in s] for s in original]
    else:
        assert got == original


def test_module_binary_output(tmp_path, words_file, original):
    quarn.filter_model(GENESIS_ARPA, words_file, tmp_path / 'model.trie', binary='trie', show_progress=False)
    assert scores(tmp_path / 'model.trie') == original


def test_per_line_writes_one_model_per_line(tmp_path, original):
    text = tmp_path / 'text.txt'
    text.write_text('\n'.join(SENTENCES[:5] + ['', SENTENCES[5]]) + '\n')
    result = run_tool('filtermodel', '-n', '--per-line', text, GENESIS_ARPA, tmp_path / 'models')
    assert result.returncode == 0, result.stderr
    assert sorted(p.name for p in tmp_path.iterdir()) == ['models', 'text.txt']
    assert sorted(p.name for p in (tmp_path / 'models').iterdir()) == [str(n) for n in range(1, 8)]
    for number, line in enumerate(text.read_text().splitlines(), 1):
        alone = tmp_path / 'alone.arpa'
        quarn.filter_model(GENESIS_ARPA, line.split() or ['<s>', 'x'], alone, show_progress=False)
        assert (tmp_path / 'models' / str(number)).read_bytes() == alone.read_bytes(), line
        if line:
            assert scores(alone, [line]) == [original[SENTENCES.index(line)]]
    binary = run_tool('filtermodel', '-n', '--binary', 'trie', '--per-line', text, GENESIS_ARPA, tmp_path / 'tries')
    assert binary.returncode == 0, binary.stderr
    assert scores(tmp_path / 'tries' / '2', [SENTENCES[1]]) == [original[1]]


BAD_MODEL = '\\data\\\nngram 1=2\n\n\\1-grams:\n-1\t<s>\n-x\ta\n\n\\end\\\n'


@pytest.mark.parametrize('name, arguments, status, message', [
    ('missing word list', ['{tmp}/none.txt', GENESIS_ARPA, '{tmp}/out.arpa'], 1, 'none.txt'),
    ('empty word list', ['{tmp}/empty.txt', GENESIS_ARPA, '{tmp}/out.arpa'], 1, 'lists no word'),
    ('missing model', ['{tmp}/words.txt', '{tmp}/none.arpa', '{tmp}/out.arpa'], 1, 'none.arpa'),
    ('binary model', ['{tmp}/words.txt', '{tmp}/model.bin', '{tmp}/out.arpa'], 1, 'is a binary model file'),
    ('malformed model', ['{tmp}/words.txt', '{tmp}/bad.arpa', '{tmp}/out.arpa'], 1, 'in the 1-gram at byte'),
    ('malformed model, per line', ['--per-line', '{tmp}/words.txt', '{tmp}/bad.arpa', '{tmp}/dir'], 1,
     'in the 1-gram at byte'),
    ('empty text, per line', ['--per-line', '{tmp}/empty.txt', GENESIS_ARPA, '{tmp}/dir'], 1, 'has no line'),
    ('output is the model', ['{tmp}/words.txt', '{tmp}/bad.arpa', '{tmp}/bad.arpa'], 1, 'is the input'),
    ('OUTDIR not empty', ['--per-line', '{tmp}/words.txt', GENESIS_ARPA, '{tmp}/full'], 1, 'not an empty directory'),
    ('unknown type', ['--binary', 'bogus', '{tmp}/words.txt', GENESIS_ARPA, '{tmp}/out'], 2, 'bogus'),
    ('structure without --binary', ['-q', '8', '{tmp}/words.txt', GENESIS_ARPA, '{tmp}/out'], 2, '--binary'),
    ('missing operand', ['{tmp}/words.txt', GENESIS_ARPA], 2, 'expected WORDS MODEL OUTPUT'),
])
def test_failures_leave_no_file(tmp_path, name, arguments, status, message):
    (tmp_path / 'words.txt').write_text('in the beginning\n')
    (tmp_path / 'empty.txt').write_text(' \n\t\n' if 'list' in name else '')
    (tmp_path / 'bad.arpa').write_text(BAD_MODEL)
    (tmp_path / 'full').mkdir()
    (tmp_path / 'full' / 'kept').write_text('')
    quarn.filter_model(GENESIS_ARPA, ['in'], tmp_path / 'model.bin', binary='probing', show_progress=False)
    before = sorted(tmp_path.rglob('*'))
    result = run_tool('filtermodel', '-n', *[str(a).format(tmp=tmp_path) for a in arguments])
    assert result.returncode == status, result.stderr
    assert message in result.stderr
    assert sorted(tmp_path.rglob('*')) == before


def test_module_failures_leave_no_file(tmp_path):
    (tmp_path / 'bad.arpa').write_text(BAD_MODEL)
    with pytest.raises(ValueError, match='lists no word'):
        quarn.filter_model(GENESIS_ARPA, ['<s>'], tmp_path / 'out.arpa', show_progress=False)
    with pytest.raises(RuntimeError, match='in the 1-gram at byte'):
        quarn.filter_model(tmp_path / 'bad.arpa', ['a'], tmp_path / 'out.arpa', show_progress=False)
    with pytest.raises(ValueError, match='bogus'):
        quarn.filter_model(GENESIS_ARPA, ['a'], tmp_path / 'out.arpa', binary='bogus')
    assert sorted(p.name for p in tmp_path.iterdir()) == ['bad.arpa']


@pytest.mark.parametrize('per_line', [False, True])
def test_a_signal_while_the_model_is_read_leaves_nothing(tmp_path, per_line):
    (tmp_path / 'words.txt').write_text('in the beginning\n')
    fifo = tmp_path / 'model.fifo'
    mode = ['--per-line'] if per_line else []
    terminate_while_reading([SCRIPTS / 'filtermodel', '-n', *mode, tmp_path / 'words.txt', fifo, tmp_path / 'out'],
                            fifo, 'out.*')
    assert sorted(p.name for p in tmp_path.iterdir()) == ['model.fifo', 'words.txt']


def test_help():
    result = run_tool('filtermodel', '-h')
    assert result.returncode == 0
    assert result.stdout.startswith('Usage: filtermodel [options] WORDS MODEL OUTPUT\n')
    assert '--per-line TEXT' in result.stdout and '-q BITS' in result.stdout


def test_a_signal_while_the_models_are_written_leaves_nothing(tmp_path):
    text = tmp_path / 'text.txt'
    text.write_text('\n'.join(TEXT.read_text().splitlines()[:1000]) + '\n')
    tool = start_interruptible([SCRIPTS / 'filtermodel', '-n', '--binary', 'trie', '--per-line', text, GENESIS_ARPA,
                                tmp_path / 'out'])
    try:
        terminate_when(tool, tmp_path, 'out.*/*')
    finally:
        if tool.poll() is None:
            tool.kill()
    assert sorted(p.name for p in tmp_path.iterdir()) == ['text.txt']
