#!/usr/bin/env python3
"""Runs the commands a document shows and compares what they print with what
it shows; with --update, writes what they printed into it.

usage: transcript.py --help says each option. --commands prints the commands
of the console blocks (with --only, of those with that condition), to run
them elsewhere; --printed FILE checks the one command that would run against
what it printed where it ran elsewhere (CI's run of the README's test
command, whose results it keeps): FILE holds its output, and it exited 0.

--name is what the run reports itself by (FAIL [NAME]: ...), by default
INCREMENT_DEMO_TEST_NAME, as CTest's tests are handed it, else DOCUMENT's
file name. --no-skip and --verbose are on where INCREMENT_DEMO_NO_SKIP=1
and INCREMENT_DEMO_TRANSCRIPT_VERBOSE=1, as in CI.

This header is the home of the runner's rules; each is held by a document of
transcript/fixtures/, beside the report the runner must print for it.

Blocks. A document is read only through its fenced blocks, by their info
string; any other block, and everything outside blocks, is the reader's:

  ```console [needs=FEATURE,...] [only=CONDITION,...]
  $ COMMAND          a command ("> " lines continue it)
  LINES              what it prints, stdout and stderr together, where
  ...                a line of its own stands for any lines, or none,
  [N]                and a last line [N] for exit status N (else 0)
  ```
  ```diff NAME       the file NAME, written before the first command that
                     names it runs; it must apply to the source as it
                     stands, as patch -p1 applies it, with no offset, fuzz
                     or failed hunk, which is checked before any command runs
  ```
  ```LANG from=FILE  an excerpt: its lines, "..." standing for any, are
                     lines of FILE as they stand, in order, compared exactly;
                     where LANG is diff, FILE is a diff, which must apply to
                     the source as a diff block does
  ```LANG numbers=shown
                     a picture: each of its hexadecimal numbers must be one
                     that a console block shows

A diff's or an excerpt's NAME is a relative path inside the source, or the
run fails before any command runs.

Conditions. A console block runs where all it needs= is what the build is,
and all its only= conditions are asked for. The build says what it is in the
file --features names, or in INCREMENT_DEMO_FEATURES, as CTest's tests are
handed it: words such as gcc, gcc-12, clang-14 and cmake-3.25, and g++-12 and
clang++-14 for the compilers on PATH that a command names outright. An only=
condition is opt-in: --with asks for it, and --only too, where only the
blocks with that condition run. A block that does not run says so. With
--no-skip, as in CI, one whose needs= this build is not fails. A condition
asked for that no block has fails.

Where the commands run. In order, each under sh, with no input, in a process
group of its own, for --timeout seconds (300) at most, after which the whole
group is ended and the command named; a run stopped by a signal ends it too.
They run in a writable copy of SOURCE_DIR (in SOURCE_DIR itself with
--in-place): of the files git holds, as the work tree has them, where
SOURCE_DIR is a git checkout and git is here, so that nothing of the
reader's own is taken along; else of every file but the build directories
and .git. The copy, HOME and TMPDIR are the runner's own, in a scratch
directory under /tmp, whose short fixed path keeps gdb's stack addresses the
same from any checkout; where /tmp is read-only or mounted noexec, under
TMPDIR, else under the build's own scratch (INCREMENT_DEMO_SCRATCH, as
CTest's tests are handed it), and the run says so; under --scratch DIR where
that is given. A command gets only this environment: PATH, HOME, TMPDIR, LC_ALL=C, and those
of PASSED below that are set. In the copy, a diff's file is the block's
bytes, whatever the copy holds. In place, where a diff's file that a command
to run names is already there with other bytes, the run stops before any
command runs; at the end, or when stopped, it removes the files it wrote,
and only those.

What may differ. Before comparing, each line is made alike by these rules,
in this order; the first makes a printed line read as the document shows
it, and the others apply to what is shown and what is printed the same:
  1. the copy's path is ".", HOME is "~", and the path that c++ is found at
     is "/usr/bin/c++";
  2. a hexadecimal number is any address, but an instruction's immediate
     operand ($0x1), which is the lesson's content;
  3. trailing blanks are dropped;
  4. a run of blanks between words is one blank, as a tool that justifies
     its text (man) puts them where the words above it fall; the blanks
     that start a line, its indentation, stay as they are.
A line "..." stands for any lines, or none. In one command's output a
number shown twice must be printed as one number twice, and two numbers
shown as two.

Reports. Where a command prints other than is shown, the runner prints a
unified diff of the two (difflib's) and goes on to the end of the document;
the test fails if any command did. A command whose output says a tool it ran
is not there ("sh: 1: gdb: not found", "env: 'valgrind': No such file or
directory", a Perl script's "open3: exec of readelf ... failed: No such file
or directory"), where that tool is not on the commands' PATH, is not
counted, the rest of its block does not run, and the test is skipped, naming
the tool's package from the file --tools names, else from the tools' table
the build hands the tests (INCREMENT_DEMO_PACKAGES), else from SOURCE_DIR's
tools.txt, which must have a row for it, unless another command
failed; with --no-skip the test fails instead. So is a command that could
not trace, where this machine forbids it (strace cannot trace true). After
such a block, a command of the same section (under the same heading) that
prints other than is shown is not counted either, and the rest of its block
does not run: a section's commands may depend on what the missing tool did
not do (a diff it did not apply). A program named by a relative path
(./by-value) is the document's own, not a tool. With --verbose, a command
that differs shows all it printed too. Where the update would mend what
failed (a command's output, an excerpt, a diff file), the last line names
the command that does: this run with --update, through the build's
launcher where the build ran it (INCREMENT_DEMO_RUNNER).

Update. --update writes the check's own output: the document with each
command's output as printed, "..." kept; but a line alike to the one shown
(rules 1 to 4) stays as it is shown, and a number printed on a line that
changed keeps the number shown in its place, so that an update where
nothing changed writes nothing, whatever the machine's addresses, paths and
environment. An excerpt that is not lines of its file gets the file's lines
in place of those that changed, and those added between them, where none
of its lines is gone and one at least is still the file's; else it is left
as it is. Before any command runs, a diff file that an excerpt shows, which
applies only with an offset or fuzz, is written again (in the source, and
in the copy) from what it makes of the source: the same change, with as
many lines of context, as they now stand. Nothing else changes (a
picture's numbers are those shown, a diff block is left to the reader),
and where nothing does, nothing is written. A printed line that would read
as a command or the end of a block is not written, and the update fails. It
writes a temporary file beside the document and renames it over it, keeping
its mode.

Status. 0 where every command printed what is shown; 1 where one did not, a
file or picture is not as shown, or the run could not start; 77, CTest's
skip, where the rest is as shown but a tool is missing. An update ends with
the status a check of what it wrote would: what it wrote in no longer
fails, and the rest (an excerpt or a diff it could not mend, a picture, a
command that timed out, a missing tool, having written what ran) counts as
in the check.
"""

