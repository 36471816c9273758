#!/usr/bin/env python3
"""Holds CI's own tools to their rules, on small builds, checkouts and rows
of their own, each breaking one rule: .ci/results.py, whose main is called
with the words CI gives the script, in this one interpreter, rather than a
process a case; and .ci/run's rows and lines, run as CI runs them.

usage: ci_test.py results
           each check refuses the build that breaks it and takes one that
           keeps it; the count fails on a failed test; the locales CI makes
           are those the presets name
       ci_test.py checkout
           the checkout after the rows: their build directories and nothing
           more, ignored or not, and no install's list but an install's
       ci_test.py source
           the source as a clone hands it out: CRLF line ends and a script
           that is not executable are refused
       ci_test.py bench
           the bench's data: a link missing, or labelled wrongly by its
           size, is refused
       ci_test.py rows
           .ci/run --rows, which make runs, on rows made to fail, side by
           side, and its count on a row's results that hold a failed test
       ci_test.py lines
           CI's rows, as .ci/run --lines prints them: one for each workflow
           preset, machine and the packaging recipe
"""

import contextlib
import io
import json
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path
from xml.sax.saxutils import escape

sys.dont_write_bytecode = True  # no __pycache__ beside the sources
HERE = Path(__file__).resolve().parent
sys.path[:0] = [str(HERE.parent / "tests"), str(HERE)]
import init  # noqa: E402
import results  # noqa: E402

# A test of each kind CI asks every build for, each of which passed:
# (name, label, status, what it printed).
EVERY_KIND = [("unit.case", "unit", "passed", ""), ("cli.golden", "cli", "passed", ""),
              ("lesson.exercise", "lesson", "passed", ""), ("ci.rows", "ci", "passed", ""),
              ("binary.link", "binary", "passed", ""), ("manual.page", "manual", "passed", ""),
              ("build.tools", "build", "passed", ""), ("install.prefix", "install", "passed", "")]
SKIPS = ("cli.skips", "cli", "skipped", "SKIP [cli.skips]: gdb is missing (Debian: gdb)")


def run(*words):
    """results.py's status, and all it printed, for these words."""
    printed = io.StringIO()
    with contextlib.redirect_stdout(printed), contextlib.redirect_stderr(printed):
        try:
            status = results.main([str(word) for word in words])
        except SystemExit as stopped:  # argparse, on words it refuses
            status = stopped.code
    return status, printed.getvalue()


def ci_build(directory, tests):
    """A build of CI's to read in DIRECTORY, made afresh: ctest's listing,
    from a stand-in ctest (DIRECTORY/ctest) that lists the build it is asked
    for; its JUnit results, where a test's status is not "missing"; and
    configure's data, which leaves out the kinds of the plain build alone."""
    shutil.rmtree(directory, ignore_errors=True)
    (directory / "tests").mkdir(parents=True)
    (directory / "tests" / "tests-not-added.txt").write_text(
        "docs.*\tnot here\nrunner.*\tnot here\nhelpers.*\tnot here\n")
    (directory / "tests" / "missing-tools.txt").write_text("")
    listing = [{"name": name, "properties": [{"name": "LABELS", "value": [label]}]} for name, label, _, _ in tests]
    (directory / "listing.json").write_text(json.dumps({"tests": listing}))
    cases = {
        "passed": '<testcase name="{}" status="run"><system-out>{}</system-out></testcase>',
        "failed": '<testcase name="{}" status="fail"><failure/></testcase>',
        "skipped": '<testcase name="{}" status="notrun"><skipped/><system-out>{}</system-out></testcase>',
        "missing": "",
    }
    (directory / "junit.xml").write_text(
        "<testsuite>" + "".join(cases[status].format(escape(name), escape(output)) for name, _, status, output in tests)
        + "</testsuite>\n")
    # As results.py runs it: ctest --test-dir DIR --show-only=json-v1.
    ctest = directory / "ctest"
    ctest.write_text('#!/bin/sh\ncat "$2/listing.json"\n')
    ctest.chmod(0o755)
    return directory


