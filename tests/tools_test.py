#!/usr/bin/env python3
"""Holds tests/tools.txt to what it says.

usage: tools_test.py SOURCE_DIR

- Every tool that a test script asks for (require, skip_for, its needs) has
  a row, whether or not the tool is here.
- Each row of a library or of data names a package that holds it: the file
  of DATA below, as dpkg lists the package's files.
- Each row of a command that is here, on PATH, names a package that brings
  it: one that holds the command's file (its path, that in /bin or /usr/bin,
  or the file it resolves to), depends on the package that does, or provides
  its name.

What dpkg does not know here (a package not installed, a command from
outside Debian) is said and not checked. Without dpkg the test skips.
"""

import fnmatch
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

sys.dont_write_bytecode = True  # no __pycache__ beside the sources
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

wrong = []


def asked_for(source):
    """(script, tool) for each tool a test script asks for by name."""
    for script in sorted((source / "tests").glob("*.sh")):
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


def main(source):
    for tool in ("dpkg-query", "apt-cache"):
        if not shutil.which(tool):
            init.skip(f"{tool} is missing (Debian: {init.package_of(tool)})")
    table = dict(init.tool_rows())
    for script, tool in asked_for(source):
        if tool not in table:
            wrong.append(f"{script} asks for {tool}, and tests/tools.txt has no row for it")
    for tool in DATA:
        if tool not in table:
            wrong.append(f"a file is given for {tool}, which tests/tools.txt has no row for")

    commands = {}
    for tool, package in table.items():
        if tool in DATA:
            files = files_of(package)
            if files is None:
                print(f"{tool}: {package} is not installed here, so not checked")
            elif not fnmatch.filter(files, DATA[tool]):
                wrong.append(f"tests/tools.txt names {package} for {tool}, and it holds no {DATA[tool]}")
            continue
        path = shutil.which(tool)
        if path:
            commands[tool] = (package, path)
    # The command's file, where Debian puts it, and the file it resolves to.
    paths = {tool: {path, f"/bin/{tool}", f"/usr/bin/{tool}", os.path.realpath(path)}
             for tool, (_, path) in commands.items()}
    holding = holders(sorted(set().union(*paths.values())))
    held = {tool: set().union(*(holding[p] for p in paths[tool])) for tool in commands}
    related, known = relations(sorted({package for tool, (package, _) in commands.items() if held[tool]}))
    for tool, (package, path) in commands.items():
        if not held[tool]:
            print(f"{tool}: {path} is no Debian package's, so {package} is not checked")
        elif package not in known:
            wrong.append(f"tests/tools.txt names {package} for {tool}: apt knows no such package")
        elif package not in related:
            print(f"{tool}: {package} is not installed here, so not checked")
        elif package not in held[tool] and not (related[package] & (held[tool] | {tool})):
            wrong.append(f"tests/tools.txt names {package} for {tool}, which it does not bring: "
                         f"{path} is {', '.join(sorted(held[tool]))}'s")
    for line in wrong:
        print(line)
    if wrong:
        init.fail(f"{len(wrong)} fault(s) in tests/tools.txt")
    print(f"tests/tools.txt: every tool asked for has a row; {len(commands)} commands here and "
          f"{len(DATA)} libraries and data rows, each brought by the package named where dpkg knows it")
    return 0


if __name__ == "__main__":
    init.test_name = "build.tools"
    if len(sys.argv) != 2:
        sys.exit("usage: tools_test.py SOURCE_DIR")
    sys.exit(main(Path(sys.argv[1])))
