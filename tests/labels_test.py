#!/usr/bin/env python3
"""Holds every test of a build to its label, so that `ctest -L KIND` runs
each test of that kind: a test named KIND.NAME (cli.golden, docs.README) is
labelled KIND, and GoogleTest's, named by their suites, are labelled unit.
Inside a parent project's build, name and label start with the project's
name: increment-demo.cli.golden is labelled increment-demo.cli.

usage: labels_test.py BUILD_DIR CTEST
"""

import json
import re
import subprocess
import sys
from pathlib import Path

sys.dont_write_bytecode = True  # no __pycache__ beside the sources
# Run isolated (-I), the script's own directory is not on the path.
sys.path.insert(0, str(Path(__file__).resolve().parent))
import init  # noqa: E402  (tests/init.py, beside this script)


def labelled(build_dir, ctest):
    """Each test ctest lists in build_dir, with its labels."""
    listing = subprocess.run([ctest, "--test-dir", build_dir, "--show-only=json-v1"],
                             capture_output=True, text=True, check=False)
    if listing.returncode != 0:
        init.fail(f"ctest cannot list the tests: {listing.stderr.strip()}")
    for test in json.loads(listing.stdout)["tests"]:
        labels = [p["value"] for p in test.get("properties", []) if p["name"] == "LABELS"]
        yield test["name"], labels[0] if labels else []


OWNER = "increment-demo."


def main(build_dir, ctest):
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


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: labels_test.py BUILD_DIR CTEST")
    sys.exit(main(sys.argv[1], sys.argv[2]))
