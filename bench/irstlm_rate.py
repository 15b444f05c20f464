#!/usr/bin/env python3
"""IRSTLM's query rate on one model and text, for the ratios beside quarn's.

Usage: irstlm_rate.py MODEL.arpa TEXT [REPEAT]

TEXT has one sentence per line; IRSTLM gets each line wrapped in <s> ... </s>.
The rate is the words of the text (</s> counted) over the time of
`compile-lm MODEL.arpa --eval=TEXT` minus that of the same command on the
first line alone, which takes away the load; the best of REPEAT (default 3)
differences counts.
"""
import subprocess
import sys
import tempfile
import time

COMPILE_LM = '/usr/lib/irstlm/bin/compile-lm'


def seconds(model, text):
    start = time.perf_counter()
    subprocess.run([COMPILE_LM, model, '--eval=' + text], capture_output=True, check=True)
    return time.perf_counter() - start


def main(argv):
    model, text = argv[1], argv[2]
    repeat = int(argv[3]) if len(argv) > 3 else 3
    with open(text) as f:
        lines = ['<s> ' + line.strip() + ' </s>\n' for line in f]
    words = sum(len(line.split()) - 1 for line in lines)
    with tempfile.NamedTemporaryFile('w', suffix='.txt') as full, \
            tempfile.NamedTemporaryFile('w', suffix='.txt') as first:
        full.writelines(lines)
        first.writelines(lines[:1])
        full.flush()
        first.flush()
        best = min(seconds(model, full.name) - seconds(model, first.name) for _ in range(repeat))
    print(f'{model}: IRSTLM {words / best / 1e6:.2f} M words/s ({words} words, {best:.2f} s)')


if __name__ == '__main__':
    main(sys.argv)