import argparse
import contextlib
import difflib
import os
import re
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
from dataclasses import dataclass, field
from pathlib import Path

# The caller's variables a command gets, where they are set: how many jobs a
# build and ctest run (CI's every core), and CI's settings for the tests that
# the README's test command runs. Nothing else of the caller's reaches them.
PASSED = (
    "CMAKE_BUILD_PARALLEL_LEVEL",
    "CTEST_PARALLEL_LEVEL",
    "INCREMENT_DEMO_NO_SKIP",
    "INCREMENT_DEMO_TRANSCRIPT_VERBOSE",
)
SKIPPED = 77

# A hexadecimal number, and one that varies from machine to machine: any but
# an instruction's immediate operand.
NUMBER = re.compile(r"0x[0-9a-f]+")
ADDRESS = re.compile(r"(?<!\$)0x[0-9a-f]+")
# What reports a tool that is missing, each with the tool's name.
MISSING_TOOL = (
    re.compile(r"^\S+: \d+: (\S+): not found$"),  # dash
    re.compile(r"^(?:/\S*/)?env: '([^']+)': No such file or directory$"),  # a #!/usr/bin/env script's too
    re.compile(r"^open3: exec of (\S+) .*failed: No such file or directory at .*$"),  # Perl
)
FORBIDDEN_TRACE = re.compile(r"ptrace.*Operation not permitted")


# Reading the document.

@dataclass
class Command:
    text: str            # its lines, joined by newlines
    line: int            # the document's line that ends it
    first: int           # the index, in the document's lines, of its first shown line
    shown: list = field(default_factory=list)


@dataclass
class Block:
    kind: str            # console, diff, excerpt or picture; "" for the reader's
    line: int            # the line of its opening fence
    indent: str
    first: int           # the index of its first line inside the fences
    section: int = 0     # how many headings come before it
    file: str = ""       # a diff's or an excerpt's file
    needs: list = field(default_factory=list)   # a console block's: what the build must be (needs=)
    only: list = field(default_factory=list)    # its opt-in conditions, which --with or --only give (only=)
    patch: bool = False  # an excerpt of a diff (```diff from=FILE```), which must apply to the source
    lines: list = field(default_factory=list)
    commands: list = field(default_factory=list)


class Unreadable(Exception):
    """A document that cannot be read, or a run that cannot start."""


def block_kind(words):
    """What a fence's info string makes of its block: its kind, its file,
    a console block's needs and opt-in conditions, and whether an excerpt
    shows a diff."""
    option = dict(word.split("=", 1) for word in words[1:] if "=" in word)

    def listed(key):
        return [word for word in option.get(key, "").split(",") if word]
    if words and words[0] == "console":
        return "console", "", listed("needs"), listed("only"), False
    if "from" in option:
        return "excerpt", option["from"], [], [], words[0] == "diff"
    if option.get("numbers") == "shown":
        return "picture", "", [], [], False
    if words and words[0] == "diff" and len(words) > 1 and "=" not in words[1]:
        return "diff", words[1], [], [], False
    return "", "", [], [], False


def parse(name, lines):
    """The blocks of a document, given as its lines."""
    blocks, block, section = [], None, 0
    for index, raw in enumerate(lines):
        number = index + 1
        if block is None:
            opening = re.match(r"^( *)```(.*)$", raw)
            if opening:
                kind, file, needs, only, patch = block_kind(opening.group(2).split())
                if kind in ("diff", "excerpt") and (Path(file).is_absolute() or ".." in Path(file).parts):
                    raise Unreadable(f"{name}:{number}: {file} is not a relative path inside the source")
                block = Block(kind, number, opening.group(1), index + 1, section, file, needs, only, patch)
                blocks.append(block)
            elif re.match(r"^#{1,6} ", raw):
                section += 1
            continue
        if re.match(r"^ *```$", raw):
            block = None
            continue
        text = raw[len(block.indent):] if raw.startswith(block.indent) else raw
        if block.kind != "console":
            block.lines.append(text)
            continue
        commands = block.commands
        if text.startswith("$ "):
            commands.append(Command(text[2:], number, index + 1))
        elif text.startswith("> ") and commands and commands[-1].first == index:
            commands[-1].text += "\n" + text[2:]
            commands[-1].line = number
            commands[-1].first = index + 1
        elif not commands:
            raise Unreadable(f"{name}:{number}: a console block starts with output, not a command")
        else:
            commands[-1].shown.append(text)
    if block is not None:
        raise Unreadable(f"{name}:{block.line}: a block is not closed")
    return blocks


# What may differ: the rules of the header, in its order. A printed line is
# first made to read as the document would show it (rule 1, the paths, and
# rule 3, its trailing blanks), which is what --update writes; alike then
# makes a line, shown or printed, into what is compared (rules 2 to 4).

def path_rule(paths):
    """The function that makes a printed line read as the document would
    show it: each of paths as its name, and no trailing blanks."""
    def as_shown(text):
        for path, name in paths:
            text = text.replace(path, name)
        return text.rstrip(" \t")
    return as_shown


