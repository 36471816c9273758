#!/usr/bin/env python3
"""The build's own facts, held to what they say, a case each.

usage: build_test.py tools SOURCE_DIR
       build_test.py labels BUILD_DIR CTEST
       build_test.py registered BUILD_DIR CTEST

tools: tools.txt.
- Every tool that a test script asks for (require, skip_for, its needs), and
  every command that a document's console blocks run (as the runner reads
  them), has a row, whether or not the tool is here.
- Each row of a library or of data names a package that holds it: the file
  of DATA below, as dpkg lists the package's files.
- Each row of a command names a package that brings it: one that holds the
  command's file where Debian puts it (/usr/bin, /bin, /usr/sbin or /sbin),
  or the file that resolves to, depends on the package that does, or
  provides its name. What is first on PATH (a compiler cache, a launcher, a
  tool built locally) does not count: the fact is Debian's.
What dpkg does not know here (a package not installed, a command from
outside Debian) is said and not checked. Without dpkg the case skips.

labels: every test of a build is labelled with its kind, so that
`ctest -L KIND` runs each test of that kind: a test named KIND.NAME
(cli.golden, docs.README) is labelled KIND, and GoogleTest's, named by their
suites, are labelled unit. Inside a parent project's build, name and label
start with the project's name: increment-demo.cli.golden is labelled
increment-demo.cli.

registered: every test is as its registration says: a script's skips with
77, CTest's skip; every test has a time limit, and a test's own stands, as
the documents' tests, the longest, have one above the default 60 s; and every
test that is a Python script runs isolated (-I), so that a user's PYTHONPATH
cannot reach it.
"""

import fnmatch
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
from pathlib import Path

sys.dont_write_bytecode = True  # no __pycache__ beside the sources
# Run isolated (-I), the script's own directory is not on the path.
sys.path.insert(0, str(Path(__file__).resolve().parent))
import init  # noqa: E402  (tests/init.py, beside this script)

# What each row that is not a command stands for: a file its package holds.
DATA = {
    "GoogleTest": "*/libgtest.a",
    "GoogleTest-source": "/usr/src/googletest/*",
    "GoogleTest-arm64": "/usr/lib/aarch64-linux-gnu/libgtest.a",
    "libc-l10n": "/usr/share/locale/de/LC_MESSAGES/libc.mo",
    "libc++": "*/libc++.so",
    "libc++abi": "*/libc++abi.so",
}

DOCUMENTS = ("README.md", "BUILDING.md", "HACKING.md")
# Where Debian puts a command, in the order a plain PATH has them.
DEBIAN_DIRECTORIES = ("/usr/bin", "/bin", "/usr/sbin", "/sbin")
# The shell's own commands, which no package brings.
BUILTINS = {".", ":", "cd", "echo", "exit", "export", "false", "printf", "set", "test", "true", "["}
# The commands that run the command after their options, and their options
# that take a value.
RUNNERS = {"env": {"-u", "-C", "-S"}, "xargs": {"-a", "-d", "-E", "-I", "-L", "-n", "-P", "-s"}}
OPERATORS = {"&&", "||", "|", ";", "(", ")", "&"}
REDIRECTIONS = {"<", ">", ">>", ">&", "<&", "<>", ">|"}

wrong = []


def asked_for(source):
    """(script, tool) for each tool a test script asks for by name."""
    for script in sorted([*(source / "tests").glob("*.sh"), *(source / "transcript").glob("*.sh")]):
        text = "\n".join(line for line in script.read_text().splitlines() if not line.lstrip().startswith("#"))
        for words in re.findall(r'^\s*needs="([^"]*)"', text, re.M):
            for tool in words.split():
                yield script.name, tool
        for first, name in re.findall(r'\brequire\s+("[^"]*"|\S+)(?:[ \t]+([A-Za-z0-9_+.-]+))?', text):
            tool = name or (first if "$" not in first else "")
            if tool:
                yield script.name, os.path.basename(tool.strip('"'))
        for tool in re.findall(r'\bskip_for\s+([A-Za-z0-9_+.-]+)', text):
            yield script.name, tool


def commands_in(line):
    """The commands a shell line runs: each word in a command's place, and
    the command that env or xargs runs; within $(...) too."""
    lexer = shlex.shlex(line, posix=True, punctuation_chars=True)
    lexer.whitespace_split = True
    tokens = list(lexer)
    for token in tokens:
        for inner in re.findall(r"\$\(([^()]*)\)", token):
            yield from commands_in(inner)
    # Whether the next word is in a command's place; the options of the
    # command that runs another (env, xargs) while its words are read; and
    # whether the next word is a value (a redirection's file, an option's).
    expecting, options, value = True, None, False
    for token in tokens:
        if value:
            value = False
        elif token in OPERATORS:
            expecting, options = True, None
        elif token in REDIRECTIONS or re.fullmatch(r"\d*[<>]&?", token) or (options and token in options):
            value = True
        elif options is not None and token.startswith("-"):
            continue
        elif expecting or options is not None:
            if re.match(r"^[A-Za-z_][A-Za-z0-9_]*=", token):
                continue
            expecting, options = False, None
            if "/" not in token and token not in BUILTINS:
                yield token
                options = RUNNERS.get(token)


