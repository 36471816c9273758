#!/usr/bin/env python3
"""The documents' own facts. Its case, names: the names a reader would type
from the documents are real, as a link checker checks their links, in the
inline code of README.md, BUILDING.md and HACKING.md (nothing else of their
prose):

  -DNAME...            NAME is a variable of this build's cache, or one that
                       CMake itself reads (cmake --help-variable-list);
  INCREMENT_DEMO_NAME  is a variable of the cache, or a name that the
                       project's own files (not its documents) use;
  KIND.NAME            where KIND is a kind of test (cli, docs, ...), is a
                       test of this build, "*" standing for any part;
  -fFLAG, -WFLAG, -D_NAME
                       a compiler's flag is one that a block of its own
                       section shows (under the same heading), so that the
                       prose credits to a flag only what the flag is shown
                       doing; where no block of the documents shows it, one
                       that the project's files give;
  SCRIPT --OPTION      where SCRIPT is a file of the project: an option that
                       a block of its section shows SCRIPT given; where no
                       block of the documents runs SCRIPT, one that SCRIPT's
                       text has;
in the sh blocks, which show commands that no test runs (they change the
checkout):
  PROGRAM --OPTION     PROGRAM is a tool of tools.txt, or a file of the
                       project or its build (build/NAME) that has each
                       option: in the --help of the build's, in the text of
                       the project's (which is not run);
and, in the prose and in every block, sh blocks too:
  --target NAME        NAME is a target of this build;
  exits N, status N    N is a status that a block shows ([N]), or one that
                       tests/expected_status.txt promises, or CTest's skip, 77.

usage: docs_test.py names SOURCE_DIR BUILD_DIR CMAKE
"""

import fnmatch
import os
import re
import shlex
import subprocess
import sys
from pathlib import Path

sys.dont_write_bytecode = True  # no __pycache__ beside the sources
# Run isolated (-I), the script's own directory is not on the path.
sys.path.insert(0, str(Path(__file__).resolve().parent))
import init  # noqa: E402  (tests/init.py, beside this script)

DOCUMENTS = ("README.md", "BUILDING.md", "HACKING.md")


def prose_and_blocks(path):
    """(line number, text, its block's kind, section) for each line: the
    kind is the first word of the fence's info string ("" for none), None
    outside blocks; the section counts the headings before the line."""
    kind, section = None, 0
    for number, line in enumerate(path.read_text().splitlines(), 1):
        fence = re.match(r"^ *```(\S*)", line)
        if fence:
            kind = fence.group(1) if kind is None else None
            continue
        if kind is None and re.match(r"^#{1,6} ", line):
            section += 1
        yield number, line, kind, section


def build_targets(build, cmake):
    """The targets of the build, as its generator's help target lists them."""
    listed = subprocess.run([cmake, "--build", str(build), "--target", "help"], capture_output=True, text=True,
                            check=False).stdout
    return set(re.findall(r"^\.\.\. (\S+)", listed, re.M)) | set(re.findall(r"^(\S+): phony$", listed, re.M))


def promised_statuses(source):
    """The statuses tests/expected_status.txt promises, and CTest's skip."""
    statuses = {77}
    for line in (source / "tests" / "expected_status.txt").read_text().splitlines():
        fields = line.split()
        if len(fields) == 2 and fields[0].startswith("status_") and fields[1].isdigit():
            statuses.add(int(fields[1]))
    return statuses


def inline_code(path):
    """(line number, code, section) for each inline code span outside
    fenced blocks."""
    for number, line, kind, section in prose_and_blocks(path):
        if kind is None:
            for span in re.findall(r"`([^`]+)`", line):
                yield number, span, section


def word(name):
    """A pattern for name as a whole word of a command line, a flag or an
    option: "--in-plac" is not found in "--in-place"."""
    return re.compile(rf"(?<![\w-]){re.escape(name)}(?![\w-])")


def options_in(words):
    """The long options among a command's words, each once: --only of
    "--only=ci" too."""
    return list(dict.fromkeys(re.match(r"--[a-z][a-z-]*", w).group(0) for w in words if re.match(r"--[a-z]", w)))


def script_options(source, span):
    """The project's script that span runs, and the options it gives it:
    ("tests/cli_test.sh", ["--list"]) for `tests/cli_test.sh --list`."""
    words = span.split()
    if words and words[0] in ("bash", "sh", "python3"):
        words = words[1:]
    if not words or "/" not in words[0] or not (source / words[0]).is_file():
        return None, []
    return words[0], options_in(words[1:])


def cache_names(build):
    names = set()
    for line in (build / "CMakeCache.txt").read_text().splitlines():
        found = re.match(r"^([A-Za-z_][A-Za-z0-9_.-]*)(-ADVANCED)?:[A-Z]+=", line)
        if found:
            names.add(found.group(1))
    return names


def cmake_patterns(cmake):
    """The variables CMake documents, "<...>" standing for any name."""
    listed = subprocess.run([cmake, "--help-variable-list"], capture_output=True, text=True,
                            check=True).stdout.split()
    return [re.compile(re.sub(r"<[^>]*>", ".+", re.escape(name)) + "$") for name in listed]


def test_names(build):
    names = set()
    for testfile in build.rglob("CTestTestfile.cmake"):
        names.update(re.findall(r"^add_test\((?:\[=*\[)?([^\]\s]+)", testfile.read_text(), re.M))
    return names