def with_status(name, status):
    return [(test, label, status if test == name else was, output) for test, label, was, output in EVERY_KIND]


def check_results(work):
    build = work / "ci"
    other = work / "other"

    def check(*options):
        return run("check", "row", build, "--ctest", build / "ctest", *options)

    def kept(*options):
        status, printed = check(*options)
        if status != 0:
            init.fail(f"results.py refused a build that keeps its rules ({' '.join(map(str, options))}): {printed}")

    def refused(text, *options):
        status, printed = check(*options)
        if status == 0:
            init.fail(f"results.py took a build it must refuse, as {text} ({' '.join(map(str, options))})")
        if text not in printed:
            init.fail(f"results.py did not say '{text}': {printed}")

    ci_build(build, EVERY_KIND)
    kept("--must-run", "cli.golden", "--must-run", "build.tools")
    # Each test that a --must-run names must have run, however many are given.
    refused("row did not run docs.README", "--must-run", "docs.README", "--must-run", "cli.golden")
    # A test that must pass here did.
    kept("--must-pass", "cli.golden")
    ci_build(build, with_status("cli.golden", "skipped"))
    refused("cli.golden did not pass, as it must here: skipped", "--must-pass", "cli.golden")
    # A kind that configure did not leave out must have tests.
    ci_build(build, EVERY_KIND)
    (build / "tests" / "tests-not-added.txt").write_text("")
    refused("no test is labelled docs")
    # Every registered test ran.
    ci_build(build, with_status("cli.golden", "missing"))
    refused("not run: cli.golden")
    # A test that says it skips is reported skipped.
    ci_build(build, EVERY_KIND + [("cli.extra", "cli", "passed", "SKIP [cli.extra]: gdb is missing")])
    refused("cli.extra says it skips, and is reported passed")

    # What a row's own data asks, each refused by a build that breaks it: of
    # a build with a test that skips saying gdb is missing, where configure
    # named gdb as missing, and a machine with no tools, whose table is this.
    ci_build(build, EVERY_KIND + [SKIPS])
    (work / "no-tools").mkdir()
    tools = work / "tools.txt"
    tools.write_text("# tool package needed-by for\ngdb gdb test debugging\n\nawk mawk test reading\n"
                     "c++ g++ build the build\n")
    (build / "tests" / "missing-tools.txt").write_text("gdb\tgdb\n")
    for options, text in [
        (["--misses-all-but", work / "no-tools", "--tools", tools],
         "configure does not name awk (Debian: mawk) as missing"),
        (["--misses-nothing"], "row misses tools:"),
        (["--every-skip-says", "awk"], "cli.skips skips, and does not say 'awk'"),
        (["--skips-saying", "cli.golden", "gdb"], "cli.golden is not skipped saying 'gdb'"),
        (["--may-leave-out", "docs.*", "runner.*"], "row leaves out helpers.*"),
    ]:
        refused(text, *options)
    kept("--every-skip-says", "gdb is missing (Debian: gdb)", "--skips-saying", "cli.skips", "gdb", "--some-skip",
         "--may-leave-out", "docs.*", "runner.*", "helpers.*")
    (build / "tests" / "missing-tools.txt").write_text("gdb\tgdb\nawk\tmawk\n")
    kept("--misses-all-but", work / "no-tools", "--tools", tools)
    ci_build(build, EVERY_KIND)
    refused("row: no test skips", "--some-skip")

    # The same tests as another build, but the warnings probe's mode, which
    # its test is named for.
    ci_build(other, EVERY_KIND + [("build.warnings.kept", "build", "passed", "")])
    ci_build(build, EVERY_KIND + [("build.warnings.errors", "build", "passed", "")])
    kept("--same-tests-as", other)
    ci_build(build, EVERY_KIND + [("build.warnings.errors", "build", "passed", ""), ("cli.extra", "cli", "passed", "")])
    refused(f"row has other tests than {other}: cli.extra", "--same-tests-as", other)

    # The count: a skipped test is not a passed one, and a failed test fails it.
    for tests, expected_status, expected in [
        (EVERY_KIND + [SKIPS], 0, "CI: 8 passed, 0 failed, 1 skipped\n"),
        (EVERY_KIND + [("cli.fails", "cli", "failed", "")], 1, "CI: 8 passed, 1 failed, 0 skipped\n"),
    ]:
        ci_build(build, tests)
        status, printed = run("count", build)
        if status != expected_status or not printed.startswith(expected):
            init.fail(f"results.py counted, with status {status}: {printed}")

    # The locales CI makes, those the rows' presets' environments set,
    # inherited too.
    presets = work / "presets.json"
    presets.write_text(json.dumps({"version": 6, "configurePresets": [
        {"name": "tr", "environment": {"LC_ALL": "tr_TR.UTF-8"}},
        {"name": "child", "inherits": ["tr"], "environment": {"LANG": "de_DE.UTF-8"}},
        {"name": "plain"}]}))
    listed = run("locales", presets, "child", "plain")
    if listed != (0, "tr_TR.UTF-8\nde_DE.UTF-8\n"):
        init.fail(f"results.py read the presets' locales as: {listed}")
    # A row's preset run under a locale this machine lacks, as the C
    # library's locale(1) tells.
    if not shutil.which("locale"):
        init.skip(f"locale is missing (Debian: {init.package_of('locale')})")
    presets.write_text(json.dumps({"version": 6, "configurePresets": [
        {"name": "row", "environment": {"LC_ALL": "xx_XX.UTF-8"}}]}))
    refused("row runs under xx_XX.UTF-8, which this machine does not have", "--presets", presets)
    print("results.py: each check refuses the build that breaks it, the count fails on a failed test, "
          "and the locales are the presets'")


