#!/usr/bin/env python3
"""Runs the commands a document shows and compares what they print with what
it shows; with --update, writes what they printed into it.

usage: transcript.py [--update] [--in-place] [--with CONDITION]... [--only CONDITION]
                     DOCUMENT SOURCE_DIR
       transcript.py --commands [--only CONDITION] DOCUMENT SOURCE_DIR
                     prints the commands of the console blocks (with --only,
                     of those with that condition), to run them elsewhere

This header is the home of the runner's rules; each is held by a document of
tests/transcripts/, beside the report the runner must print for it.

Blocks. A document is read only through its fenced blocks, by their info
string; any other block, and everything outside blocks, is the reader's:

  ```console [only=CONDITION,...]
  $ COMMAND          a command ("> " lines continue it)
  LINES              what it prints, stdout and stderr together, where
  ...                a line of its own stands for any lines, or none,
  [N]                and a last line [N] for exit status N (else 0)
  ```
  ```diff NAME       written to the file NAME before the first command runs;
                     it must apply to the source as it stands, as patch -p1
                     applies it, with no offset, fuzz or failed hunk, which
                     is checked before any command runs
  ```LANG from=FILE  an excerpt: its lines, "..." standing for any, are
                     lines of FILE as they stand, in order, compared exactly
  ```LANG numbers=shown
                     a picture: each of its hexadecimal numbers must be one
                     that a console block shows; --update changes it as it
                     changes that

Conditions. only= gives a block's conditions, all of which must hold: gcc,
that the commands' compiler (c++) is GCC; gcc-N, that it is GCC N; cmake-X.Y,
that cmake is CMake X.Y; any other word, that --with or --only names it (and
with --only, only the blocks with that condition run). A block that does not
run says so. Where INCREMENT_DEMO_NO_SKIP=1, as in CI, one whose compiler or
CMake is not this one fails. A condition asked for that no block has fails.

Where the commands run. In order, each under sh, with no input, for 300 s at
most, in a copy of SOURCE_DIR without its build directories and .git (in
SOURCE_DIR itself with --in-place). The copy, HOME and TMPDIR are the
runner's own, in a scratch directory under /tmp, whatever the caller's TMPDIR
says: gdb's stack addresses move with the length of these paths. A command
gets only this environment: PATH, HOME, TMPDIR, LC_ALL=C, and those of PASSED
below that are set. In place, where a diff's file is already there with other
bytes, the run stops before any command runs; at the end it removes the files
it wrote, and only those.

What may differ. Before comparing, the copy's path is shown as ".", HOME as
"~", the path that c++ is found at as "/usr/bin/c++", and hexadecimal numbers
compare alike (addresses), but for an instruction's immediate operand ($0x1),
which is the lesson's content. In one command's output a number shown twice
must be printed as one number twice, and two numbers shown as two.

Reports. Where a command prints other than is shown, the runner prints a
unified diff of the two and goes on to the end of the document; the test
fails if any command did. A command whose output says a tool it ran is not
there ("sh: 1: gdb: not found", "env: 'valgrind': No such file or
directory", a Perl script's "open3: exec of readelf ... failed: No such file
or directory"), where that tool is not on PATH, is not counted, the rest of
its block does not run, and the test is skipped, naming the tool's package
from tests/tools.txt (which must have a row for it), unless another command
failed. So is a command that could not trace, where this machine forbids it.
With INCREMENT_DEMO_TRANSCRIPT_VERBOSE=1, as in CI, a command that differs
shows all it printed too.

Update. --update writes every line each command that ran printed, numbers
too, "..." kept, in place of what it shows, and gives a picture the numbers
those commands printed; commands, excerpts and prose stay. Before it writes,
it checks that every other line of the document is as it was read, and where
one is not, it writes nothing and fails. It writes a temporary file beside
the document and renames it over it.
"""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
from dataclasses import dataclass, field
from pathlib import Path

sys.dont_write_bytecode = True  # no __pycache__ beside the sources
import init  # noqa: E402  (tests/init.py, beside this script)
from init import fail, package_of

