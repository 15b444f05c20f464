#!/usr/bin/env python3
"""Cost of quarn's per-call Python methods, the incremental scoring of a decoder above all.

Usage: base_score_bench.py [--against PYTHON] [--text FILE] [--turns T] [MODEL...]

For each MODEL (default: the shipped data/kjv-genesis.arpa) every statement
below is timed with timeit, best of 5 repeats of --number calls (default
200 000), and reported in ns per call.  `s` holds the begin-sentence state,
`o` another State, `sentence` the first line of the text:

  m.BaseScore(s, 'god', o)              the decoder's call
  m.BaseFullScore(s, 'god', o)
  m.score('god', bos=False, eos=False)  the same word through score
  'god' in m
  m.BeginSentenceWrite(s), m.NullContextWrite(o)
  s.__copy__(), s == o, hash(s)
  m.perplexity(sentence)                per word of the sentence
  full_scores, per word                 for _ in m.full_scores(sentence)

and a decoder-shaped loop, in calls per second: for each line of the text
(default: the Exodus half of data/kjv-genesis-exodus.txt, held out from the
shipped model), BeginSentenceWrite, then BaseScore word by word and for
</s>, two States swapped.  For scale, the same text scored a sentence at a
time by m.score, in the loop's calls per second: the model's own queries
with little Python around them, which bounds what any Python loop of
single calls can reach.

The clock is the thread's processor time (time.thread_time), so that time
the scheduler gives to other processes on a busy machine does not count;
--wall uses time.perf_counter instead.

With --against PYTHON, the same measurements run under another interpreter
(one whose quarn is another build, e.g. that of an older commit) and the
tables give both builds and their ratio.  Each build runs in a process of
its own; the builds take --turns turns (default 3) and each figure is the
best of all turns, so that a busy machine disturbs them alike.  The decoder
loop's scores of the two builds are compared bit for bit.
"""
import argparse
import hashlib
import json
import os
import platform
import struct
import subprocess
import sys
import time
import timeit

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, '..', 'data')
# Genesis and Exodus, a verse per line: the shipped model is made from the
# first 1533 lines, Genesis.
GENESIS_LINES = 1533

STATEMENTS = [
    ('BaseScore', "m.BaseScore(s, 'god', o)", 1),
    ('BaseFullScore', "m.BaseFullScore(s, 'god', o)", 1),
    ('score', "m.score('god', bos=False, eos=False)", 1),
    ('contains', "'god' in m", 1),
    ('BeginSentenceWrite', 'm.BeginSentenceWrite(s)', 1),
    ('NullContextWrite', 'm.NullContextWrite(o)', 1),
    ('copy', 's.__copy__()', 1),
    ('equal', 's == o', 1),
    ('hash', 'hash(s)', 1),
    ('perplexity', 'm.perplexity(sentence)', 'words'),
    ('full_scores', 'for _ in m.full_scores(sentence): pass', 'words'),
]

LABELS = {
    'BaseScore': "`m.BaseScore(s, 'god', o)`",
    'BaseFullScore': "`m.BaseFullScore(s, 'god', o)`",
    'score': "`m.score('god', bos=False, eos=False)`",
    'contains': "`'god' in m`",
    'BeginSentenceWrite': '`m.BeginSentenceWrite(s)`',
    'NullContextWrite': '`m.NullContextWrite(o)`',
    'copy': '`s.__copy__()`',
    'equal': '`s == o`',
    'hash': '`hash(s)`',
    'perplexity': '`m.perplexity(sentence)`, per word',
    'full_scores': '`full_scores(sentence)`, per word',
}


def held_out_text():
    with open(os.path.join(DATA, 'kjv-genesis-exodus.txt')) as text:
        return text.read().splitlines()[GENESIS_LINES:]


def decoder_loop(quarn, model, sentences):
    """Scores every sentence as a decoder does, summing its log10
    probability; returns the number of calls made."""
    s, t = quarn.State(), quarn.State()
    begin, base = model.BeginSentenceWrite, model.BaseScore
    calls = 0
    for words in sentences:
        begin(s)
        total = 0.0
        for word in words:
            total += base(s, word, t)
            s, t = t, s
        total += base(s, '</s>', t)
        calls += len(words) + 2
    return calls


def decoder_scores(quarn, model, sentences):
    """Every score of decoder_loop, as 32-bit floats."""
    s, t = quarn.State(), quarn.State()
    scores = []
    for words in sentences:
        model.BeginSentenceWrite(s)
        for word in words + ['</s>']:
            scores.append(model.BaseScore(s, word, t))
            s, t = t, s
    return struct.pack('%df' % len(scores), *scores)