RULES = (
    lambda text: ADDRESS.sub("0x_", text),
    lambda text: text.rstrip(" \t"),
    lambda text: re.sub(r"(?<=\S)[ \t]+(?=\S)", " ", text),
)


def alike(text):
    for rule in RULES:
        text = rule(text)
    return text


# Comparing what is shown with what was printed.

@dataclass
class Comparison:
    matched: bool
    closest: list        # what is shown, as this run would show it, for the report
    written: list        # what --update writes: each line as printed, but as shown where alike
    note: str = ""
    same: int = 0        # the lines shown that were printed as they are, "..." aside
    dropped: int = 0     # the lines shown that nothing printed stands in place of


def change_cost(shown, printed):
    """What printing one line in place of another costs: 0 where they are
    alike, else from 1 to 2, the less the more of their words they share."""
    if shown == printed:
        return 0
    return 2 - difflib.SequenceMatcher(None, shown.split(), printed.split()).ratio()


def align(shown, printed):
    """The cheapest alignment of lines shown with lines printed, both made
    alike. "..." takes any printed lines for nothing, and a shown line a
    printed line alike; a shown line left over, or a printed line, costs 2,
    and a shown line printed otherwise less, the more words they share, so
    that a line that changed is reported beside the line it was. Its cost,
    and rows of (how, shown index, printed index): "same", "changed",
    "shown" (a shown line not printed), "printed" (a line printed and not
    shown), or "..."."""
    m, n = len(shown), len(printed)
    change = {}

    def step(i, j):
        if (i, j) not in change:
            change[i, j] = change_cost(shown[i], printed[j])
        return change[i, j]
    cost = [[0] * (n + 1) for _ in range(m + 1)]
    for i in range(m, -1, -1):
        for j in range(n, -1, -1):
            if i == m:
                cost[i][j] = 2 * (n - j)
            elif shown[i] == "...":
                cost[i][j] = min(cost[i + 1][j], cost[i][j + 1]) if j < n else cost[i + 1][j]
            else:
                cost[i][j] = cost[i + 1][j] + 2
                if j < n:
                    cost[i][j] = min(cost[i][j], cost[i][j + 1] + 2, cost[i + 1][j + 1] + step(i, j))
    rows, i, j = [], 0, 0
    while i < m or j < n:
        if i == m:
            rows.append(("printed", None, j))
            j += 1
        elif shown[i] == "...":
            # As few lines as it can: a line that matches after it, matches.
            if cost[i][j] == cost[i + 1][j]:
                rows.append(("...", i, None))
                i += 1
            else:
                j += 1
        elif j < n and step(i, j) < 2 and cost[i][j] == cost[i + 1][j + 1] + step(i, j):
            rows.append(("same" if shown[i] == printed[j] else "changed", i, j))
            i, j = i + 1, j + 1
        elif j < n and cost[i][j] == cost[i][j + 1] + 2:
            rows.append(("printed", None, j))
            j += 1
        elif j < n and cost[i][j] == cost[i + 1][j + 1] + 2:
            # A line in place of the one shown, with no word of it, and no
            # cheaper way: printed there rather than left out beside a
            # "..." that takes what was printed, so an update writes it in.
            rows.append(("changed", i, j))
            i, j = i + 1, j + 1
        else:
            rows.append(("shown", i, None))
            i += 1
    return cost[0][0], rows


def numbers_kept(rows, shown, printed):
    """The pairs of numbers shown and printed on the lines that matched, and
    a note where one number shown is not one number printed."""
    numbers, printed_for, shown_for = [], {}, {}
    for how, i, j in rows:
        if how != "same":
            continue
        for a, b in zip(ADDRESS.findall(shown[i]), ADDRESS.findall(printed[j])):
            if printed_for.get(a, b) != b:
                return numbers, f"{a} is shown twice, and two numbers are printed: {printed_for[a]} and {b}"
            if shown_for.get(b, a) != a:
                return numbers, f"{shown_for[b]} and {a} are shown, and one number is printed for both: {b}"
            printed_for[a], shown_for[b] = b, a
            numbers.append((a, b))
    return numbers, ""


def compare(shown, lines, status, as_shown, exact=False):
    """Whether the lines a command printed, with its status, are what shown
    shows; exact, as an excerpt is, with no rule but trailing blanks."""
    shown = list(shown)
    want_status = 0
    if shown and re.fullmatch(r"\[\d+\]", shown[-1]):
        want_status = int(shown.pop()[1:-1])
    printed = [as_shown(line) for line in lines]
    key = (lambda text: text.rstrip(" \t")) if exact else alike
    cost, rows = align([key(line) for line in shown], [key(line) for line in printed])
    numbers, note = ([], "") if exact else numbers_kept(rows, shown, printed)
    # The number shown for each printed one, on the lines alike and, in
    # order, on the lines that changed: what the update keeps.
    shown_for = {b: a for a, b in numbers}
    for how, i, j in rows:
        if how == "changed":
            for a, b in zip(ADDRESS.findall(shown[i]), ADDRESS.findall(printed[j])):
                shown_for.setdefault(b, a)
    closest, written = [], []
    for how, i, j in rows:
        if how == "...":
            closest.append("...")
            written.append("...")
        elif how == "same" and not (note and ADDRESS.search(shown[i])):
            closest.append(shown[i])
            written.append(shown[i])
        elif how != "shown":
            closest.append(printed[j])
            written.append(printed[j] if exact else
                           ADDRESS.sub(lambda number: shown_for.get(number.group(0), number.group(0)), printed[j]))
    if status != 0:
        closest.append(f"[{status}]")
        written.append(f"[{status}]")
    if note:
        note += " (one number shown must be one number printed)"
    return Comparison(cost == 0 and not note and status == want_status, closest, written, note,
                      sum(how == "same" for how, _, _ in rows), sum(how == "shown" for how, _, _ in rows))


def report(shown, closest, label_shown, label_printed):
    return list(difflib.unified_diff(shown, closest, label_shown, label_printed, lineterm=""))


