"""What the command-line tools share: -h and --help, --version, and a
usage error's two lines and status."""
import pytest

import quarn

from conftest import run_tool

# Each tool with an option that takes a value.
TOOLS = {'packmodel': '-T', 'querymodel': '-t', 'estimatemodel': '-T', 'mixmodel': '-T', 'filtermodel': '-T',
         'prunemodel': '-T'}

# (arguments, exit status, standard output, standard error); {tool} stands
# for the tool's name and {value} for its option with a value; None for the
# usage text.
CASES = [
    (['-h'], 0, None, ''),
    (['--help'], 0, None, ''),
    (['-n', 'x', '--help', 'y'], 0, None, ''),
    (['--version'], 0, '{tool} ' + quarn.__version__ + '\n', ''),
    (['-Z'], 2, '', "{tool}: unknown option -Z\ntry '{tool} --help'\n"),
    (['--nope', 'x', 'y'], 2, '', "{tool}: unknown option --nope\ntry '{tool} --help'\n"),
    (['{value}'], 2, '', "{tool}: {value} needs a value\ntry '{tool} --help'\n"),
]


@pytest.mark.parametrize('tool', TOOLS)
@pytest.mark.parametrize('arguments, status, stdout, stderr', CASES, ids=[' '.join(c[0]) for c in CASES])
def test_common_options(tmp_path, tool, arguments, status, stdout, stderr):
    names = {'tool': tool, 'value': TOOLS[tool]}
    result = run_tool(tool, *(argument.format(**names) for argument in arguments), cwd=tmp_path)
    assert result.returncode == status, result.stderr
    if stdout is None:
        assert result.stdout.startswith(f'Usage: {tool} ') and result.stdout == run_tool(tool, '-h').stdout
    else:
        assert result.stdout == stdout.format(**names)
    assert result.stderr == stderr.format(**names)
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize('tool', TOOLS)
def test_help_names_help_and_version(tool):
    usage = run_tool(tool, '--help').stdout
    assert '--help' in usage and '--version' in usage
