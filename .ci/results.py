#!/usr/bin/env python3
"""CI's reader of what a row's build and its ctest run left as data: the
tests ctest lists (--show-only=json-v1), its results (--output-junit), and
configure's tests-not-added.txt and missing-tools.txt. Of what the tests
print, it reads only the mark of a skip, "SKIP [", which init.sh, init.py
and the runner print.

usage: results.py check ROW BUILD_DIR [options]
           the checks of the tests themselves, on one row: every registered
           test ran, every kind has tests, each test that says it skips is
           reported skipped, and what the options ask (with --presets FILE,
           the options ROW's preset gives in its vendor map too, and each locale
           its environment names is one this machine has); prints one line
       results.py locales PRESETS_FILE PRESET...
           the locales those presets' environments (and those they inherit)
           set in LC_ALL or LANG, a name a line: what CI makes before the rows
       results.py checkout SOURCE BUILD_DIR... [--installed BUILD_DIR...]
           the checkout after the rows: git sees their build directories, and
           nothing more; none holds an install's list but those installed
       results.py source SOURCE
           the source as a clone hands it out, even with core.autocrlf=true:
           LF line ends in every text file, and every script executable
       results.py bench DATA
           the bench's data (startup.sh --data): a row for each link, their
           sizes in the order of what each links in
       results.py count BUILD_DIR...
           one count over the rows' results: "CI: N passed, F failed, M skipped";
           it fails where F is not 0
"""

import argparse
import fnmatch
import json
import os
import re
import stat
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree
from pathlib import Path

sys.dont_write_bytecode = True  # no __pycache__ beside the sources
# tools.txt, read as the tests read it.
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests"))
import init  # noqa: E402

# The kinds of test, each of which a build has unless configure left all of
# its tests out (the documents', their runner's and the helpers' are added in
# the plain build alone, and say so as docs.*, runner.* and helpers.*).
KINDS = ("unit", "cli", "lesson", "binary", "manual", "build", "install", "docs", "runner", "helpers", "ci")
# The links the bench runs, the largest first: static-pie holds the C and
# C++ runtimes, static-runtime the C++ one, shared neither.
LINKS = ("static-pie", "static-runtime", "shared")
# What a test prints where it skips, as tests/init.sh and tests/init.py say it.
SKIP_MARK = "SKIP ["


class Failed(Exception):
    pass


def registered(build_dir, ctest="ctest"):
    """The tests ctest lists in BUILD_DIR, each with its labels."""
    listing = subprocess.run([ctest, "--test-dir", str(build_dir), "--show-only=json-v1"],
                             capture_output=True, text=True, check=False)
    if listing.returncode != 0:
        raise Failed(f"{build_dir}: ctest cannot list its tests: {listing.stderr.strip()}")
    tests = {}
    for test in json.loads(listing.stdout)["tests"]:
        labels = [p["value"] for p in test.get("properties", []) if p["name"] == "LABELS"]
        tests[test["name"]] = set(labels[0]) if labels else set()
    return tests


def results(build_dir):
    """Each test of BUILD_DIR's last ctest run: its status (passed, failed,
    skipped) and what it printed."""
    junit = Path(build_dir) / "junit.xml"
    if not junit.is_file():
        raise Failed(f"{build_dir}: no junit.xml, so no ctest run wrote its results")
    outcome = {}
    for case in ElementTree.parse(junit).getroot().iter("testcase"):
        if case.find("failure") is not None or case.get("status") == "fail":
            status = "failed"
        elif case.find("skipped") is not None:
            status = "skipped"
        else:
            status = "passed"
        outcome[case.get("name")] = (status, case.findtext("system-out") or "")
    return outcome


def lines_of(build_dir, name):
    """Configure's data file NAME in BUILD_DIR/tests: its lines, split at tabs."""
    path = Path(build_dir) / "tests" / name
    if not path.is_file():
        raise Failed(f"{build_dir}: configure wrote no tests/{name}")
    return [line.split("\t") for line in path.read_text().splitlines() if line]


