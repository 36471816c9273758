#!/bin/sh
# Renders the manual page as man shows it and checks what it promises: its
# EXAMPLES output is exactly the program's, EXIT STATUS gives 0, 1 and the
# end by SIGPIPE, and it names the project's version.
#
# usage: manual_test.sh PAGE EXPECTED_OUTPUT VERSION

set -u

page=$1
expected=$2
version=$3

fail() {
    printf 'FAIL [manual]: %s\n' "$*" >&2
    exit 1
}

command -v groff >/dev/null || { echo 'SKIP [manual]: groff is missing (Debian: groff-base)' >&2; exit 77; }

work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT

# Plain text: no bold or underline, no hyphenation, one long line a paragraph.
LC_ALL=C.UTF-8 groff -man -Tutf8 -P-cbou -rLL=1000n -rHY=0 "$page" >"$work/page" 2>"$work/warnings" ||
    fail "groff cannot render $page: $(cat "$work/warnings")"

# A section's lines, indentation dropped: from its heading to the next one.
section() {
    awk -v name="$1" '/^[A-Z]/ { inside = ($0 == name); next } inside' "$work/page" |
        sed 's/^ *//'
}

section EXAMPLES >"$work/examples"
grep -q '^\$ increment-demo$' "$work/examples" || fail "EXAMPLES does not run increment-demo:
$(cat "$work/examples")"
sed -n '/^\$ increment-demo$/,/^$/p' "$work/examples" | sed '1d;/^$/d' >"$work/example_output"
cmp -s "$expected" "$work/example_output" || fail "EXAMPLES shows output other than $expected:
$(cat "$work/example_output")"

section 'EXIT STATUS' >"$work/status"
for pattern in '^0( |$)' '^1( |$)' 'SIGPIPE' '141'; do
    grep -qE -- "$pattern" "$work/status" || fail "EXIT STATUS has no line matching $pattern:
$(cat "$work/status")"
done

grep -q "increment-demo $version" "$work/page" || fail "the page does not name version $version"
