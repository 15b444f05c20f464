"""What a model holds, from Python and the tools: its words and counts for
ARPA text and every binary type, and a trie written back as ARPA text."""
import pytest

import quarn

from conftest import GENESIS_ARPA, quiet_config, run_tool

# packmodel's arguments for each binary type.
TYPES = {
    'probing': ['probing'],
    'rest_probing': ['-R', 'probing'],
    'trie': ['trie'],
    'quant_trie': ['-q', '8', 'trie'],
    'array_trie': ['-a', '32', 'trie'],
    'quant_array_trie': ['-q', '8', '-a', '32', 'trie'],
}

NONASCII_ARPA = b"""\\data\\
ngram 1=5
ngram 2=2

\\1-grams:
-1.0\t<s>\t-0.5
-0.5\tna\xc3\xafve
-0.7\t\xff\xfe\t-0.2
-1.0\t<unk>
-1.2\t</s>

\\2-grams:
-0.4\t<s> \xff\xfe
-0.3\t\xff\xfe </s>

\\end\\
"""


def arpa_unigrams(path):
    """The words of the 1-grams section, as bytes."""
    lines = path.read_bytes().split(b'\n')
    start = lines.index(b'\\1-grams:') + 1
    return [line.split(b'\t')[1] for line in lines[start:lines.index(b'', start)]]


def as_bytes(word):
    return word.encode('utf-8') if isinstance(word, str) else word


@pytest.fixture(scope='module')
def binaries(tmp_path_factory):
    folder = tmp_path_factory.mktemp('vocabulary')
    paths = {}
    for name, arguments in TYPES.items():
        paths[name] = folder / name
        assert run_tool('packmodel', '-n', *arguments, GENESIS_ARPA, paths[name]).returncode == 0
    return paths


def test_arpa_words_are_the_unigrams_in_file_order(tmp_path):
    path = tmp_path / 'nonascii.arpa'
    path.write_bytes(NONASCII_ARPA)
    model = quarn.Model(path, quiet_config())
    assert model.vocabulary() == ['<unk>', '<s>', 'na\u00efve', b'\xff\xfe', '</s>']
    assert model.counts == (5, 2)


@pytest.mark.parametrize('name', TYPES)
@pytest.mark.parametrize('method', ['LAZY', 'READ'])
def test_every_binary_type_lists_its_words_in_its_order(binaries, name, method):
    config = quiet_config()
    config.load_method = getattr(quarn.LoadMethod, method)
    model = quarn.Model(binaries[name], config)
    words = model.vocabulary()
    assert sorted(map(as_bytes, words)) == sorted(arpa_unigrams(GENESIS_ARPA))
    assert all(isinstance(word, str) for word in words)
    # The C++ tests hold the order to the vocabulary's identifiers.
    assert words[0] == '<unk>'
    assert all(word in model for word in words[1:])
    assert model.counts == quarn.Model(GENESIS_ARPA, quiet_config()).counts == (2520, 5288, 5487)


def test_querymodel_prints_the_words(binaries):
    result = run_tool('querymodel', '--vocab', binaries['trie'])
    assert result.returncode == 0, result.stderr
    assert result.stdout.split('\n')[:-1] == quarn.Model(binaries['trie'], quiet_config()).vocabulary()


def test_querymodel_vocab_takes_the_model_alone(binaries):
    result = run_tool('querymodel', '--vocab', binaries['trie'], 'text')
    assert result.returncode == 2
    assert '--vocab takes MODEL alone' in result.stderr


@pytest.mark.parametrize('name', ['trie', 'quant_array_trie'])
def test_a_trie_written_back_scores_as_it_does(tmp_path, binaries, name):
    dumped = tmp_path / 'dumped.arpa'
    result = run_tool('packmodel', '-n', 'arpa', binaries[name], dumped)
    assert result.returncode == 0, result.stderr
    trie = quarn.Model(binaries[name], quiet_config())
    text = quarn.Model(dumped, quiet_config())
    sentences = ['in the beginning god created the heaven and the earth .', 'and moses said unto pharaoh']
    assert [list(text.full_scores(s)) for s in sentences] == [list(trie.full_scores(s)) for s in sentences]


def test_hash_tables_are_not_written_back(tmp_path, binaries):
    dumped = tmp_path / 'dumped.arpa'
    result = run_tool('packmodel', '-n', 'arpa', binaries['probing'], dumped)
    assert result.returncode == 1
    assert 'keep hashes of the words, not the words' in result.stderr
    assert 'Keep a copy of the ARPA file' in result.stderr
    assert not dumped.exists()