def check(args):
    # A row run under a locale this machine lacks ran in the C locale, and
    # tested nothing of what it is for.
    for locale in preset_locales(args.presets, args.row) if args.presets else []:
        if not locale_here(locale):
            raise Failed(f"{args.row} runs under {locale}, which this machine does not have")
    tests = registered(args.build_dir, args.ctest)
    outcome = results(args.build_dir)
    if set(outcome) != set(tests):
        missed = sorted(set(tests) - set(outcome))
        raise Failed(f"{args.row}: {len(outcome)} tests ran of the {len(tests)} registered;"
                     f" not run: {' '.join(missed)}")
    left_out = [name for name, _ in lines_of(args.build_dir, "tests-not-added.txt")]
    for kind in KINDS:
        if f"{kind}.*" not in left_out and not any(kind in labels for labels in tests.values()):
            raise Failed(f"{args.row}: no test is labelled {kind}")
    said_skip = sorted(name for name, (_, out) in outcome.items() if SKIP_MARK in out)
    for name in said_skip:
        if outcome[name][0] != "skipped":
            raise Failed(f"{args.row}: {name} says it skips, and is reported {outcome[name][0]}")
    for name in args.must_run:
        if name not in outcome:
            raise Failed(f"{args.row} did not run {name}")
    for name in args.must_pass:
        if outcome.get(name, ("not run",))[0] != "passed":
            raise Failed(f"{args.row}: {name} did not pass, as it must here: {outcome.get(name, ('not run',))[0]}")
    for name in left_out:
        if not any(fnmatch.fnmatchcase(name, allowed) for allowed in args.may_leave_out):
            raise Failed(f"{args.row} leaves out {name}")
    missing = dict((tool, package) for tool, package in lines_of(args.build_dir, "missing-tools.txt"))
    if args.misses_nothing and missing:
        raise Failed(f"{args.row} misses tools: {' '.join(missing)}")
    if args.misses_all_but is not None:
        there = {p.name for p in Path(args.misses_all_but).iterdir()}
        for tool, package in init.tool_rows("test", args.tools):
            if tool not in there and missing.get(tool) != package:
                raise Failed(f"{args.row}: configure does not name {tool} (Debian: {package}) as missing")
    if args.some_skip and not said_skip:
        raise Failed(f"{args.row}: no test skips")
    for text in args.every_skip_says:
        for name in said_skip:
            if text not in outcome[name][1]:
                raise Failed(f"{args.row}: {name} skips, and does not say '{text}'")
    for name, text in args.skips_saying:
        if outcome.get(name, ("",))[0] != "skipped" or text not in outcome[name][1]:
            raise Failed(f"{args.row}: {name} is not skipped saying '{text}'")
    if args.same_tests_as is not None:
        # The warnings probe's test is named for what the build makes of warnings.
        def names(of):
            return {re.sub(r"^build\.warnings\..*", "build.warnings", name) for name in of}
        other = names(registered(args.same_tests_as, args.ctest))
        if names(tests) != other:
            raise Failed(f"{args.row} has other tests than {args.same_tests_as}: "
                         f"{' '.join(sorted(names(tests) ^ other))}")
    print(f"{args.row}: all {len(tests)} registered tests ran, of every kind; "
          f"{len(said_skip)} said they skip, each reported skipped")