# The caller's variables a command gets, where they are set: how many jobs a
# build and ctest run (CI's every core), and CI's settings for the tests that
# the README's test command runs. Nothing else of the caller's reaches them.
PASSED = (
    "CMAKE_BUILD_PARALLEL_LEVEL",
    "CTEST_PARALLEL_LEVEL",
    "INCREMENT_DEMO_NO_SKIP",
    "INCREMENT_DEMO_TRANSCRIPT_VERBOSE",
)
COMMAND_SECONDS = 300
USAGE = ("usage: transcript.py [--update] [--in-place] [--with CONDITION]... [--only CONDITION] "
         "DOCUMENT SOURCE_DIR")

# A hexadecimal number, and one that varies from machine to machine: any but
# an instruction's immediate operand.
NUMBER = re.compile(r"0x[0-9a-f]+")
ADDRESS = re.compile(r"(?<!\$)0x[0-9a-f]+")
# What reports a tool that is missing, each with the tool's name.
MISSING_TOOL = (
    re.compile(r"^\S+: \d+: (\S+): not found$"),  # dash
    re.compile(r"^env: '([^']+)': No such file or directory$"),
    re.compile(r"^open3: exec of (\S+) .*failed: No such file or directory at .*$"),  # Perl
)
FORBIDDEN_TRACE = re.compile(r"ptrace.*Operation not permitted")

# The document.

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
    argument: str        # a console block's conditions, a diff's or an excerpt's file
    first: int           # the index of its first line inside the fences
    lines: list = field(default_factory=list)
    commands: list = field(default_factory=list)

    def conditions(self):
        return [word for word in self.argument.split(",") if word]


def block_kind(words):
    option = {word.split("=", 1)[0]: word.split("=", 1)[1] for word in words[1:] if "=" in word}
    if words and words[0] == "console":
        return "console", option.get("only", "")
    if "from" in option:
        return "excerpt", option["from"]
    if option.get("numbers") == "shown":
        return "picture", ""
    if words and words[0] == "diff" and len(words) > 1 and "=" not in words[1]:
        return "diff", words[1]
    return "", ""


class Unreadable(Exception):
    """A document whose blocks cannot be read."""


def parse(name, lines):
    """The blocks of a document, given as its lines."""
    blocks = []
    block = None
    for index, raw in enumerate(lines):
        number = index + 1
        if block is None:
            opening = re.match(r"^( *)```(.*)$", raw)
            if opening:
                kind, argument = block_kind(opening.group(2).split())
                if kind in ("diff", "excerpt") and (Path(argument).is_absolute() or ".." in Path(argument).parts):
                    raise Unreadable(f"{name}:{number}: {argument} is not a file of the source")
                block = Block(kind, number, opening.group(1), argument, index + 1)
                blocks.append(block)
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


def skeleton(name, lines):
    """What an update must leave as it is: every line but the commands'
    output, and the pictures but for their numbers."""
    blocks = parse(name, lines)
    outputs = {i for b in blocks for c in b.commands for i in range(c.first, c.first + len(c.shown))}
    pictures = {i for b in blocks if b.kind == "picture" for i in range(b.first, b.first + len(b.lines))}
    return [NUMBER.sub("0x_", line) if i in pictures else line
            for i, line in enumerate(lines) if i not in outputs]


# Comparing what is shown with what was printed.

@dataclass
class Comparison:
    matched: bool
    closest: list        # what is shown, as this run would show it
    printed: list        # every line as printed, "..." kept: what --update writes
    pairs: list          # (shown, printed) for each number of a line that matched
    note: str = ""


class Alike:
    """The rules that make what is shown and what was printed alike."""

    def __init__(self, paths):
        self.paths = [(path, shown) for path, shown in paths if path]

    def light(self, text):
        for path, shown in self.paths:
            text = text.replace(path, shown)
        return text.rstrip(" \t")

    @staticmethod
    def alike(text):
        return ADDRESS.sub("0x_", text)


def change_cost(shown, printed):
    """What printing one line in place of another costs: 0 where they are
    alike, else from 1 to 2, the less the more words they share."""
    if shown == printed:
        return 0
    a, b = shown.split(), printed.split()
    if not a and not b:
        return 2
    have = {}
    for word in a:
        have[word] = have.get(word, 0) + 1
    shared = 0
    for word in b:
        if have.get(word, 0) > 0:
            have[word] -= 1
            shared += 1
    return 2 - 2 * shared / (len(a) + len(b))