def git(source, *words):
    done = subprocess.run(["git", "-C", str(source), *words], capture_output=True, text=True, check=False)
    if done.returncode != 0:
        init.fail(f"git {' '.join(words)}: {done.stderr.strip()}")


def check_checkout(work):
    if not shutil.which("git"):
        init.skip(f"git is missing (Debian: {init.package_of('git')})")
    # A checkout of its own, which ignores build directories and Python's
    # caches as the project's does, after two rows: one built in it, one
    # outside it.
    source, elsewhere = work / "source", work / "elsewhere"
    (source / "tests").mkdir(parents=True)
    (source / "build").mkdir()
    elsewhere.mkdir()
    (source / ".gitignore").write_text("/build*/\n__pycache__/\n")
    (source / "tests" / "a_test.sh").write_text("")
    (source / "build" / "CMakeCache.txt").write_text("")
    git(source, "init", "-q")
    commit(source, "t")
    status, printed = run("checkout", source, "build", elsewhere)
    if status != 0:
        init.fail(f"results.py refused a clean checkout: {printed}")
    # What a test may leave there, each refused.
    for made, text in [
        ("tests/__pycache__/init.pyc", "more: !! tests/__pycache__/"),
        ("left-behind", "more: ?? left-behind"),
        ("tests/a_test.sh", "more:  M tests/a_test.sh"),
        ("build/install_manifest.txt", "the tests left build/install_manifest.txt"),
    ]:
        (source / made).parent.mkdir(exist_ok=True)
        (source / made).write_text("made by a test\n")
        status, printed = run("checkout", source, "build", elsewhere)
        if status == 0:
            init.fail(f"results.py took a checkout where a test wrote {made}")
        if text not in printed:
            init.fail(f"results.py did not say '{text}': {printed}")
        git(source, "clean", "-qfdx", "-e", "build/")
        git(source, "checkout", "-q", ".")
        (source / "build" / "install_manifest.txt").unlink(missing_ok=True)
    # A build whose row installs it holds its list; a row's build that is not
    # there is missed.
    (source / "build" / "install_manifest.txt").write_text("")
    status, printed = run("checkout", source, "build", "--installed", "build")
    if status != 0:
        init.fail(f"results.py refused an installed build's list: {printed}")
    (source / "build" / "install_manifest.txt").unlink()
    status, printed = run("checkout", source, "build", "build-gone")
    if status == 0 or "missing: !! build-gone/" not in printed:
        init.fail(f"results.py took a checkout without a row's build, or did not name it: {printed}")
    print("results.py checkout: the rows' build directories and nothing more, ignored or not, "
          "and no install's list but an install's")


