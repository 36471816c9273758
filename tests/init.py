"""Shared by the tests that are Python scripts, as init.sh is by the shell
ones: a test's failure and skip, as CTest reads them, and the tools' table.

    import init
    init.fail("...")          # FAIL [NAME]: ..., status 1
    init.skip("...")          # SKIP [NAME]: ..., status 77 (CTest's SKIP_RETURN_CODE)
    init.package_of("patch")  # the tool's Debian package, or None
    init.tool_rows("test")    # tools.txt's rows, for build.tools and CI

NAME is the test's, as CTest hands it in INCREMENT_DEMO_TEST_NAME; run by
hand, the script's file name. Where INCREMENT_DEMO_NO_SKIP=1, as in CI, a
test that would skip fails instead, and says why.

Stopped by SIGHUP, SIGINT or SIGTERM, a script that imports this unwinds,
so that its `with` and `finally` blocks remove its scratch, and then dies of
that signal, as make and the shells expect of what they stop: CTest then
reports the test as interrupted, not as failed.

Its scratch (tempfile's, and TMPDIR for what it runs) is TMPDIR, else /tmp,
where programs can run from there, as the tests run programs they make in
it; else the build's own scratch, which the build hands in
(INCREMENT_DEMO_SCRATCH, in CTest's Testing/Temporary).
"""

import os
import signal
import sys
import tempfile
from pathlib import Path

TOOLS_LIST = Path(__file__).resolve().parent.parent / "tools.txt"
SKIPPED = 77

test_name = os.environ.get("INCREMENT_DEMO_TEST_NAME") or Path(sys.argv[0]).name
NO_SKIP = os.environ.get("INCREMENT_DEMO_NO_SKIP") == "1"


def fail(message):
    sys.stdout.flush()
    print(f"FAIL [{test_name}]: {message}", file=sys.stderr)
    sys.exit(1)


def skip(message):
    if NO_SKIP:
        fail(f"cannot skip, as INCREMENT_DEMO_NO_SKIP=1: {message}")
    sys.stdout.flush()
    print(f"SKIP [{test_name}]: {message}", file=sys.stderr)
    sys.exit(SKIPPED)


class Stopped(BaseException):
    """A signal that stops the script, raised where it arrives."""

    def __init__(self, signum):
        super().__init__(signal.Signals(signum).name)
        self.signum = signum


def _stop(signum, _frame):
    raise Stopped(signum)


def _die_of_signal(kind, value, traceback):
    """Once the script has unwound from a Stopped, dies of its signal."""
    if isinstance(value, Stopped):
        sys.stdout.flush()
        signal.signal(value.signum, signal.SIG_DFL)
        os.kill(os.getpid(), value.signum)
    sys.__excepthook__(kind, value, traceback)


for _signum in (signal.SIGHUP, signal.SIGINT, signal.SIGTERM):
    signal.signal(_signum, _stop)
sys.excepthook = _die_of_signal


def _runs_programs(directory):
    try:
        return not os.statvfs(directory).f_flag & (os.ST_NOEXEC | os.ST_RDONLY)
    except OSError:
        return False


_fallback = os.environ.get("INCREMENT_DEMO_SCRATCH")
if _fallback and not _runs_programs(tempfile.gettempdir()):
    os.makedirs(_fallback, exist_ok=True)
    tempfile.tempdir = os.environ["TMPDIR"] = _fallback


def tool_rows(needed_by=None, tools_list=TOOLS_LIST):
    """(tool, package) for each row of tools.txt (or of another table
    of its form); with needed_by, for each row that names it as what needs
    the tool (build, test, ...)."""
    for line in Path(tools_list).read_text().splitlines():
        fields = line.split()
        if len(fields) < 2 or fields[0].startswith("#"):
            continue
        if needed_by is None or fields[2:3] == [needed_by]:
            yield fields[0], fields[1]


def package_of(tool):
    """tool's Debian package, or None: from the tools' table the build hands
    the tests (INCREMENT_DEMO_PACKAGES, "TOOL=PACKAGE ..."). A test reads
    nothing of tools.txt itself: run by hand, it goes through ctest, which
    hands it its world, or it fails saying so."""
    table = os.environ.get("INCREMENT_DEMO_PACKAGES")
    if table is None:
        fail(f"no tools' table handed in (INCREMENT_DEMO_PACKAGES): run it as "
             f"ctest --test-dir BUILD -R '^{test_name}$' -V")
    return dict(pair.split("=", 1) for pair in table.split() if "=" in pair).get(tool)