def documents_run(source):
    """(document, tool) for each command the documents' console blocks run,
    as the runner reads them: its own reader, imported, in one interpreter."""
    sys.path.insert(0, str(source / "transcript"))
    import transcript  # noqa: E402  (transcript/transcript.py, the runner)
    for document in DOCUMENTS:
        try:
            blocks = transcript.parse(document, (source / document).read_text().splitlines())
        except (transcript.Unreadable, OSError) as unreadable:
            init.fail(f"the runner cannot list {document}'s commands: {unreadable}")
        for block in blocks:
            for command in (command for command in block.commands if block.kind == "console"):
                for line in shell_lines(command.text):
                    for tool in commands_in(line):
                        yield document, tool


def shell_lines(text):
    """The lines of a command that the shell reads as commands: not a here
    document's, from the line that opens it (<<'EOF') to its delimiter."""
    delimiter = None
    for line in text.split("\n"):
        if delimiter is not None:
            if line == delimiter:
                delimiter = None
            continue
        opened = re.search(r"<<-?\s*(['\"]?)(\w+)\1", line)
        if opened:
            delimiter = opened.group(2)
        yield line


def query(*command):
    return subprocess.run(command, capture_output=True, text=True, check=False,
                          env=dict(os.environ, LC_ALL="C"))


def files_of(package):
    """The files dpkg lists for an installed package, or None."""
    listed = query("dpkg-query", "-L", package)
    if listed.returncode != 0 and ":" not in package:
        listed = query("dpkg-query", "-L", f"{package}:{query('dpkg', '--print-architecture').stdout.strip()}")
    return listed.stdout.splitlines() if listed.returncode == 0 else None


def holders(paths):
    """The packages that hold each of paths, as dpkg-query -S says: one query."""
    found = {path: set() for path in paths}
    for line in query("dpkg-query", "-S", *paths).stdout.splitlines():
        packages, _, path = line.partition(": ")
        if path in found:
            found[path].update(package.split(":")[0] for package in packages.split(", "))
    return found


def relations(packages):
    """What each package depends on or provides, as dpkg says for those
    installed, and the packages it knows of but has not installed. Only a
    name dpkg does not know is asked of apt, which may take seconds where
    it keeps no cache: a package apt does not know either is left out."""
    related, known = {}, set()
    shown = query("dpkg-query", "-W", "-f", "${Package}\t${Status}\t${Pre-Depends}, ${Depends}, ${Provides}\n",
                  *packages).stdout
    for line in shown.splitlines():
        package, status, value = line.split("\t")
        known.add(package)
        if status.endswith(" installed"):
            related[package] = {re.sub(r"\s*\(.*?\)|:any", "", alternative).strip()
                                for alternative in re.split(r"\s*[,|]\s*", value)}
    unknown = [package for package in packages if package not in known]
    for package in re.findall(r"^Package: (\S+)$", query("apt-cache", "show", "--no-all-versions", *unknown).stdout,
                              re.M) if unknown else []:
        known.add(package)
    return related, known