def compare(shown, got, status, alike, exact=False):
    """Whether the lines got, printed with status, are what shown shows. The
    least-cost alignment: a line shown and printed alike costs nothing, and
    "..." takes any lines for nothing; a line shown and not printed, or
    printed and not shown, costs 2, and one in place of another less, the more
    words they share. So a line that changed is shown as changed, beside the
    line it was."""
    shown = list(shown)
    want_status = 0
    status_line = None
    if shown and re.fullmatch(r"\[\d+\]", shown[-1]):
        status_line = shown.pop()
        want_status = int(status_line[1:-1])
    light = (lambda text: text.rstrip(" \t")) if exact else alike.light
    same = (lambda text: text) if exact else alike.alike
    wl = [light(line) for line in shown]
    wn = [same(line) for line in wl]
    gl = [light(line) for line in got]
    gn = [same(line) for line in gl]
    m, n = len(shown), len(got)
    cost = [[0.0] * (n + 1) for _ in range(m + 1)]
    for j in range(n + 1):
        cost[0][j] = 2 * j
    for i in range(1, m + 1):
        for j in range(n + 1):
            if wn[i - 1] == "...":
                best = cost[i - 1][j]
                if j > 0:
                    best = min(best, cost[i][j - 1])
            else:
                best = cost[i - 1][j] + 2
                if j > 0:
                    best = min(best, cost[i][j - 1] + 2,
                               cost[i - 1][j - 1] + change_cost(wn[i - 1], gn[j - 1]))
            cost[i][j] = best
    # Back from the end: each row is (shown line, printed line, index shown
    # of a line that matched).
    rows = []
    i, j = m, n
    while i > 0 or j > 0:
        if i > 0 and wn[i - 1] == "...":
            if j > 0 and cost[i][j] == cost[i][j - 1]:
                j -= 1
                continue
            rows.append((shown[i - 1], shown[i - 1], None))
            i -= 1
        elif i > 0 and j > 0 and cost[i][j] == cost[i - 1][j - 1] + change_cost(wn[i - 1], gn[j - 1]):
            if wn[i - 1] == gn[j - 1]:
                rows.append((shown[i - 1], gl[j - 1], i - 1))
            else:
                rows.append((None, gl[j - 1], None))
            i -= 1
            j -= 1
        elif j > 0 and cost[i][j] == cost[i][j - 1] + 2:
            rows.append((None, gl[j - 1], None))
            j -= 1
        else:
            i -= 1
    rows.reverse()
    # One number shown is one number printed, and two are two.
    pairs, note = [], ""
    printed_as, shown_as = {}, {}
    for shown_line, printed_line, index in rows:
        if index is None:
            continue
        for a, b in zip(ADDRESS.findall(shown_line), ADDRESS.findall(printed_line)):
            if not note and printed_as.get(a, b) != b:
                note = f"{a} is shown twice, and two numbers are printed: {printed_as[a]} and {b}"
            elif not note and shown_as.get(b, a) != a:
                note = f"{shown_as[b]} and {a} are shown, and one number is printed for both: {b}"
            printed_as[a], shown_as[b] = b, a
            pairs.append((a, b))
    closest = []
    for shown_line, printed_line, index in rows:
        kept = shown_line is not None and not (note and index is not None and ADDRESS.search(shown_line))
        closest.append(shown_line if kept else printed_line)
    printed = [printed_line for _, printed_line, _ in rows]
    if status != 0:
        closest.append(f"[{status}]")
        printed.append(f"[{status}]")
    if note:
        note += " (one number shown must be one number printed)"
    matched = cost[m][n] == 0 and not note and status == want_status
    return Comparison(matched, closest, printed, pairs, note)