# Results: what each part of the run came to, as values; the verdict and the
# update are made from them at the end.

@dataclass
class Edit:
    """Where --update writes what a command printed: the document's lines
    first to end (an index and the one after), replaced with lines."""
    first: int
    end: int
    lines: list


@dataclass
class Result:
    what: str                                   # a command, file, picture or block; a note is only lines
    lines: list = field(default_factory=list)   # what to print
    failed: bool = False
    missing: str = ""                           # the tool whose lack stopped the rest of a block
    edit: "Edit | None" = None                  # a command's output as printed, an excerpt's file as it stands
    mends: "tuple | None" = None                # a diff file, and the bytes that bring it up to date
    written: bool = False                       # its output written in by the update


def failure(what, *lines):
    return Result(what, list(lines), failed=True)


def said(*lines):
    return Result("note", list(lines))


# The commands' world.

@dataclass
class World:
    work: Path           # where the commands run: the copy, or the checkout itself
    home: Path
    env: dict
    timeout: int

    def path_of(self, tool):
        return shutil.which(tool, path=self.env["PATH"])


def unusable(directory):
    """Why programs cannot be written and run in directory, or ""."""
    try:
        flags = os.statvfs(directory).f_flag
    except OSError:
        return "is missing"
    if flags & os.ST_RDONLY:
        return "is read-only"
    if flags & os.ST_NOEXEC:
        return "is mounted noexec"
    if not os.access(directory, os.W_OK | os.X_OK):
        return "cannot be written"
    return ""


def scratch_parent(options):
    """Where the scratch directory goes, and a note where it is not /tmp:
    --scratch; else /tmp, whose short fixed path keeps gdb's stack addresses
    the same from any checkout; else TMPDIR, where /tmp is read-only or
    mounted noexec, as the commands run the programs they build there; else
    the build's own scratch."""
    if options.scratch:
        return Path(options.scratch), None
    why = unusable("/tmp")
    if not why:
        return Path("/tmp"), None
    tmpdir = os.environ.get("TMPDIR", "")
    if tmpdir and not unusable(tmpdir):
        return Path(tmpdir), said(f"{options.document.name}: runs in TMPDIR ({tmpdir}), as /tmp {why}")
    build = os.environ.get("INCREMENT_DEMO_SCRATCH", "")
    if build:
        os.makedirs(build, exist_ok=True)
        if not unusable(build):
            return Path(build), said(f"{options.document.name}: runs in the build's scratch ({build}), as /tmp {why}"
                                     + (f" and TMPDIR ({tmpdir}) {unusable(tmpdir)}" if tmpdir else ""))
    raise Unreadable(f"no directory to run programs in: /tmp {why}, and TMPDIR "
                     + (f"({tmpdir}) {unusable(tmpdir)}" if tmpdir else "is not set")
                     + "; set TMPDIR to one where programs can run")


def tracked_files(checkout):
    """The files git holds in checkout, where it is the top of a git work
    tree and git is here; else None, for a copy of every file."""
    git = shutil.which("git")
    if not git or not (checkout / ".git").exists():
        return None
    # A git hook's GIT_DIR and GIT_INDEX_FILE name another directory's.
    env = {name: value for name, value in os.environ.items() if not name.startswith("GIT_")}
    listed = subprocess.run([git, "-C", str(checkout), "ls-files", "-z", "--cached"],
                            env=dict(env, LC_ALL="C"), capture_output=True, check=False)
    if listed.returncode != 0:
        return None
    return [os.fsdecode(path) for path in listed.stdout.split(b"\0") if path]


def copy_checkout(checkout, work):
    """The checkout, copied to work: the files git holds, as the work tree
    has them, so that nothing of the user's own is taken along; without git,
    every file but the build directories, .git, and the scratch directory
    itself, where it is inside the checkout."""
    tracked = tracked_files(checkout)
    if tracked is None:
        def left_out(directory, names):
            top = Path(directory) == checkout
            return [n for n in names if (top and (n == ".git" or n.startswith("build")))
                    or Path(directory, n) in (work, *work.parents)]
        shutil.copytree(checkout, work, symlinks=True, ignore=left_out)
    else:
        work.mkdir()
        for name in tracked:
            path = checkout / name
            if os.path.lexists(path):
                (work / name).parent.mkdir(parents=True, exist_ok=True)
                shutil.copy2(path, work / name, follow_symlinks=False)
    # A source the user cannot write is copied writable: the commands build
    # and patch in the copy.
    for directory, _, files in os.walk(work):
        for path in [directory] + [os.path.join(directory, f) for f in files]:
            if not os.path.islink(path):
                os.chmod(path, os.stat(path).st_mode | stat.S_IWUSR)


def make_world(scratch, checkout, in_place, timeout):
    work = checkout if in_place else scratch / "src"
    if not in_place:
        copy_checkout(checkout, work)
    home, tmp = scratch / "home", scratch / "tmp"
    home.mkdir()
    tmp.mkdir()
    env = {"PATH": os.environ.get("PATH", os.defpath), "HOME": str(home), "TMPDIR": str(tmp), "LC_ALL": "C"}
    env.update({name: os.environ[name] for name in PASSED if name in os.environ})
    return World(work, home, env, timeout)


def run(world, command):
    """What command printed, as lines, and its status; a status of None if
    it was still running at the time limit, and its group was ended. A run
    stopped on the way (a signal) ends the command's group too."""
    process = subprocess.Popen(["sh", "-c", command], cwd=world.work, env=world.env,
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, start_new_session=True)
    try:
        output, _ = process.communicate(timeout=world.timeout)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        output, _ = process.communicate()
        return output.decode("utf-8", "surrogateescape").splitlines(), None
    except BaseException:
        os.killpg(process.pid, signal.SIGKILL)
        process.wait()
        raise
    return output.decode("utf-8", "surrogateescape").splitlines(), process.returncode