def commit(source, message):
    git(source, "add", "-A")
    git(source, "-c", "user.name=t", "-c", "user.email=t@t", "-c", "commit.gpgsign=false",
        "commit", "-q", "--no-verify", "-m", message)


def check_source(work):
    if not shutil.which("git"):
        init.skip(f"git is missing (Debian: {init.package_of('git')})")
    # A source whose .gitattributes pins LF, as the project's does, with a
    # script and a binary file that holds a carriage return.
    source = work / "source"
    (source / "tests").mkdir(parents=True)
    (source / ".gitattributes").write_text("* text=auto eol=lf\n")
    (source / "README.md").write_text("# a\n\ntext\n")
    script = source / "tests" / "a_test.sh"
    script.write_text("#!/bin/sh\nexit 0\n")
    script.chmod(0o755)
    (source / "tests" / "data.bin").write_bytes(b"\0\r\n")
    git(source, "init", "-q")
    commit(source, "t")
    status, printed = run("source", source)
    if status != 0:
        init.fail(f"results.py refused a source with LF line ends and executable scripts: {printed}")
    # Each fault, committed, as a clone hands out what git holds.
    for fault, text in [
        (lambda: (source / ".gitattributes").unlink(), "CRLF line ends: README.md tests/a_test.sh"),
        (lambda: script.chmod(0o644), "not executable: tests/a_test.sh"),
    ]:
        fault()
        commit(source, "fault")
        status, printed = run("source", source)
        if status == 0 or text not in printed:
            init.fail(f"results.py took a source it must refuse, or did not say '{text}': {printed}")
        git(source, "reset", "-q", "--hard", "HEAD~1")
    print("results.py source: a clone with CRLF line ends, or with a script that is not executable, "
          "is refused")


def check_bench(work):
    data = work / "bench"

    def bench(*rows):
        data.write_text("".join(f"{key}\t{size}\t{size // 2}\n" for key, size in rows))
        return run("bench", data)

    status, printed = bench(("static-pie", 900000), ("static-runtime", 500000), ("shared", 20000))
    if status != 0:
        init.fail(f"results.py refused the bench's data: {printed}")
    for rows, text in [
        ([("static-pie", 900000), ("shared", 20000)], "no static-runtime"),
        ([("static-pie", 20000), ("static-runtime", 500000), ("shared", 900000)], "labels its links wrongly"),
        ([("static-pie", 900000), ("static-runtime", 500000), ("shared", 500000)], "labels its links wrongly"),
    ]:
        status, printed = bench(*rows)
        if status == 0 or text not in printed:
            init.fail(f"results.py took the bench's data {rows}, or did not say '{text}': {printed}")
    print("results.py bench: a link missing, or labelled wrongly by its size, is refused")


def ci_row(table, rows_dir, name, line, tests):
    """A row of CI's TABLE, whose build, ROWS_DIR/NAME, holds TESTS; its
    results are kept aside as junit.ready, for the row's LINE to put in
    place (with ready(build)), as a row's ctest writes them afresh; its
    checks read the build's stand-in ctest."""
    build = ci_build(rows_dir / name, tests)
    (build / "junit.xml").rename(build / "junit.ready")
    with table.open("a") as rows:
        rows.write(f"{name}\t{build}\t{line}\t--ctest\t{build / 'ctest'}\n")
    return build


def ready(build):
    return f"cp {shlex.quote(str(build / 'junit.ready'))} {shlex.quote(str(build / 'junit.xml'))}"