def unified_diff(old, new, old_label, new_label):
    """old and new as diff -u shows them: a longest common subsequence, each
    change's removed lines before its added ones, three lines of context."""
    m, n = len(old), len(new)
    common = [[0] * (n + 1) for _ in range(m + 1)]
    for i in range(m - 1, -1, -1):
        for j in range(n - 1, -1, -1):
            common[i][j] = common[i + 1][j + 1] + 1 if old[i] == new[j] else max(common[i + 1][j], common[i][j + 1])
    # Each step: (" ", "-" or "+", old index, new index), front to back.
    steps = []
    i = j = 0
    while i < m or j < n:
        if i < m and j < n and old[i] == new[j]:
            steps.append((" ", i, j))
            i += 1
            j += 1
        elif j >= n or (i < m and common[i + 1][j] >= common[i][j + 1]):
            steps.append(("-", i, j))
            i += 1
        else:
            steps.append(("+", i, j))
            j += 1
    changed = [k for k, step in enumerate(steps) if step[0] != " "]
    if not changed:
        return []
    out = [f"--- {old_label}", f"+++ {new_label}"]
    hunks = []
    for k in changed:
        if hunks and k - hunks[-1][1] <= 2 * 3 + 1:
            hunks[-1][1] = k
        else:
            hunks.append([k, k])
    for first, last in hunks:
        first, last = max(0, first - 3), min(len(steps) - 1, last + 3)
        part = steps[first:last + 1]
        old_count = sum(1 for s in part if s[0] != "+")
        new_count = sum(1 for s in part if s[0] != "-")

        def span(start, count):
            return f"{start + 1}" if count == 1 else f"{start + (1 if count else 0)},{count}"

        out.append(f"@@ -{span(part[0][1], old_count)} +{span(part[0][2], new_count)} @@")
        out.extend(kind + (old[i] if kind != "+" else new[j]) for kind, i, j in part)
    return out


# The commands' world.

def compiler_of_commands(env):
    """The compiler c++ is, as CMake names it ("GNU 12.2.0"), or None."""
    try:
        macros = subprocess.run(["c++", "-dM", "-E", "-x", "c++", "/dev/null"], env=env,
                                capture_output=True, text=True, check=False).stdout
    except OSError:
        return None
    value = dict(re.findall(r"^#define (\w+) (.*)$", macros, re.M))
    if "__clang__" in value:
        return "Clang " + ".".join(value.get(f"__clang_{part}__", "?") for part in ("major", "minor", "patchlevel"))
    if "__GNUC__" in value:
        return "GNU " + ".".join(value.get(part, "?") for part in ("__GNUC__", "__GNUC_MINOR__", "__GNUC_PATCHLEVEL__"))
    return None


def cmake_version(env):
    try:
        first = subprocess.run(["cmake", "--version"], env=env, capture_output=True, text=True,
                               check=False).stdout.partition("\n")[0]
    except OSError:
        return None
    return first[len("cmake version "):] if first.startswith("cmake version ") else None


class World:
    """Where the commands run, and what they get."""

    def __init__(self, scratch, source, in_place):
        self.src = source if in_place else scratch / "src"
        self.home = scratch / "home"
        self.tmp = scratch / "tmp"
        self.home.mkdir()
        self.tmp.mkdir()
        if not in_place:
            def left_out(directory, names):
                return [n for n in names if n == ".git" or n.startswith("build")] \
                    if Path(directory) == source else []
            shutil.copytree(source, self.src, symlinks=True, ignore=left_out)
        self.env = {"PATH": os.environ.get("PATH", os.defpath), "HOME": str(self.home),
                    "TMPDIR": str(self.tmp), "LC_ALL": "C"}
        self.env.update({name: os.environ[name] for name in PASSED if name in os.environ})
        self._compiler = self._cmake = False

    def compiler(self):
        if self._compiler is False:
            self._compiler = compiler_of_commands(self.env)
        return self._compiler

    def cmake(self):
        if self._cmake is False:
            self._cmake = cmake_version(self.env)
        return self._cmake

    def alike(self):
        compiler = shutil.which("c++", path=self.env["PATH"])
        return Alike([(str(self.src), "."), (str(self.home), "~"),
                      (compiler if compiler != "/usr/bin/c++" else None, "/usr/bin/c++")])

    def run(self, command):
        """What command printed, as lines, and its status; None if it hung."""
        process = subprocess.Popen(["sh", "-c", command], cwd=self.src, env=self.env,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT, start_new_session=True)
        try:
            output, _ = process.communicate(timeout=COMMAND_SECONDS)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.communicate()
            return None, None
        text = output.decode("utf-8", "surrogateescape")
        return text.splitlines(), process.returncode

    def unable(self, name, lines):
        """Why a command that printed other than is shown could not run
        here, if that is why."""
        for line in lines:
            for pattern in MISSING_TOOL:
                found = pattern.match(line)
                if not found or shutil.which(found.group(1), path=self.env["PATH"]):
                    continue
                tool = os.path.basename(found.group(1))
                package = package_of(tool)
                if package is None:
                    fail(f"tests/tools.txt has no row for {tool}, which {name} runs")
                return f"{tool} is missing (Debian: {package})"
        if any(FORBIDDEN_TRACE.search(line) for line in lines):
            strace = shutil.which("strace", path=self.env["PATH"])
            if not strace or subprocess.run([strace, "-o", "/dev/null", "true"], env=self.env,
                                            capture_output=True, check=False).returncode != 0:
                return "this machine forbids tracing a program"
        return None