def missing_tool(world, lines):
    """The tool a command's output says is missing, where it is not on the
    commands' PATH; or "trace", where this machine forbids tracing."""
    for line in lines:
        for pattern in MISSING_TOOL:
            found = pattern.match(line)
            # A relative path (./by-value) is the document's own program, no tool.
            tool = found and found.group(1)
            if tool and not ("/" in tool and not tool.startswith("/")) and not world.path_of(tool):
                return os.path.basename(tool)
    if any(FORBIDDEN_TRACE.search(line) for line in lines):
        strace = world.path_of("strace")
        if not strace or subprocess.run([strace, "-o", "/dev/null", "true"], env=world.env,
                                        capture_output=True, check=False).returncode != 0:
            return "trace"
    return None


def packages(options):
    """Each tool's package: from --tools FILE, a tools.txt; else the table the
    build hands the tests (INCREMENT_DEMO_PACKAGES, "TOOL=PACKAGE ...");
    else SOURCE_DIR's tools.txt."""
    table = os.environ.get("INCREMENT_DEMO_PACKAGES")
    if table is not None and not options.tools:
        return dict(pair.split("=", 1) for pair in table.split() if "=" in pair)
    rows = {}
    for line in Path(options.tools or options.source / "tools.txt").read_text().splitlines():
        fields = line.split()
        if len(fields) >= 2 and not fields[0].startswith("#"):
            rows[fields[0]] = fields[1]
    return rows


def build_features(options):
    """What the build is: the words of --features FILE, else those the build
    hands the tests (INCREMENT_DEMO_FEATURES)."""
    if options.features:
        return set(Path(options.features).read_text().split())
    return set(os.environ.get("INCREMENT_DEMO_FEATURES", "").split())


# The parts of a run, each a function of the document and the world.

def unmet(block, features, asked):
    """Why a block does not run here, and whether that loses a test: what it
    needs that the build is not (lost), and the opt-in conditions that no
    --with or --only gives (not lost)."""
    reasons = [f"it needs {need}, and this build is: {' '.join(sorted(features)) or 'not said'}"
               for need in block.needs if need not in features]
    lost = bool(reasons)
    reasons += [f"it runs only with --with {condition} or --only {condition}"
                for condition in block.only if condition not in asked]
    return reasons, lost


def selected(block, options):
    return block.kind == "console" and (not options.only or options.only in block.only)


def blocks_to_run(document, options):
    """The blocks this run selects whose conditions this build meets."""
    return [block for block in document.blocks if selected(block, options) and id(block) not in document.unmet]


def not_run(name, block, reasons, lost, options):
    first = block.commands[0].text.partition("\n")[0] if block.commands else ""
    result = Result("block", [f"{name}:{block.line}: not run here: {'; '.join(reasons)} ($ {first})"])
    if lost and options.no_skip:
        result.lines.append(f"{name}:{block.line}: a block that does not run is a lost test "
                            "where INCREMENT_DEMO_NO_SKIP=1")
        result.failed = True
    return result


def diff_bytes(block):
    return "".join(line + "\n" for line in block.lines).encode("utf-8", "surrogateescape")


def files_needed(blocks, running):
    """The diff blocks whose file a command that runs names."""
    commands = [command.text for block in running for command in block.commands]
    return [block for block in blocks if block.kind == "diff"
            and any(re.search(rf"(?<![\w./-]){re.escape(block.file)}(?![\w.-])", text) for text in commands)]


def refuse_readers_files(name, world, needed):
    """In place, a file the runner would write that is there with other bytes."""
    for block in needed:
        path = world.work / block.file
        if path.exists() and path.read_bytes() != diff_bytes(block):
            raise Unreadable(f"{name}:{block.line}: the runner would write {block.file} at {path}, "
                             "where a file with other bytes than this block's is; move it away")


def patch_of(block, world):
    """The diff a block is, or shows: a diff block's own bytes, an excerpt's
    diff file as the source has it; None for any other block."""
    if block.kind == "diff" and any(line.startswith("@@ ") for line in block.lines):
        return diff_bytes(block)
    path = world.work / block.file
    if block.patch and path.is_file():
        return path.read_bytes()
    return None


def stale_diffs(name, blocks, world):
    """Each diff with a hunk that does not apply cleanly to the source; a
    diff file's with the bytes that bring it up to date, where it applies
    with an offset or fuzz."""
    results = []
    for block in blocks:
        diff = patch_of(block, world)
        if diff is None:
            continue
        if not world.path_of("patch"):
            results.append(Result("file", [f"{name}:{block.line}: not checked here: patch is missing ({block.file})"],
                                  missing="patch"))
            continue
        checked = subprocess.run(["patch", "--dry-run", "--batch", "--read-only=ignore", "-p1",
                                  "-d", str(world.work)], input=diff, env=world.env,
                                 capture_output=True, check=False)
        said = (checked.stdout + checked.stderr).decode("utf-8", "surrogateescape").splitlines()
        if checked.returncode != 0 or any(not line.startswith("checking file ") for line in said):
            shown = f"{block.file}, which the excerpt shows," if block.patch else block.file
            result = failure("file", f"{name}:{block.line}: {shown} does not apply cleanly to the source as it "
                             "stands:", *said)
            bytes_now = rebased(world, diff) if block.patch and checked.returncode == 0 else None
            if bytes_now is not None:
                result.mends = (block.file, bytes_now)
            results.append(result)
    return results