def run_rows(table, at_once=3):
    """.ci/run --rows TABLE, as CI runs its rows, with this interpreter."""
    return subprocess.run(["bash", str(HERE / "run"), "--rows", str(table)],
                          env=dict(os.environ, CI_PYTHON=sys.executable, CI_ROWS_AT_ONCE=str(at_once)),
                          capture_output=True, text=True, check=False)


def check_rows(work):
    for tool in ("bash", "make"):
        if not shutil.which(tool):
            init.skip(f"{tool} is missing (Debian: {init.package_of(tool)})")
    table, rows_dir = work / "table", work / "rows"
    # Six rows, two at a time: two that pass, and one each that fails at its
    # last command, is killed, writes no results, and leaves a file in TMPDIR.
    lines = {
        "passes": "echo '$ make' && echo \"make's flags: ${{MAKEFLAGS-none}}\" && {ready}",
        "passes-too": "echo '$ make' && {ready}",
        "fails-last": "{ready} && echo '$ last' && false",
        "killed": "{ready} && echo '$ doomed' && kill -KILL $$",
        "no-results": "echo '$ nothing'",
        "leaves-tmp": '{ready} && touch "$TMPDIR/left"',
    }
    for name, line in lines.items():
        lines[name] = line.format(ready=ready(rows_dir / name))
        ci_row(table, rows_dir, name, lines[name], EVERY_KIND)
    done = run_rows(table, at_once=2)
    if done.returncode != 1:
        init.fail(f".ci/run --rows exited with {done.returncode} where rows failed: {done.stdout}{done.stderr}")
    # Each row's output together, under its name, its line first, as make
    # echoes it; one that failed is named with its line.
    for name in lines:
        if f"\n== row {name}\n{lines[name]}\n" not in done.stdout:
            init.fail(f".ci/run --rows did not show row {name} with its line first: {done.stdout}")
    if "\nmake's flags: none\n" not in done.stdout:
        init.fail(f"make's own variables reached a row, which its line alone would not see: {done.stdout}")
    failed = sorted(f"CI: row {name} failed; to rerun it: {lines[name]}"
                    for name in ("fails-last", "killed", "no-results", "leaves-tmp"))
    if sorted(line for line in done.stderr.splitlines() if line.startswith("CI: row ")) != failed:
        init.fail(".ci/run --rows did not name each failed row, and it alone, with its line: " + done.stderr)
    if "CI: leaves-tmp: the tests left files in TMPDIR: left" not in done.stdout + done.stderr:
        init.fail(f".ci/run --rows did not name the file left in TMPDIR: {done.stdout}{done.stderr}")
    # The count: over the rows that wrote results, failing where one holds a
    # failed test, though every row passed; and CI's last line.
    table.unlink()
    shutil.rmtree(rows_dir)
    for name, tests in [("passes", EVERY_KIND), ("hides-failure", EVERY_KIND + [("cli.fails", "cli", "failed", "")])]:
        ci_row(table, rows_dir, name, ready(rows_dir / name), tests)
    done = run_rows(table)
    if done.returncode == 0 or not done.stdout.endswith("CI: 16 passed, 1 failed, 0 skipped\n"):
        init.fail(f".ci/run --rows, with a failed test, exited with {done.returncode}: {done.stdout}{done.stderr}")
    print(".ci/run --rows: make runs the rows, each row's output together, under its line; each row that "
          "fails is named, with its line; the count fails on a failed test")