def checkout(args):
    """The checkout after the rows: git sees the rows' build directories in
    it, ignored, and nothing more, ignored or not; and no row's build but
    those that install holds an install's list, which only an install of the
    whole build writes."""
    source = Path(args.source).resolve()
    expected = set()
    for build in args.builds:
        path = (source / build).resolve()
        if path.is_relative_to(source):
            expected.add(f"!! {path.relative_to(source).parts[0]}/")
        if build not in args.installed and (path / "install_manifest.txt").exists():
            raise Failed(f"the tests left {build}/install_manifest.txt, which no install of that build wrote")
    status = subprocess.run(["git", "-C", str(source), "status", "--porcelain", "--ignored"],
                            capture_output=True, text=True, check=False)
    if status.returncode != 0:
        raise Failed(f"git cannot read the checkout {source}: {status.stderr.strip()}")
    seen = set(status.stdout.splitlines())
    if seen != expected:
        raise Failed(f"the checkout is not its rows' build directories and nothing more: "
                     f"more: {', '.join(sorted(seen - expected)) or 'nothing'}; "
                     f"missing: {', '.join(sorted(expected - seen)) or 'nothing'}")
    print(f"the checkout holds the rows' {len(expected)} build directories, and nothing more")


def source(args):
    """The source as a clone hands it out, with core.autocrlf=true as on a
    machine that also runs Windows: every text file has LF line ends, as
    .gitattributes pins them, and every script (a file that starts with #!)
    is executable, as git keeps it."""
    with tempfile.TemporaryDirectory() as scratch:
        clone = Path(scratch) / "clone"
        cloned = subprocess.run(["git", "-c", "core.autocrlf=true", "clone", "-q", args.source, str(clone)],
                                capture_output=True, text=True, check=False)
        if cloned.returncode != 0:
            raise Failed(f"git cannot clone {args.source}: {cloned.stderr.strip()}")
        crlf, not_executable = [], []
        for path in sorted(clone.rglob("*")):
            name = path.relative_to(clone)
            if name.parts[0] == ".git" or path.is_symlink() or not path.is_file():
                continue
            data = path.read_bytes()
            # A file with a NUL in it is binary, as grep -I has it.
            if b"\r" in data and b"\0" not in data:
                crlf.append(str(name))
            if data.startswith(b"#!") and not path.stat().st_mode & stat.S_IXUSR:
                not_executable.append(str(name))
    if crlf:
        raise Failed(f"these files check out with CRLF line ends: {' '.join(crlf)}")
    if not_executable:
        raise Failed(f"these scripts check out not executable: {' '.join(not_executable)}")
    print("a clone with core.autocrlf=true has LF line ends, and its scripts are executable")


def bench(args):
    """The bench's data: a row for each link, its key, its file's size and
    its stripped size; the sizes in the order of what each link holds,
    whatever the labels say."""
    sizes = {}
    for line in Path(args.data).read_text().splitlines():
        key, size, *_ = line.split("\t")
        sizes[key] = int(size)
    missing = [link for link in LINKS if link not in sizes]
    if missing:
        raise Failed(f"the bench has no {', '.join(missing)}: it has {', '.join(sizes) or 'nothing'}")
    if not sizes[LINKS[0]] > sizes[LINKS[1]] > sizes[LINKS[2]]:
        raise Failed("the bench labels its links wrongly, by their sizes: "
                     + ", ".join(f"{link} {sizes[link]} bytes" for link in LINKS))
    print(f"the bench has each link, the larger the more it links in: {', '.join(LINKS)}")


def count(args):
    totals = {"passed": 0, "failed": 0, "skipped": 0}
    for build_dir in args.build_dirs:
        for status, _ in results(build_dir).values():
            totals[status] += 1
    print(f"CI: {totals['passed']} passed, {totals['failed']} failed, {totals['skipped']} skipped")
    if totals["failed"]:
        raise Failed(f"{totals['failed']} test(s) failed in the rows' results")


def lineage(presets_file, name):
    """Configure preset NAME and those it inherits, the farthest first; none
    for a name that is no configure preset."""
    configure = {preset["name"]: preset for preset in json.loads(Path(presets_file).read_text())["configurePresets"]}
    if name not in configure:
        return []
    inherits = configure[name].get("inherits", [])
    parents = [inherits] if isinstance(inherits, str) else inherits
    return [ancestor for parent in parents for ancestor in lineage(presets_file, parent)] + [configure[name]]