def check_tools(source):
    for tool in ("dpkg-query", "apt-cache"):
        if not shutil.which(tool):
            init.skip(f"{tool} is missing (Debian: {init.package_of(tool)})")
    table = dict(init.tool_rows())
    for script, tool in asked_for(source):
        if tool not in table:
            wrong.append(f"{script} asks for {tool}, and tools.txt has no row for it")
    for document, tool in sorted(set(documents_run(source))):
        if tool not in table:
            wrong.append(f"{document} runs {tool}, and tools.txt has no row for it")
    for tool in DATA:
        if tool not in table:
            wrong.append(f"a file is given for {tool}, which tools.txt has no row for")

    commands = {}
    for tool, package in table.items():
        if tool in DATA:
            files = files_of(package)
            if files is None:
                print(f"{tool}: {package} is not installed here, so not checked")
            elif not fnmatch.filter(files, DATA[tool]):
                wrong.append(f"tools.txt names {package} for {tool}, and it holds no {DATA[tool]}")
            continue
        placed = [f"{directory}/{tool}" for directory in DEBIAN_DIRECTORIES if os.path.exists(f"{directory}/{tool}")]
        if placed:
            commands[tool] = (package, placed[0])
        else:
            print(f"{tool}: not where Debian puts commands, so {package} is not checked")
    # The command's file, where Debian puts it, and the file it resolves to.
    paths = {tool: {f"{directory}/{tool}" for directory in DEBIAN_DIRECTORIES} | {os.path.realpath(path)}
             for tool, (_, path) in commands.items()}
    holding = holders(sorted(set().union(*paths.values())))
    held = {tool: set().union(*(holding[p] for p in paths[tool])) for tool in commands}
    related, known = relations(sorted({package for tool, (package, _) in commands.items() if held[tool]}))
    for tool, (package, path) in commands.items():
        if not held[tool]:
            print(f"{tool}: {path} is no Debian package's, so {package} is not checked")
        elif package not in known:
            wrong.append(f"tools.txt names {package} for {tool}: apt knows no such package")
        elif package not in related:
            print(f"{tool}: {package} is not installed here, so not checked")
        elif package not in held[tool] and not (related[package] & (held[tool] | {tool})):
            wrong.append(f"tools.txt names {package} for {tool}, which it does not bring: "
                         f"{path} is {', '.join(sorted(held[tool]))}'s")
    for line in wrong:
        print(line)
    if wrong:
        init.fail(f"{len(wrong)} fault(s) in tools.txt")
    print(f"tools.txt: every tool asked for has a row; {len(commands)} commands here and "
          f"{len(DATA)} libraries and data rows, each brought by the package named where dpkg knows it")
    return 0


def registered(build_dir, ctest):
    """Each test ctest lists in build_dir, as its JSON says it."""
    listing = subprocess.run([ctest, "--test-dir", build_dir, "--show-only=json-v1"],
                             capture_output=True, text=True, check=False)
    if listing.returncode != 0:
        init.fail(f"ctest cannot list the tests: {listing.stderr.strip()}")
    return json.loads(listing.stdout)["tests"]


def labelled(build_dir, ctest):
    """Each test ctest lists in build_dir, with its labels."""
    for test in registered(build_dir, ctest):
        labels = [p["value"] for p in test.get("properties", []) if p["name"] == "LABELS"]
        yield test["name"], labels[0] if labels else []


OWNER = "increment-demo."


def check_labels(build_dir, ctest):
    wrong, kinds = [], {}
    for name, labels in labelled(build_dir, ctest):
        owner = OWNER if name.startswith(OWNER) else ""
        kind = re.match(r"^([a-z]+)\.", name[len(owner):])
        expected = [owner + (kind.group(1) if kind else "unit")]
        if labels != expected:
            wrong.append(f"{name} is labelled {' '.join(labels) or 'nothing'}, not {expected[0]}")
        kinds[expected[0]] = kinds.get(expected[0], 0) + 1
    for line in wrong:
        print(line)
    if wrong:
        init.fail(f"{len(wrong)} test(s) that `ctest -L` does not find by their kind")
    print("each test is labelled with its kind: " + ", ".join(f"{kind} ({n})" for kind, n in sorted(kinds.items())))
    return 0


DEFAULT_TIMEOUT = 60


def check_registered(build_dir, ctest):
    wrong, own = [], 0
    for test in registered(build_dir, ctest):
        name, command = test["name"], test.get("command", [])
        properties = {p["name"]: p["value"] for p in test.get("properties", [])}
        gtest = "SKIP_REGULAR_EXPRESSION" in properties
        if not gtest and properties.get("SKIP_RETURN_CODE") != 77:
            wrong.append(f"{name} does not skip with 77: {properties.get('SKIP_RETURN_CODE')}")
        timeout = properties.get("TIMEOUT")
        if not timeout:
            wrong.append(f"{name} has no time limit")
        own += bool(timeout and timeout > DEFAULT_TIMEOUT)
        if re.match(r"^(increment-demo\.)?docs\.[A-Z]", name) and not (timeout and timeout > DEFAULT_TIMEOUT):
            wrong.append(f"{name} has the default time limit, {timeout} s, not its own")
        if command and Path(command[0]).name.startswith("python") and command[1:2] != ["-I"]:
            wrong.append(f"{name} runs Python without -I: {' '.join(command[:3])}")
    for line in wrong:
        print(line)
    if wrong:
        init.fail(f"{len(wrong)} test(s) not as their registration says")
    print(f"every test is as registered: skips with 77, a time limit ({own} of their own), and Python isolated")
    return 0


def main(argv):
    cases = {"tools": (check_tools, 1), "labels": (check_labels, 2), "registered": (check_registered, 2)}
    if not argv or argv[0] not in cases or len(argv) != cases[argv[0]][1] + 1:
        init.fail("usage: build_test.py tools SOURCE_DIR | labels BUILD_DIR CTEST | registered BUILD_DIR CTEST")
    if argv[0] == "tools":
        return check_tools(Path(argv[1]))
    return cases[argv[0]][0](argv[1], argv[2])


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