def check_lines(_work):
    if not shutil.which("bash"):
        init.skip(f"bash is missing (Debian: {init.package_of('bash')})")
    source = HERE.parent
    done = subprocess.run(["bash", str(source / ".ci" / "run"), "--lines"], capture_output=True, text=True, check=False)
    if done.returncode != 0 or done.stderr:
        init.fail(f".ci/run --lines exited with {done.returncode}: {done.stderr}")
    lines = done.stdout.splitlines()
    # A row for each workflow preset, each machine, and BUILDING.md's
    # packaging recipe, and no more; each line as a contributor reruns it.
    presets = [workflow["name"] for workflow in json.loads((source / "CMakePresets.json").read_text())["workflowPresets"]]
    machines = subprocess.run(["bash", str(source / ".ci" / "machine"), "--list"],
                              capture_output=True, text=True, check=False).stdout
    ends = ([f" cmake --workflow --preset {preset} --fresh" for preset in presets]
            + [f" .ci/machine {machine}" for machine in machines.split()]
            + [" transcript/transcript.py --in-place --only packaging BUILDING.md ."])
    if len(lines) != len(ends):
        init.fail(f"CI has {len(lines)} rows, not one for each of these: {ends}")
    for end in ends:
        if not any(line.endswith(end) for line in lines):
            init.fail(f"CI has no row whose line ends '{end}': {lines}")
    # Each line names what CI gives the row, so that it reruns as CI ran it:
    # no skips, but on the machines that lack tools by design.
    settings = ("INCREMENT_DEMO_TRANSCRIPT_VERBOSE=1 LC_ALL=C CMAKE_BUILD_PARALLEL_LEVEL=$(nproc) "
                "CTEST_PARALLEL_LEVEL=$((2 * $(nproc))) ")
    unset = [line for line in lines if settings not in line]
    if unset:
        init.fail(f"these lines of CI's do not name what CI gives a row: {unset}")
    # A preset's row reads its checks from its vendor map, and every preset
    # asks there, through base, that warnings are errors in its build.
    table = subprocess.run(["bash", str(source / ".ci" / "run"), "--table"], capture_output=True, text=True,
                           check=False).stdout
    rows = {fields[0]: fields[3:] for fields in (line.split("\t") for line in table.splitlines())}
    for preset in presets:
        if rows.get(preset, [])[-2:] != ["--presets", "CMakePresets.json"]:
            init.fail(f"the row of preset {preset} does not read its checks from CMakePresets.json: {rows.get(preset)}")
        checks = results.preset_checks(source / "CMakePresets.json", preset)
        if "build.warnings.errors" not in checks:
            init.fail(f"preset {preset}'s vendor map does not ask that build.warnings.errors runs: {checks}")
    # The checks that stand alone, each a row's reason to be: bare's unit
    # tests skip naming GoogleTest's package, and ci-turkish runs under its
    # locale, which CI makes.
    bare = rows.get("bare", [])
    if not any(bare[k:k + 3] == ["--skips-saying", "unit.googletest", "(Debian: libgtest-dev)"]
               for k in range(len(bare))):
        init.fail(f"the bare row does not check that unit.googletest skips naming its package: {bare}")
    if not results.preset_locales(source / "CMakePresets.json", "ci-turkish"):
        init.fail("ci-turkish's preset names no locale to run under")
    skipping = {f" .ci/machine {machine}" for machine in ("bare", "no-awk", "newest-cmake")}
    wrong = [line for line in lines if ("INCREMENT_DEMO_NO_SKIP=1 " in line) == any(line.endswith(end) for end in skipping)]
    if wrong:
        init.fail(f"these lines of CI's set INCREMENT_DEMO_NO_SKIP=1 where they should not, or not where they should: {wrong}")
    print(".ci/run --lines: a row for each workflow preset, machine and the packaging recipe, each its rerun line")


def main():
    # git works on the checkouts made here, whatever git's variables say.
    for variable in [name for name in os.environ if name.startswith("GIT_")]:
        del os.environ[variable]
    cases = {"results": check_results, "checkout": check_checkout, "source": check_source,
             "bench": check_bench, "rows": check_rows, "lines": check_lines}
    if len(sys.argv) != 2 or sys.argv[1] not in cases:
        init.fail(f"usage: ci_test.py {'|'.join(cases)}")
    with tempfile.TemporaryDirectory() as work:
        cases[sys.argv[1]](Path(work))


if __name__ == "__main__":
    main()