def preset_checks(presets_file, name):
    """The checks CI makes of preset NAME's row, beyond every row's: the
    words of its vendor map's "increment-demo/ci" checks, and of the presets
    it inherits, those first."""
    return [word for preset in lineage(presets_file, name)
            for word in preset.get("vendor", {}).get("increment-demo/ci", {}).get("checks", [])]


def preset_locales(presets_file, name):
    """The locales preset NAME's environment sets, with what it inherits, in
    LC_ALL or LANG."""
    environment = {}
    for preset in lineage(presets_file, name):
        environment.update(preset.get("environment", {}))
    return [environment[variable] for variable in ("LC_ALL", "LANG") if environment.get(variable)]


def locale_here(name):
    """Whether this machine has locale NAME: the C library says nothing of
    it as it takes it on."""
    environment = {"PATH": os.environ.get("PATH", os.defpath), "LC_ALL": name}
    return not subprocess.run(["locale"], env=environment, capture_output=True, text=True, check=False).stderr


def locales(args):
    for locale in dict.fromkeys(name for preset in args.presets for name in preset_locales(args.presets_file, preset)):
        print(locale)


def main(argv=None):
    argv = sys.argv[1:] if argv is None else argv
    parser = argparse.ArgumentParser(prog="results.py", description="CI's reader of a row's results.")
    commands = parser.add_subparsers(dest="command", required=True)
    checking = commands.add_parser("check")
    checking.add_argument("row")
    checking.add_argument("build_dir")
    checking.add_argument("--ctest", default="ctest", help="the ctest that lists the tests")
    # Given more than once, as a row's own checks add to what every row gets,
    # each adds its tests.
    checking.add_argument("--must-run", nargs="+", action="extend", default=[], metavar="TEST")
    checking.add_argument("--may-leave-out", nargs="+", default=["*"], metavar="PATTERN",
                          help="the tests configure may leave out (default: any)")
    checking.add_argument("--misses-nothing", action="store_true")
    checking.add_argument("--misses-all-but", metavar="PATH_DIR",
                          help="configure names every test's tool that is not in PATH_DIR")
    checking.add_argument("--tools", default=init.TOOLS_LIST, metavar="FILE",
                          help="the tools' table --misses-all-but reads (default: tools.txt)")
    checking.add_argument("--some-skip", action="store_true", help="some test skips")
    checking.add_argument("--must-pass", nargs="+", action="extend", default=[], metavar="TEST")
    checking.add_argument("--every-skip-says", nargs="+", action="extend", default=[], metavar="TEXT")
    checking.add_argument("--skips-saying", nargs=2, action="append", default=[],
                          metavar=("TEST", "TEXT"))
    checking.add_argument("--presets", metavar="PRESETS_FILE",
                          help="add the checks that ROW's preset, and those it inherits, give in their vendor maps")
    checking.add_argument("--same-tests-as", metavar="BUILD_DIR",
                          help="the same tests as BUILD_DIR, but the warnings probe's mode")
    checking_out = commands.add_parser("checkout")
    checking_out.add_argument("source")
    checking_out.add_argument("builds", nargs="+", metavar="BUILD_DIR")
    checking_out.add_argument("--installed", nargs="+", default=[], metavar="BUILD_DIR",
                              help="the builds whose row installs them")
    sourcing = commands.add_parser("source")
    sourcing.add_argument("source")
    benching = commands.add_parser("bench")
    benching.add_argument("data")
    counting = commands.add_parser("count")
    counting.add_argument("build_dirs", nargs="+")
    locale_listing = commands.add_parser("locales")
    locale_listing.add_argument("presets_file")
    locale_listing.add_argument("presets", nargs="*")
    args = parser.parse_args(argv)
    try:
        if args.command == "check" and args.presets:
            args = parser.parse_args(argv + preset_checks(args.presets, args.row))
        subcommands = {"check": check, "checkout": checkout, "source": source, "bench": bench, "count": count,
                       "locales": locales}
        subcommands[args.command](args)
    except Failed as failure:
        print(f"CI: {failure}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
