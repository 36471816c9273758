# shellcheck shell=sh disable=SC2034 # sourced: the scripts use what it sets
# Shared by the test scripts. A script holds its cases as functions
# case_NAME, sources this file, and hands its arguments to run_case:
#
#   . "$(dirname "$0")/init.sh"
#   case_golden() { ... }
#   run_case "$@"
#
# `SCRIPT --list` prints the cases (NAME with - for _), which CMake adds as
# tests SCRIPT.NAME (cli_test.sh's golden is cli.golden); `SCRIPT NAME ARGS`
# runs one. Every function whose name starts with case_ is a case, however
# it is written, or the script fails. A case gets:
#   test_name                the test's name, as in "cli.golden"
#   fail MESSAGE...          the test fails (status 1)
#   skip MESSAGE...          the test is skipped (status 77, CTest's SKIP_RETURN_CODE)
#   require TOOL [NAME]      skips unless TOOL (a name or a path) is there, and
#                            names its Debian package from HACKING.md's table of
#                            tools; NAME is the tool's name there (TOOL's by default)
#   limit SECONDS COMMAND... runs COMMAND, and fails the test, naming it, if it
#                            is still running after SECONDS
#   work                     a scratch directory, removed at exit
#   emulator                 the words that run a program built for the target:
#                            INCREMENT_DEMO_EMULATOR (CMAKE_CROSSCOMPILING_EMULATOR,
#                            split at blanks), empty for a native build. Used
#                            unquoted before the program: $emulator "$program"
#   under_ptrace             for a program about to run under strace or gdb
#
# Tools' output is read in the C locale: a Turkish [a-z] has no i, and a
# translated readelf has no "Type:". A case that wants a locale sets it.
#
# Where INCREMENT_DEMO_NO_SKIP=1, as in CI, where every tool is installed, a
# test that would skip fails instead, and says what is missing.

set -u
LC_ALL=C
export LC_ALL
unset LANGUAGE

script=$0
suite=$(basename "$0" _test.sh)
test_name=$suite
tests_dir=$(cd "$(dirname "$0")" && pwd)
tools_table=$tests_dir/../HACKING.md

# The test's own standard error, for its messages, even from inside a
# command whose stderr goes elsewhere.
exec 9>&2

fail() {
    printf 'FAIL [%s]: %s\n' "$test_name" "$*" >&9
    exit 1
}

skip() {
    if [ "${INCREMENT_DEMO_NO_SKIP:-}" = 1 ]; then
        fail "cannot skip, as INCREMENT_DEMO_NO_SKIP=1: $*"
    fi
    printf 'SKIP [%s]: %s\n' "$test_name" "$*" >&9
    exit 77
}

# HACKING.md's table of tools (the table whose second column is headed
# "Debian package"), a row a line: the tool and its package, tab-separated.
tools() {
    awk -F '|' '!/^\|/ { header = 1; next }
        { tool = $2; package = $3; gsub(/^ +| +$|`/, "", tool); gsub(/[ `]/, "", package) }
        header { inside = (package == "Debianpackage"); header = 0; next }
        inside && package ~ /^[a-z0-9]/ { print tool "\t" package }' "$tools_table"
}

# The Debian package of a tool: its row's, or a row's that names this package itself.
package_of() {
    tools | awk -F '\t' -v name="$1" '$1 == name || $2 == name { print $2; found = 1; exit }
        END { exit !found }'
}

require() {
    name=${2:-${1##*/}}
    package=$(package_of "$name") || fail "HACKING.md's table of tools has no row for $name"
    command -v "$1" >/dev/null 2>&1 || skip "$name is missing (Debian: $package)"
}

limit() {
    seconds=$1
    shift
    timeout "$seconds" "$@"
    limited=$?
    [ "$limited" -ne 124 ] || fail "still running after $seconds s: $*"
    return "$limited"
}

# LeakSanitizer cannot work under ptrace; the tests that run the program
# without a tracer keep its check.
under_ptrace() {
    ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0
    export ASAN_OPTIONS
}

emulator=${INCREMENT_DEMO_EMULATOR:-}

work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

# The cases: every case_ name the script defines, in any style the shell
# takes ("case_a() {", "case_a () {", "case_a()" alone on its line).
cases() {
    sed -n 's/^[[:space:]]*case_\([A-Za-z0-9_]*\)[[:space:]]*().*/\1/p' "$script"
}

run_case() {
    if [ "${1-}" = --list ]; then
        cases | tr _ -
        # Every case_ name the script holds must be one the list finds: a
        # case written in a way the list misses would be a lost test.
        grep -o 'case_[A-Za-z0-9_]*' "$script" | sed 's/^case_//' | sort -u >"$work/named"
        cases | sort -u >"$work/listed"
        lost=$(comm -23 "$work/named" "$work/listed" | sed 's/^/case_/' | tr '\n' ' ')
        [ -z "$lost" ] || fail "the list of cases does not find: $lost"
        return 0
    fi
    [ $# -gt 0 ] || fail "usage: $script CASE ARGS, or $script --list"
    case=$1
    shift
    test_name=$suite.$case
    function=case_$(printf '%s' "$case" | tr - _)
    cases | grep -qx -- "${function#case_}" || fail "no such case"
    "$function" "$@"
}