# The run.

class Run:
    def __init__(self, name, blocks, world, options):
        self.name = name
        self.blocks = blocks
        self.world = world
        self.options = options
        self.alike = world.alike()
        self.failures = self.excerpts_differ = self.pictures_differ = self.commands = 0
        self.differs = False
        self.not_run = []
        self.edits = {}          # the index of a first line: (the index after the last, new lines)
        self.pairs = []
        self.written = []
        self.files_written = False

    def not_here(self, reason):
        if reason not in self.not_run:
            self.not_run.append(reason)

    def report(self, shown, line, closest, label="printed"):
        for text in unified_diff(shown, closest, f"shown at {self.name}:{line}", label):
            print(text)

    def check_reader_files(self):
        """In place, a file of a diff's name that is there with other bytes
        is the reader's: the run stops before any command runs."""
        for block in self.blocks:
            if block.kind != "diff":
                continue
            path = self.world.src / block.argument
            if path.exists() and path.read_bytes() != diff_bytes(block):
                fail(f"{self.name}:{block.line}: {block.argument} is there already, with other bytes "
                     f"than this block's; move it away, as the commands would overwrite it")

    def check_diffs(self):
        stale = 0
        for block in self.blocks:
            if block.kind != "diff" or not any(line.startswith("@@ ") for line in block.lines):
                continue
            if not shutil.which("patch", path=self.world.env["PATH"]):
                reason = f"patch is missing (Debian: {package_of('patch')})"
                print(f"{self.name}:{block.line}: not checked here: {reason} ({block.argument})")
                self.not_here(reason)
                continue
            checked = subprocess.run(["patch", "--dry-run", "--batch", "-p1", "-d", str(self.world.src)],
                                     input=diff_bytes(block), env=self.world.env, capture_output=True,
                                     check=False)
            said = (checked.stdout + checked.stderr).decode("utf-8", "surrogateescape").splitlines()
            if checked.returncode != 0 or any(not line.startswith("checking file ") for line in said):
                print(f"{self.name}:{block.line}: {block.argument} does not apply cleanly to the source as it stands:")
                print("\n".join(said))
                stale += 1
        if stale:
            fail(f"{self.name}: {stale} diff(s) to bring up to date with the source, before any command runs")

    def check_pictures(self):
        shown = {number for b in self.blocks for c in b.commands for line in c.shown
                 for number in NUMBER.findall(line)}
        for block in self.blocks:
            if block.kind != "picture":
                continue
            for number in dict.fromkeys(n for line in block.lines for n in NUMBER.findall(line)):
                if number not in shown:
                    print(f"{self.name}:{block.line}: {number} is not a number that a command here is shown to print")
                    self.failures += 1
                    self.pictures_differ += 1

    def write_files(self):
        for block in self.blocks:
            if block.kind != "diff":
                continue
            path = self.world.src / block.argument
            if path.exists():
                continue  # the same bytes, checked before: the reader's, left as it is
            path.write_bytes(diff_bytes(block))
            self.written.append(path)
        self.files_written = True

    def excerpt(self, block):
        path = self.world.src / block.argument
        if not path.is_file():
            fail(f"{self.name}:{block.line}: an excerpt of {block.argument}, which is not there")
        shown = ["..."] + block.lines + ["..."]
        lines = path.read_text(errors="surrogateescape").splitlines()
        compared = compare(shown, lines, 0, self.alike, exact=True)
        if not compared.matched:
            self.failures += 1
            self.excerpts_differ += 1
            print(f"{self.name}:{block.line}: the excerpt is not lines of {block.argument} as they stand:")
            self.report(shown, block.line, compared.closest, f"in {block.argument}")

    def unmet(self, block):
        """Why a block's conditions do not hold here, and whether that loses a test."""
        reasons, lost = [], False
        for condition in block.conditions():
            if condition == "gcc" or re.fullmatch(r"gcc-\d+", condition):
                compiler = self.world.compiler()
                version = condition[len("gcc-"):] if condition != "gcc" else None
                if not compiler or not compiler.startswith("GNU ") or (
                        version and compiler[len("GNU "):].split(".")[0] != version):
                    reasons.append(f"it needs {condition}, and the compiler is {compiler or 'not known'}")
                    lost = True
            elif re.fullmatch(r"cmake-\d+\.\d+", condition):
                version = self.world.cmake()
                if not version or not version.startswith(condition[len("cmake-"):] + "."):
                    reasons.append(f"it needs {condition}, and CMake is {version or 'not known'}")
                    lost = True
            elif condition not in self.options.conditions:
                reasons.append(f"it runs only with --with {condition} or --only {condition}")
        return reasons, lost

    def console(self, block):
        if self.options.only and self.options.only not in block.conditions():
            return
        reasons, lost = self.unmet(block)
        if reasons:
            first_line = block.commands[0].text.partition("\n")[0] if block.commands else ""
            print(f"{self.name}:{block.line}: not run here: {'; '.join(reasons)} ($ {first_line})")
            if lost and os.environ.get("INCREMENT_DEMO_NO_SKIP") == "1":
                print(f"{self.name}:{block.line}: a block that does not run is a lost test where INCREMENT_DEMO_NO_SKIP=1")
                self.failures += 1
            return
        for command in block.commands:
            if not self.files_written:
                self.write_files()
            print("\n".join(("$ " if k == 0 else "> ") + text for k, text in enumerate(command.text.split("\n"))))
            sys.stdout.flush()
            lines, status = self.world.run(command.text)
            if lines is None:
                fail(f"{self.name}:{command.line}: still running after {COMMAND_SECONDS} s: {command.text}")
            compared = compare(command.shown, lines, status, self.alike)
            if not compared.matched:
                reason = self.world.unable(self.name, lines)
                if reason:
                    print(f"{self.name}:{command.line}: cannot run here: {reason}")
                    self.not_here(reason)
                    break
                self.failures += 1
                self.differs = True
                print(f"{self.name}:{command.line}: what it printed is not what is shown:")
                self.report(command.shown, command.line, compared.closest)
                if compared.note:
                    print(compared.note)
                # CI, where a run cannot be repeated to look closer, shows it all.
                if os.environ.get("INCREMENT_DEMO_TRANSCRIPT_VERBOSE") == "1":
                    print(f"{self.name}:{command.line}: all it printed:")
                    print("\n".join(lines))
            self.commands += 1
            self.pairs.extend(compared.pairs)
            if compared.printed != command.shown:
                self.edits[command.first] = (command.first + len(command.shown),
                                             indented(block.indent, compared.printed))

    def update_pictures(self):
        mapped = dict(self.pairs)
        for block in self.blocks:
            if block.kind != "picture":
                continue
            lines = [NUMBER.sub(lambda found: mapped.get(found.group(0), found.group(0)), line)
                     for line in block.lines]
            if lines != block.lines:
                self.edits[block.first] = (block.first + len(block.lines), indented(block.indent, lines))

    def remove_written(self):
        for path in self.written:
            path.unlink(missing_ok=True)


