# shellcheck shell=sh disable=SC2034,SC2154 # sourced: test_name is the script's, emulator for it
# Shared by the test scripts. Each sets test_name, then sources this file:
#
#   test_name=cli.golden
#   . "$(dirname "$0")/init.sh"
#
# and gets:
#   fail MESSAGE...          the test fails (status 1)
#   skip MESSAGE...          the test is skipped (status 77, CTest's SKIP_RETURN_CODE)
#   require TOOL PACKAGE [NAME]
#                            skips unless TOOL (a name or a path) is there;
#                            PACKAGE is the Debian package that has it, NAME
#                            the tool's name in the message (TOOL's by default)
#   work                     a scratch directory, removed at exit
#   emulator                 the words that run a program built for the target:
#                            INCREMENT_DEMO_EMULATOR (CMAKE_CROSSCOMPILING_EMULATOR,
#                            split at blanks), empty for a native build. Used
#                            unquoted before the program: $emulator "$program"
#   under_ptrace             for a program about to run under strace or gdb
#
# Where INCREMENT_DEMO_NO_SKIP=1, as in CI, where every tool is installed, a
# test that would skip fails instead, and says what is missing.

set -u

fail() {
    printf 'FAIL [%s]: %s\n' "$test_name" "$*" >&2
    exit 1
}

skip() {
    if [ "${INCREMENT_DEMO_NO_SKIP:-}" = 1 ]; then
        fail "cannot skip, as INCREMENT_DEMO_NO_SKIP=1: $*"
    fi
    printf 'SKIP [%s]: %s\n' "$test_name" "$*" >&2
    exit 77
}

require() {
    command -v "$1" >/dev/null 2>&1 || skip "${3:-${1##*/}} is missing (Debian: $2)"
}

work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT

emulator=${INCREMENT_DEMO_EMULATOR:-}

# LeakSanitizer cannot work under ptrace; the tests that run the program
# without a tracer keep its check.
under_ptrace() {
    ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0
    export ASAN_OPTIONS
}
