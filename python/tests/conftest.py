"""Shared fixtures: the shipped Genesis model, a tiny hand-made trigram
model whose scores the tests work out by hand, and a runner of the installed
command-line tools."""
import os
import pathlib
import signal
import subprocess
import sysconfig
import time

import pytest

import quarn

REPO = pathlib.Path(__file__).resolve().parents[2]
GENESIS_ARPA = REPO / 'data' / 'kjv-genesis.arpa'
# Where pip put the command-line tools, beside the interpreter, unless
# QUARN_TOOLS_DIR names another build of them.
SCRIPTS = pathlib.Path(os.environ.get('QUARN_TOOLS_DIR') or sysconfig.get_path('scripts'))

# Every expected score of the tiny model in these tests comes from these
# numbers.  "<s> a", "a b" and all unigrams but </s> and <unk> have backoffs.
TINY_ARPA = """\\data\\
ngram 1=5
ngram 2=4
ngram 3=2

\\1-grams:
-1.0\t<unk>
-99\t<s>\t-0.5
-1.2\t</s>
-0.7\ta\t-0.3
-0.9\tb\t-0.2

\\2-grams:
-0.4\t<s> a\t-0.1
-0.6\ta b\t-0.15
-0.5\tb </s>
-0.8\ta a

\\3-grams:
-0.2\t<s> a b
-0.3\ta b </s>

\\end\\
"""


def quiet_config():
    config = quarn.Config()
    config.show_progress = False
    config.arpa_complain = quarn.ARPALoadComplain.NONE
    return config


@pytest.fixture(scope='session')
def tiny_path(tmp_path_factory):
    path = tmp_path_factory.mktemp('tiny') / 'tiny.arpa'
    path.write_text(TINY_ARPA)
    return path


@pytest.fixture(scope='session')
def tiny(tiny_path):
    return quarn.Model(str(tiny_path), quiet_config())


@pytest.fixture(scope='session')
def genesis():
    return quarn.Model(str(GENESIS_ARPA), quiet_config())


@pytest.fixture(scope='session')
def exodus(tmp_path_factory):
    """A folder with an order-2 model of the last 1000 verses of the shipped
    text (Exodus), exodus.arpa, and the 100 verses before them, dev.txt."""
    folder = tmp_path_factory.mktemp('exodus')
    lines = (REPO / 'data' / 'kjv-genesis-exodus.txt').read_text().splitlines()
    quarn.estimate(lines[-1000:], 2, folder / 'exodus.arpa', show_progress=False)
    (folder / 'dev.txt').write_text('\n'.join(lines[-1100:-1000]) + '\n')
    return folder


def run_tool(tool, *arguments, stdin='', cwd=None):
    """Runs the installed packmodel or querymodel."""
    return subprocess.run([str(SCRIPTS / tool), *map(str, arguments)], input=stdin, capture_output=True,
                          text=True, cwd=cwd)


# The signals that end a process by default and that a person, a shell or
# a pipeline sends in the course of things.
ENDING_SIGNALS = [signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGPIPE, signal.SIGQUIT, signal.SIGXFSZ,
                  signal.SIGALRM, signal.SIGUSR1, signal.SIGUSR2]


def start_interruptible(command, **options):
    """Starts a tool in a session of its own with ENDING_SIGNALS at their
    defaults: the tools leave a signal alone that their parent ignored (as
    nohup ignores SIGHUP), and the suite may run under one.  Standard output
    and error are pipes unless `options` say otherwise."""
    def default_signals():
        for number in ENDING_SIGNALS:
            signal.signal(number, signal.SIG_DFL)
    options = {'stdout': subprocess.PIPE, 'stderr': subprocess.PIPE, **options}
    return subprocess.Popen([str(part) for part in command], start_new_session=True, preexec_fn=default_signals,
                            **options)


def terminate_when(tool, folder, pattern):
    """Sends SIGTERM to `tool` once a path of `folder` matches `pattern`, and
    checks that it ends with the status that says so."""
    deadline = time.monotonic() + 60
    while not list(folder.glob(pattern)):
        assert time.monotonic() < deadline and tool.poll() is None, tool.stderr.read()
        time.sleep(0.01)
    tool.send_signal(signal.SIGTERM)
    _, stderr = tool.communicate(timeout=60)
    assert tool.returncode == 128 + signal.SIGTERM, stderr


def terminate_while_reading(command, fifo, pattern):
    """Starts the tool `command` (a list, with `fifo` in it as its model),
    writes the first half of the shipped model into the FIFO `fifo` and then
    ends the tool as terminate_when does once a path of fifo's folder
    matches `pattern`."""
    os.mkfifo(fifo)
    tool = start_interruptible(command)
    try:
        with open(fifo, 'wb') as model:
            arpa = GENESIS_ARPA.read_bytes()
            model.write(arpa[:len(arpa) // 2])
            model.flush()
            terminate_when(tool, fifo.parent, pattern)
    finally:
        if tool.poll() is None:
            tool.kill()