def rebased(world, diff):
    """A one-file diff made again from what patch makes of the source with
    it, with as many lines of context as its hunks have; None where it is
    not one file's, or the file does not end its last line."""
    text = diff.decode("utf-8", "surrogateescape")
    old = re.findall(r"^--- a/(\S+)$", text, re.M)
    new = re.findall(r"^\+\+\+ b/(\S+)$", text, re.M)
    source = world.work / old[0] if old else None
    if len(old) != 1 or old != new or not source.is_file() or "\\ No newline" in text:
        return None
    before = source.read_text(errors="surrogateescape")
    if not before.endswith("\n"):
        return None
    context = max(len(re.match(r"( .*\n)*", hunk).group(0).splitlines())
                  for hunk in re.split(r"^@@ .*\n", text, flags=re.M)[1:])
    with tempfile.TemporaryDirectory(dir=world.env["TMPDIR"]) as apart:
        copy = Path(apart, old[0])
        copy.parent.mkdir(parents=True, exist_ok=True)
        copy.write_text(before, errors="surrogateescape")
        applied = subprocess.run(["patch", "--batch", "--silent", "--no-backup-if-mismatch", "-p1", "-d", apart],
                                 input=diff, env=world.env, capture_output=True, check=False)
        if applied.returncode != 0:
            return None
        after = copy.read_text(errors="surrogateescape")
    lines = difflib.unified_diff(before.splitlines(True), after.splitlines(True), f"a/{old[0]}", f"b/{old[0]}",
                                 n=context)
    return "".join(lines).encode("utf-8", "surrogateescape")


def pictures(name, blocks):
    """Each number of a picture that no command is shown to print."""
    shown = {number for b in blocks for c in b.commands for line in c.shown for number in NUMBER.findall(line)}
    return [failure("picture", f"{name}:{block.line}: {number} is not a number that a command here is shown to print")
            for block in blocks if block.kind == "picture"
            for number in dict.fromkeys(n for line in block.lines for n in NUMBER.findall(line))
            if number not in shown]


def excerpt(name, block, world):
    """Whether an excerpt is lines of its file as they stand; where it is
    not, the update's edit: the file's lines in place of those that changed,
    and those added between them. Where a line shown is gone, or none is
    still the file's to place the rest by, the update cannot tell what the
    excerpt meant, and leaves it."""
    path = world.work / block.file
    if not path.is_file():
        return failure("file", f"{name}:{block.line}: an excerpt of {block.file}, which is not there")
    shown = ["..."] + block.lines + ["..."]
    compared = compare(shown, path.read_text(errors="surrogateescape").splitlines(), 0, str, exact=True)
    if compared.matched:
        return Result("file")
    result = failure("file", f"{name}:{block.line}: the excerpt is not lines of {block.file} as they stand:",
                     *report(shown, compared.closest, f"shown at {name}:{block.line}", f"in {block.file}"))
    if compared.same and not compared.dropped:
        result.edit = Edit(block.first, block.first + len(block.lines),
                           [block.indent + line if line else line for line in compared.written[1:-1]])
    return result


def console(name, block, world, as_shown, known, options, missing_before=None):
    """Runs a block's commands in turn: a result for each, as it ends,
    after a note that names it as it starts. missing_before is the tool
    whose lack cut short a block earlier in this block's section."""
    for command in block.commands:
        yield said(*[("$ " if k == 0 else "> ") + text for k, text in enumerate(command.text.split("\n"))])
        if options.printed:
            lines, status = options.printed.read_text(errors="surrogateescape").splitlines(), 0
        else:
            lines, status = run(world, command.text)
        if status is None:
            yield failure("command", f"{name}:{command.line}: still running after {world.timeout:g} s, and ended: "
                         f"{command.text}")
            return
        compared = compare(command.shown, lines, status, as_shown)
        edit = Edit(command.first, command.first + len(command.shown),
                    [block.indent + line if line else line for line in compared.written])
        if compared.matched:
            yield Result("command", edit=edit)
            continue
        tool = missing_tool(world, lines)
        if tool:
            if tool == "trace":
                why = "this machine forbids tracing a program"
            elif tool in known:
                why = f"{tool} is missing (Debian: {known[tool]})"
            else:
                why = f"{tool} is missing, and tools.txt has no row for it"
            yield Result("command", [f"{name}:{command.line}: cannot run here: {why}"], missing=tool)
            return
        if missing_before:
            yield Result("command", [f"{name}:{command.line}: not counted: it may depend on what {missing_before} "
                                     "did not do, earlier in its section"], missing=missing_before)
            return
        result = failure("command", f"{name}:{command.line}: what it printed is not what is shown:",
                        *report(command.shown, compared.closest, f"shown at {name}:{command.line}", "printed"))
        if compared.note:
            result.lines.append(compared.note)
        # CI, where a run cannot be repeated to look closer, shows it all.
        if options.verbose:
            result.lines += [f"{name}:{command.line}: all it printed:"] + lines
        result.edit = edit
        yield result


def run_blocks(document, world, options, as_shown):
    """The results of the document's blocks, in its order, as they come."""
    name = document.name
    missing_in = {}      # the tool whose lack cut a block short, by section
    for block in document.blocks:
        if block.kind == "excerpt":
            yield excerpt(name, block, world)
        elif selected(block, options):
            if id(block) in document.unmet:
                reasons, lost = document.unmet[id(block)]
                yield not_run(name, block, reasons, lost, options)
                continue
            for result in console(name, block, world, as_shown, document.packages, options,
                                  missing_in.get(block.section)):
                if result.missing:
                    missing_in.setdefault(block.section, result.missing)
                yield result


# The update: the check's own output.

def updated(lines, edits):
    """The document with each command's output as the update writes it."""
    out, index = [], 0
    for change in sorted(edits, key=lambda change: change.first):
        out += lines[index:change.first] + change.lines
        index = change.end
    return out + lines[index:]


def unsafe(edits):
    """A printed line that, written in, would read as a command or the end of
    a block: what the next run would then do."""
    for edit in edits:
        for k, line in enumerate(edit.lines):
            stripped = line.lstrip(" ")
            if stripped.startswith("$ ") or re.match(r"^```", stripped) or (k == 0 and stripped.startswith("> ")):
                return line
    return None


def write_beside(document, text):
    """text in place of document, through a temporary file beside it, so
    that the rename stays on its filesystem, with the document's mode."""
    handle, temporary = tempfile.mkstemp(prefix=f".{document.name}.", dir=document.parent)
    try:
        with os.fdopen(handle, "w", encoding="utf-8", errors="surrogateescape", newline="") as out:
            out.write(text)
        os.chmod(temporary, stat.S_IMODE(document.stat().st_mode))
        os.replace(temporary, document)
    except BaseException:
        Path(temporary).unlink(missing_ok=True)
        raise