def diff_bytes(block):
    return "".join(line + "\n" for line in block.lines).encode("utf-8", "surrogateescape")


def indented(indent, lines):
    return [indent + line if line else line for line in lines]


def updated(lines, edits):
    """lines with each edit made: from the index of its first line to the
    index after its last, new lines (none, for a command shown printing
    nothing, whose lines go before the line at its index)."""
    out, index = [], 0
    while index <= len(lines):
        if index in edits:
            end, new = edits[index]
            out.extend(new)
            if end > index:
                index = end
                continue
        if index < len(lines):
            out.append(lines[index])
        index += 1
    return out


def write_update(document, name, text, lines, edits):
    """Writes the edits into document, where nothing else would change."""
    if document.read_text(errors="surrogateescape") != text:
        fail(f"{name} changed while its commands ran: not updated")
    new = updated(lines, edits)
    try:
        kept = skeleton(name, new) == skeleton(name, lines)
    except Unreadable:
        kept = False
    if not kept:
        fail(f"{name}: not updated: written in, what the commands printed would change more of it "
             "than their output (a line printed that reads as a command or the end of a block)")
    handle, temporary = tempfile.mkstemp(prefix=f".{document.name}.", dir=document.parent)
    try:
        with os.fdopen(handle, "w", encoding="utf-8", errors="surrogateescape", newline="") as out:
            out.write("".join(line + "\n" for line in new))
        os.chmod(temporary, document.stat().st_mode & 0o7777)
        os.replace(temporary, document)
    except BaseException:
        Path(temporary).unlink(missing_ok=True)
        raise
    print(f"{name}: updated what {len(edits)} command(s) print")