def project_text(source):
    """The text of the project's own files, not its documents."""
    texts = []
    for directory, subdirectories, files in os.walk(source):
        subdirectories[:] = [d for d in subdirectories if d != ".git" and not d.startswith("build")]
        for name in files:
            path = Path(directory, name)
            if path.suffix == ".md" and path.parent == source:
                continue
            try:
                texts.append(path.read_text())
            except (UnicodeDecodeError, OSError):
                continue
    return "\n".join(texts)


def tools_listed(source):
    return {line.split()[0] for line in (source / "tools.txt").read_text().splitlines()
            if line.strip() and not line.startswith("#")}


def unsound_command(source, build, tools, line):
    """Why a command that an sh block shows, which no test runs, would not
    run as shown: its program is neither one of tools nor a file of the
    project or its build (build/NAME), or it is the project's and takes no
    such option: by the --help of the build's launcher, by a script's text,
    as a script of the source is not run."""
    words = shlex.split(line, comments=True)
    if not words or words[0] in tools:
        return []
    program = words[0]
    in_build = program.startswith("build/")
    path = build / program.partition("/")[2] if in_build else source / program
    if not path.is_file():
        return [f"{program} is no tool of tools.txt, and no file of the project or its build"]
    if in_build:
        says = subprocess.run([str(path), "--help"], capture_output=True, text=True, check=False).stdout
    else:
        says = path.read_text(errors="replace")
    return [f"{option} is no option of {program}" for option in options_in(words[1:])
            if not word(option).search(says)]


def main(source, build, cmake):
    cache = cache_names(build)
    known_to_cmake = cmake_patterns(cmake)
    tests = test_names(build)
    kinds = {name.split(".")[0] for name in tests if "." in name}
    files = project_text(source)
    used = set(re.findall(r"INCREMENT_DEMO_[A-Z0-9_]+", files))
    # Each block line, by its document and section, and all of them.
    shown_in = {}
    for document in DOCUMENTS:
        for _, text, kind, section in prose_and_blocks(source / document):
            if kind is not None:
                shown_in.setdefault((document, section), []).append(text)
    blocks = "\n".join(line for lines in shown_in.values() for line in lines)
    shown = {int(status) for status in re.findall(r"^ *\[(\d+)\]$", blocks, re.M)}
    statuses = shown | promised_statuses(source)
    targets = build_targets(build, cmake)
    tools = tools_listed(source)
    wrong = []
    for document in DOCUMENTS:
        for number, text, kind, _ in prose_and_blocks(source / document):
            where = f"{document}:{number}"
            for target in re.findall(r"--target\s+([A-Za-z0-9_.-]+)", text):
                if target not in targets:
                    wrong.append(f"{where}: --target {target}: no target of this build is named so")
            if kind == "sh":
                wrong += [f"{where}: {why}" for why in unsound_command(source, build, tools, text)]
            if kind is not None:
                continue
            for status in re.findall(r"\b(?:exits?|exit status|status)(?: with| of)? (\d+)\b", text):
                if int(status) not in statuses:
                    wrong.append(f"{where}: status {status}: no block shows it, and the program does not promise it")
        for number, span, section in inline_code(source / document):
            where = f"{document}:{number}: `{span}`"
            section_lines = shown_in.get((document, section), [])
            option = re.match(r"^-D([A-Z][A-Z0-9_]*)", span)
            if option and option.group(1) not in cache and not any(
                    pattern.match(option.group(1)) for pattern in known_to_cmake):
                wrong.append(f"{where}: {option.group(1)} is no variable of this build or of CMake's")
            for name in re.findall(r"INCREMENT_DEMO_[A-Z0-9_]+", span):
                if name not in cache and name not in used:
                    wrong.append(f"{where}: {name} is not a name that the build or its tests use")
            test = re.fullmatch(r"([a-z]+)\.[A-Za-z0-9_*.-]+", span)
            if test and test.group(1) in kinds and not fnmatch.filter(tests, span):
                wrong.append(f"{where}: no test of this build is named so")
            for flag in re.findall(r"(?<![\w-])(-[fW][a-z0-9][a-z0-9=+_-]*|-D_[A-Z][A-Z0-9_]*)", span):
                if any(word(flag).search(line) for line in section_lines):
                    continue
                if word(flag).search(blocks):
                    wrong.append(f"{where}: {flag} is shown by a block of another section, none of this one's")
                elif flag not in files:
                    wrong.append(f"{where}: {flag} is no flag that the project gives or a block shows")
            script, options = script_options(source, span)
            for option in options:
                if any(script in line and word(option).search(line) for line in section_lines):
                    continue
                if script in blocks:
                    wrong.append(f"{where}: no block of this section runs {script} {option}")
                elif not word(option).search((source / script).read_text()):
                    wrong.append(f"{where}: {option} is no option of {script}")
    for line in wrong:
        print(line)
    if wrong:
        init.fail(f"{len(wrong)} name(s) in the documents that the build does not define, "
                  "or their section does not show")
    print(f"the names in {', '.join(DOCUMENTS)} are the build's")
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 5 or sys.argv[1] != "names":
        init.fail("usage: docs_test.py names SOURCE_DIR BUILD_DIR CMAKE")
    sys.exit(main(Path(sys.argv[2]), Path(sys.argv[3]), sys.argv[4]))