# The command line, and the three stages of a run: prepare, run, conclude.

def switch(variable):
    """A switch whose default is the environment's: VARIABLE=1."""
    return os.environ.get(variable) == "1"


def arguments(argv):
    parser = argparse.ArgumentParser(prog="transcript.py", description=__doc__.partition("\n")[0])
    parser.add_argument("--update", action="store_true", help="write what the commands print into DOCUMENT")
    parser.add_argument("--in-place", action="store_true", help="run in SOURCE_DIR itself, not in a copy")
    parser.add_argument("--commands", action="store_true", help="print the console blocks' commands")
    parser.add_argument("--with", dest="conditions", action="append", default=[], metavar="CONDITION",
                        help="run the blocks with this condition too")
    parser.add_argument("--only", metavar="CONDITION", help="run only the blocks with this condition")
    parser.add_argument("--features", metavar="FILE", help="what the build is: gcc, gcc-12, cmake-3.25, ... "
                        "(default: INCREMENT_DEMO_FEATURES's words)")
    parser.add_argument("--tools", metavar="FILE", help="the tools' packages, as tools.txt gives them "
                        "(default: INCREMENT_DEMO_PACKAGES, else SOURCE_DIR/tools.txt)")
    parser.add_argument("--printed", type=Path, metavar="FILE", help="what the one command that runs printed, "
                        "where it ran elsewhere and exited 0: compared, and the command not run")
    parser.add_argument("--timeout", type=float, default=300, metavar="SECONDS", help="a command's time limit")
    parser.add_argument("--scratch", metavar="DIR", help="where to make the scratch directory (default: /tmp, "
                        "or TMPDIR where programs cannot run from /tmp)")
    parser.add_argument("--name", default=os.environ.get("INCREMENT_DEMO_TEST_NAME"),
                        help="the name the run reports itself by (INCREMENT_DEMO_TEST_NAME; else DOCUMENT's)")
    parser.add_argument("--no-skip", action="store_true", default=switch("INCREMENT_DEMO_NO_SKIP"),
                        help="fail where a tool is missing (INCREMENT_DEMO_NO_SKIP=1)")
    parser.add_argument("--verbose", action="store_true", default=switch("INCREMENT_DEMO_TRANSCRIPT_VERBOSE"),
                        help="show all that a command that differs printed (INCREMENT_DEMO_TRANSCRIPT_VERBOSE=1)")
    parser.add_argument("document", type=Path)
    parser.add_argument("source", type=Path)
    options = parser.parse_args(argv)
    if options.only:
        options.conditions.append(options.only)
    options.name = options.name or options.document.name
    return options


@dataclass
class Document:
    name: str            # its file's name, as its lines are named in reports
    path: Path
    text: str
    lines: list
    blocks: list
    features: set
    packages: dict       # each tool's Debian package: the tools' table
    unmet: dict          # for each console block that does not run here: why, and whether a test is lost


def prepare(options):
    """The document, read, and what the run needs to know before it starts."""
    name, path, checkout = options.document.name, options.document, options.source
    if not path.is_file() or not checkout.is_dir():
        raise Unreadable(f"no document {path}, or no source directory {checkout}")
    text = path.resolve().read_text(errors="surrogateescape")
    blocks = parse(name, text.splitlines())
    # A condition asked for that no block has is a typing error, not a pass.
    for condition in options.conditions:
        if not any(condition in block.only for block in blocks):
            raise Unreadable(f"{name} has no block marked only={condition}")
    features = build_features(options)
    unmet_here = {id(block): reasons for block in blocks if block.kind == "console"
                  for reasons in [unmet(block, features, options.conditions)] if reasons[0]}
    document = Document(name, path.resolve(), text, text.splitlines(), blocks, features, packages(options),
                        unmet_here)
    if options.printed:
        running = [command for block in blocks_to_run(document, options) for command in block.commands]
        if len(running) != 1:
            raise Unreadable(f"--printed is one command's output, and {len(running)} would run")
    return document


def bring_up_to_date(document, result, world, options):
    """A diff file that applies with an offset or fuzz, written again from
    what it makes of the source, in the source and in the copy, before any
    command applies it: the update's first step."""
    file, bytes_now = result.mends
    for root in dict.fromkeys((options.source.resolve(), world.work)):
        write_beside(root / file, bytes_now.decode("utf-8", "surrogateescape"))
    result.failed, result.written = False, True
    result.lines = [f"{document.name}: brought {file} up to date with the source; 'git diff {file}' shows it"]


def check_diffs(document, world, options, report):
    """Each diff checked against the source, before any command runs; with
    --update, a diff file that applies with an offset or fuzz brought up to
    date first. The run stops where one is still stale."""
    stale = stale_diffs(document.name, document.blocks, world)
    for result in stale:
        if options.update and result.mends:
            bring_up_to_date(document, result, world, options)
        report(result)
    failed = sum(result.failed for result in stale)
    if failed:
        raise Unreadable(f"{document.name}: {failed} diff(s) to bring up to date with the source, "
                         "before any command runs")


@contextlib.contextmanager
def world_of(document, options, report):
    """The commands' world, for the length of the run: the scratch directory
    and the copy, and the diffs' files the commands name; all of it removed
    at the end, in place only the files the run wrote."""
    parent, where = scratch_parent(options)
    if where:
        report(where)
    scratch = Path(tempfile.mkdtemp(prefix="transcript.", dir=parent))
    written = []
    try:
        world = make_world(scratch, options.source.resolve(), options.in_place, options.timeout)
        needed = files_needed(document.blocks, blocks_to_run(document, options))
        if options.in_place:
            refuse_readers_files(document.name, world, needed)
        # In the copy, the block's bytes, whatever the copy holds; in place,
        # only a file that is not there yet, removed at the end.
        for block in needed:
            path = world.work / block.file
            if not options.in_place or not path.exists():
                path.write_bytes(diff_bytes(block))
                written.append(path)
        yield world
    finally:
        if options.in_place:
            for path in written:
                path.unlink(missing_ok=True)
        shutil.rmtree(scratch, ignore_errors=True)