@dataclass
class Options:
    update: bool = False
    in_place: bool = False
    list_commands: bool = False
    only: str = ""
    conditions: list = field(default_factory=list)


def parse_arguments(arguments):
    options = Options()
    while arguments:
        argument = arguments[0]
        if argument == "--update":
            options.update = True
        elif argument == "--in-place":
            options.in_place = True
        elif argument == "--commands":
            options.list_commands = True
        elif argument in ("--with", "--only") and len(arguments) > 1:
            options.conditions.append(arguments[1])
            if argument == "--only":
                options.only = arguments[1]
            arguments = arguments[1:]
        else:
            break
        arguments = arguments[1:]
    if len(arguments) != 2:
        fail(USAGE)
    return options, Path(arguments[0]), Path(arguments[1])


def main(arguments):
    options, document, source = parse_arguments(arguments)
    name = document.name
    init.test_name = f"docs.{document.stem}"
    if not document.is_file():
        fail(f"no document {document}")
    if not source.is_dir():
        fail(f"no source directory {source}")
    document, source = document.resolve(), source.resolve()
    text = document.read_text(errors="surrogateescape")
    lines = text.splitlines()
    try:
        blocks = parse(name, lines)
    except Unreadable as unreadable:
        fail(str(unreadable))

    if options.list_commands:
        for block in blocks:
            if block.kind == "console" and (not options.only or options.only in block.conditions()):
                for command in block.commands:
                    print(command.text)
        return 0
    # A condition asked for that no block has is a typing error, not a pass.
    for condition in options.conditions:
        if not any(condition in block.conditions() for block in blocks):
            fail(f"{name} has no block marked only={condition}")

    scratch = Path(tempfile.mkdtemp(prefix="transcript.", dir="/tmp" if os.access("/tmp", os.W_OK) else None))
    try:
        run = Run(name, blocks, World(scratch, source, options.in_place), options)
        if options.in_place:
            run.check_reader_files()
        run.check_diffs()
        run.check_pictures()
        try:
            for block in blocks:
                if block.kind == "excerpt":
                    run.excerpt(block)
                elif block.kind == "console":
                    run.console(block)
        finally:
            run.remove_written()
    finally:
        shutil.rmtree(scratch, ignore_errors=True)

    if options.update:
        run.update_pictures()
        if run.edits:
            write_update(document, name, text, lines, run.edits)
        if run.excerpts_differ:
            fail(f"{name}: {run.excerpts_differ} excerpt(s) differ from their files, which --update leaves to you")
        if run.pictures_differ:
            fail(f"{name}: {run.pictures_differ} number(s) of a picture that no command shows, which --update leaves to you")
        return 0
    if run.failures:
        print(f"{name}: {run.failures} failed")
        if run.differs:
            print(f"{name}: where its output changed on purpose, 'tests/transcript.py --update {name} .' "
                  "writes in what the commands print")
        return 1
    if run.not_run:
        init.skip(f"{name}: the rest is as shown; not run, as {'; '.join(run.not_run)}")
    print(f"{name}: {run.commands} commands run, and each printed what it shows")
    return 0


def stop(signum, _frame):
    sys.exit(128 + signum)


if __name__ == "__main__":
    for signum in (signal.SIGHUP, signal.SIGINT, signal.SIGTERM):
        signal.signal(signum, stop)
    sys.stdout.reconfigure(encoding="utf-8", errors="surrogateescape", line_buffering=True)
    sys.stderr.reconfigure(encoding="utf-8", errors="surrogateescape")
    sys.exit(main(sys.argv[1:]))
