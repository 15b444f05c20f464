"""quarn.mix, quarn.tune_weights and quarn.Mixture: the static mixture, the
tuned weights and the exact mixture at query time agree with each other and
with the definition on the shipped model and a small estimate."""
import math

import pytest

import quarn

from conftest import GENESIS_ARPA, quiet_config

SENTENCES = ['and moses said unto the lord', 'in the beginning god created the heaven', 'zebra and unheardof']


def test_the_exact_mixture_is_the_weighted_sum_of_the_models(genesis, exodus):
    second = quarn.Model(exodus / 'exodus.arpa', quiet_config())
    mixture = quarn.Mixture([genesis, exodus / 'exodus.arpa'], [0.25, 0.75])
    assert mixture.order == 3 and mixture.weights == [0.25, 0.75]
    for sentence in SENTENCES:
        words = sentence.split() + ['</s>']
        scores = list(mixture.full_scores(sentence))
        assert len(scores) == len(words)
        for (log10_p, length, oov), first, other, word in zip(scores, genesis.full_scores(sentence),
                                                               second.full_scores(sentence), words):
            known = [word in genesis or word == '</s>', word in second or word == '</s>']
            p = [10 ** first[0], 10 ** other[0]]
            expected = sum(w * (q if k or not any(known) else 0) for w, q, k in zip([0.25, 0.75], p, known))
            assert log10_p == pytest.approx(math.log10(expected), abs=1e-9)
            assert length == max(first[1], other[1]) and oov == (not any(known))
        assert mixture.score(sentence) == pytest.approx(sum(s[0] for s in scores), abs=1e-9)
        assert mixture.perplexity(sentence) == pytest.approx(10 ** (-mixture.score(sentence) / len(words)))


def test_a_mixture_follows_a_model_loaded_again(genesis, exodus, tiny_path):
    model = quarn.Model(exodus / 'exodus.arpa', quiet_config())
    mixture = quarn.Mixture([genesis, model], [0.5, 0.5])
    before = mixture.score('a b')
    model.__init__(tiny_path, quiet_config())
    assert mixture.order == 3 and mixture.score('a b') != before
    assert mixture.score('a b') == quarn.Mixture([genesis, tiny_path], [0.5, 0.5]).score('a b')


def test_tuned_weights_minimize_the_dev_perplexity(exodus):
    models = [GENESIS_ARPA, exodus / 'exodus.arpa']
    weights = quarn.tune_weights(models, exodus / 'dev.txt')
    assert len(weights) == 2 and sum(weights) == pytest.approx(1, abs=1e-12)
    lines = (exodus / 'dev.txt').read_text().splitlines()

    def perplexity(w):
        mixture = quarn.Mixture(models, [w, 1 - w])
        total = sum(mixture.score(line) for line in lines)
        return 10 ** (-total / sum(len(line.split()) + 1 for line in lines))

    best = perplexity(weights[0])
    for step in (-0.02, 0.02):
        assert best <= perplexity(weights[0] + step)


def test_mix_writes_the_mixture_of_the_listed_ngrams(tmp_path, exodus):
    models = [quarn.Model(GENESIS_ARPA, quiet_config()), exodus / 'exodus.arpa']
    tuned = quarn.mix(models, tmp_path / 'mixed.arpa', tune=exodus / 'dev.txt', show_progress=False)
    assert tuned.weights == quarn.tune_weights(models, exodus / 'dev.txt')
    assert len(tuned.component_perplexities) == 2 and tuned.perplexity < min(tuned.component_perplexities)
    assert tuned.rounds >= 1
    assert quarn.mix(models, tmp_path / 'given.arpa', weights=tuned.weights, show_progress=False) is None
    assert (tmp_path / 'mixed.arpa').read_bytes() == (tmp_path / 'given.arpa').read_bytes()
    static = quarn.Model(tmp_path / 'mixed.arpa', quiet_config())
    exact = quarn.Mixture(models, tuned.weights)
    # "and god said" and its prefixes are listed: the static model gives the
    # mixture's probabilities exactly (to float precision).
    for static_score, exact_score in zip(static.full_scores('and god said', eos=False),
                                         exact.full_scores('and god said', eos=False)):
        assert static_score[0] == pytest.approx(exact_score[0], abs=1e-6)
    quarn.mix(models, tmp_path / 'mixed.trie', weights=[0.5, 0.5], binary='trie', show_progress=False)
    assert sorted(p.name for p in tmp_path.iterdir()) == ['given.arpa', 'mixed.arpa', 'mixed.trie']
    assert quarn.Model(tmp_path / 'mixed.trie').order == 3


@pytest.mark.parametrize('arguments, error, says', [
    ({'weights': [0.5, 0.6]}, RuntimeError, 'sum to 1.1'),
    ({'weights': [1.5, -0.5]}, RuntimeError, 'not positive'),
    ({'weights': [1.0]}, RuntimeError, '1 weights for 2 models'),
    ({}, ValueError, 'either weights or tune'),
    ({'weights': [0.5, 0.5], 'tune': 'dev.txt'}, ValueError, 'either weights or tune'),
])
def test_mix_refuses_bad_weights_and_leaves_no_file(tmp_path, exodus, arguments, error, says):
    with pytest.raises(error, match=says):
        quarn.mix([GENESIS_ARPA, exodus / 'exodus.arpa'], tmp_path / 'out.arpa', show_progress=False, **arguments)
    assert list(tmp_path.iterdir()) == []


def test_a_mixture_refuses_bad_weights_and_a_single_model(exodus):
    for weights, says in ([0.5, 0.6], 'sum to 1.1'), ([2, -1], 'not positive'), ([1], '1 weights for 2 models'):
        with pytest.raises(RuntimeError, match=says):
            quarn.Mixture([GENESIS_ARPA, exodus / 'exodus.arpa'], weights)
    with pytest.raises(ValueError, match='two models or more'):
        quarn.Mixture([GENESIS_ARPA], [1])


def test_mix_refuses_a_missing_model_and_a_binary_one(tmp_path, exodus):
    with pytest.raises(RuntimeError, match='missing.arpa'):
        quarn.mix([GENESIS_ARPA, tmp_path / 'missing.arpa'], tmp_path / 'out.arpa', weights=[0.5, 0.5])
    quarn.mix([GENESIS_ARPA, exodus / 'exodus.arpa'], tmp_path / 'model.trie', weights=[0.5, 0.5], binary='trie',
              show_progress=False)
    with pytest.raises(RuntimeError, match='binary model file'):
        quarn.mix([GENESIS_ARPA, tmp_path / 'model.trie'], tmp_path / 'out.arpa', weights=[0.5, 0.5])
    assert sorted(p.name for p in tmp_path.iterdir()) == ['model.trie']


def test_mix_counts_the_contexts_whose_backoff_is_zero(tmp_path, tiny_path, capfd):
    # "a b" and "a a" of this model take more than a's mass in the mixture
    # of the model with itself.
    model = tmp_path / 'greedy.arpa'
    model.write_text(tiny_path.read_text().replace('-0.8\ta a', '-0.01\ta a'))
    quarn.mix([model, model], tmp_path / 'mixed.arpa', weights=[0.5, 0.5], show_progress=True)
    assert 'warning: 1 contexts have listed words that hold all their mass' in capfd.readouterr().err