def measure(model_path, lines, number, timer):
    """ns per call of each statement and the decoder loop's calls per second
    and digest, with the quarn module of this interpreter."""
    import quarn
    config = quarn.Config()
    config.show_progress = False
    config.arpa_complain = quarn.ARPALoadComplain.NONE
    m = quarn.Model(model_path, config)
    s, o = quarn.State(), quarn.State()
    m.BeginSentenceWrite(s)
    sentence = lines[0]
    space = dict(m=m, s=s, o=o, sentence=sentence)
    figures = {}
    for name, statement, per in STATEMENTS:
        calls = number if per == 1 else max(1, number // 100)
        items = calls * (1 if per == 1 else len(sentence.split()))
        best = min(timeit.Timer(statement, globals=space, timer=timer).repeat(repeat=5, number=calls))
        figures[name] = best / items * 1e9
    sentences = [line.split() for line in lines]
    loop = timeit.Timer(lambda: decoder_loop(quarn, m, sentences), timer=timer)
    calls = decoder_loop(quarn, m, sentences)
    figures['decoder'] = calls / min(loop.repeat(repeat=5, number=1))
    whole = timeit.Timer(lambda: [m.score(line) for line in lines], timer=timer)
    figures['sentences'] = calls / min(whole.repeat(repeat=5, number=1))
    digest = hashlib.sha256(decoder_scores(quarn, m, sentences)).hexdigest()
    return {'figures': figures, 'order': m.order, 'digest': digest, 'calls': calls}


def run_child(python, model_path, args):
    command = [python, os.path.abspath(__file__), '--child', model_path, '--number', str(args.number)]
    if args.text:
        command += ['--text', args.text]
    if args.wall:
        command.append('--wall')
    return json.loads(subprocess.run(command, check=True, capture_output=True, text=True).stdout)


def best_of(runs):
    best = dict(runs[0])
    best['figures'] = {name: (max if name == 'decoder' else min)(run['figures'][name] for run in runs)
                       for name in runs[0]['figures']}
    return best


def machine():
    model = platform.processor() or platform.machine()
    try:
        with open('/proc/cpuinfo') as cpuinfo:
            model = next(line.split(':', 1)[1].strip() for line in cpuinfo if line.startswith('model name'))
    except (OSError, StopIteration):
        pass
    return '{}, {} processors, load average {:.1f}, {} {}'.format(
        model, os.cpu_count(), os.getloadavg()[0], platform.python_implementation(), platform.python_version())


def report(model_path, new, old):
    figures = new['figures']
    print('\n{} ({}-gram), decoder loop over {} calls'.format(os.path.basename(model_path), new['order'],
                                                              new['calls']))
    if old is None:
        print('| call | ns per call | / score |')
        print('|---|---:|---:|')
        for name, _, _ in STATEMENTS:
            print('| {} | {:.0f} | {:.2f} |'.format(LABELS[name], figures[name], figures[name] / figures['score']))
        print('| decoder loop, calls per second | {:,.0f} | |'.format(figures['decoder']))
        print('| `m.score(line)` over the same text, calls per second | {:,.0f} | |'.format(figures['sentences']))
        return
    before = old['figures']
    print('| call | before, ns | after, ns | before / after | after / score |')
    print('|---|---:|---:|---:|---:|')
    for name, _, _ in STATEMENTS:
        print('| {} | {:.0f} | {:.0f} | {:.2f} | {:.2f} |'.format(
            LABELS[name], before[name], figures[name], before[name] / figures[name], figures[name] / figures['score']))
    print('| decoder loop, calls per second | {:,.0f} | {:,.0f} | {:.2f} (after / before) | |'.format(
        before['decoder'], figures['decoder'], figures['decoder'] / before['decoder']))
    print('| `m.score(line)` over the same text, calls per second | {:,.0f} | {:,.0f} | {:.2f} (after / before) | |'.format(
        before['sentences'], figures['sentences'], figures['sentences'] / before['sentences']))
    print('decoder scores bit for bit the same: {}'.format('yes' if new['digest'] == old['digest'] else 'NO'))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('models', nargs='*', default=[os.path.join(DATA, 'kjv-genesis.arpa')])
    parser.add_argument('--against', help='another interpreter, whose quarn is the build to compare with')
    parser.add_argument('--text', help='the held-out text, a sentence per line')
    parser.add_argument('--number', type=int, default=200000, help='calls per repeat')
    parser.add_argument('--turns', type=int, default=3)
    parser.add_argument('--wall', action='store_true', help='time by the wall clock')
    parser.add_argument('--child', action='store_true', help=argparse.SUPPRESS)
    args = parser.parse_args()
    timer = time.perf_counter if args.wall else time.thread_time
    if args.text:
        with open(args.text) as text:
            lines = [line for line in text.read().splitlines() if line.split()]
    else:
        lines = held_out_text()
    if args.child:
        print(json.dumps(measure(args.models[0], lines, args.number, timer)))
        return

    print('machine: ' + machine())
    print('clock: {}; best of 5 x {} calls, of {} turns'.format(
        'wall (perf_counter)' if args.wall else 'thread processor time (thread_time)', args.number, args.turns))
    if args.against:
        print('before: {}; after: {}'.format(args.against, sys.executable))
    for model_path in args.models:
        new_runs, old_runs = [], []
        for _ in range(args.turns):
            new_runs.append(run_child(sys.executable, model_path, args))
            if args.against:
                old_runs.append(run_child(args.against, model_path, args))
        report(model_path, best_of(new_runs), best_of(old_runs) if old_runs else None)


if __name__ == '__main__':
    main()