def run_document(document, options, report):
    """The results of the run, each handed to report as it comes, and why
    it stopped before its end, if it did."""
    results = []

    def keep(result):
        results.append(result)
        report(result)
    try:
        with world_of(document, options, keep) as world:
            check_diffs(document, world, options, keep)
            compiler = world.path_of("c++")
            as_shown = path_rule([(str(world.work), "."), (str(world.home), "~")]
                                 + ([(compiler, "/usr/bin/c++")] if compiler and compiler != "/usr/bin/c++" else []))
            for result in pictures(document.name, document.blocks):
                keep(result)
            for result in run_blocks(document, world, options, as_shown):
                keep(result)
    except Unreadable as unreadable:
        return results, str(unreadable)
    return results, None


def print_result(result):
    if result.lines:
        print("\n".join(result.lines), flush=True)


def update(document, results):
    """Writes what the commands printed into the document: whether it wrote
    it, and why it refused, if it did. A command's output written in is no
    longer a failure."""
    edits = [result.edit for result in results if result.edit]
    line = unsafe(edits)
    if line is not None:
        return False, f"{document.name}: not updated: a line printed, '{line}', would read as a command or the end of a block"
    if document.path.read_text(errors="surrogateescape") != document.text:
        return False, f"{document.name} changed while its commands ran: not updated"
    new = updated(document.lines, edits)
    wrote = new != document.lines
    if wrote:
        write_beside(document.path, "".join(line + "\n" for line in new))
    for result in results:
        if result.edit:
            result.failed, result.written = False, True
    return wrote, None


def verdict(document, results, options):
    """The status, and its last line, from the results of a whole run,
    after the update where there was one."""
    name, known = document.name, document.packages
    failures = sum(result.failed for result in results)
    written = any(result.written for result in results)
    missing = list(dict.fromkeys(result.missing for result in results if result.missing))
    if failures:
        return 1, f"{name}: {failures} failed" + (", which --update leaves to you" if written else "")
    if missing:
        unknown = [tool for tool in missing if tool != "trace" and tool not in known]
        if unknown:
            return 1, f"FAIL [{options.name}]: tools.txt has no row for {', '.join(unknown)}, which {name} runs"
        why = "; ".join("this machine forbids tracing a program" if tool == "trace"
                        else f"{tool} is missing (Debian: {known[tool]})" for tool in missing)
        message = f"{name}: the rest is as shown; not run, as {why}"
        if options.no_skip:
            return 1, f"FAIL [{options.name}]: cannot skip, as INCREMENT_DEMO_NO_SKIP=1: {message}"
        return SKIPPED, f"SKIP [{options.name}]: {message}"
    ran = sum(result.what == "command" and not result.missing for result in results)
    if written:
        return 0, f"{name}: {ran} commands run, and it shows what each printed"
    return 0, f"{name}: {ran} commands run, and each printed what it shows"


def mending(options):
    """The command that writes in what this run's commands printed: this run
    again, with --update, by the build's launcher where it was run through
    one (INCREMENT_DEMO_RUNNER)."""
    words = [os.environ.get("INCREMENT_DEMO_RUNNER") or "transcript/transcript.py", "--update"]
    if options.in_place:
        words.append("--in-place")
    words += [f"--with {condition}" for condition in options.conditions if condition != options.only]
    if options.only:
        words.append(f"--only {options.only}")
    return " ".join(words + [str(options.document), str(options.source)])


def conclude(document, options, results, stopped):
    """Updates the document where asked to, and says the verdict: its
    status, the same for the check and the update."""
    if options.update and not stopped:
        wrote, stopped = update(document, results)
        if wrote:
            print(f"{document.name}: wrote in what the commands print and the files hold; "
                  f"'git diff {options.document}' shows it")
    if stopped:
        status, last = 1, f"FAIL [{options.name}]: {stopped}"
    else:
        status, last = verdict(document, results, options)
    if status == 1 and not options.update and any(result.failed and (result.edit or result.mends)
                                                  for result in results):
        last += (f"\n{document.name}: where it changed on purpose, '{mending(options)}' writes in what the "
                 "commands print and the files hold")
    print(last, file=sys.stderr if status == SKIPPED or last.startswith("FAIL") else sys.stdout)
    return status


def main(argv):
    options = arguments(argv)
    try:
        document = prepare(options)
    except (Unreadable, OSError) as unreadable:
        print(f"FAIL [{options.name}]: {unreadable}", file=sys.stderr)
        return 1
    if options.commands:
        for block in document.blocks:
            if selected(block, options):
                print("\n".join(command.text for command in block.commands))
        return 0
    results, stopped = run_document(document, options, print_result)
    return conclude(document, options, results, stopped)


class Stopped(BaseException):
    """A signal that stops the run, raised where it arrives, so that the run
    ends its commands and removes what it wrote on the way out."""

    def __init__(self, signum):
        super().__init__(signal.Signals(signum).name)
        self.signum = signum


def stop(signum, _frame):
    raise Stopped(signum)


if __name__ == "__main__":
    for signum in (signal.SIGHUP, signal.SIGINT, signal.SIGTERM):
        signal.signal(signum, stop)
    sys.stdout.reconfigure(encoding="utf-8", errors="surrogateescape", line_buffering=True)
    sys.stderr.reconfigure(encoding="utf-8", errors="surrogateescape")
    try:
        sys.exit(main(sys.argv[1:]))
    except Stopped as stopped:
        # Cleaned up: now die of the signal, as make and the shells expect
        # of what they stop, so that CTest says the test was interrupted.
        sys.stdout.flush()
        signal.signal(stopped.signum, signal.SIG_DFL)
        os.kill(os.getpid(), stopped.signum)
