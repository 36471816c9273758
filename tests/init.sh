# shellcheck shell=sh disable=SC2034 # sourced: the scripts use what it sets
# Shared by the test scripts: the generic helpers, as gnulib's init.sh; this
# project's own facts are in init.cfg beside it, which this file sources
# first. A script holds its cases as functions case_NAME, sources this file,
# and hands its arguments to run_case:
#
#   . "$(dirname "$0")/init.sh"
#   case_golden() { ... }
#   run_case "$@"
#
# `SCRIPT --list` prints the cases (NAME with - for _), which the build adds
# as tests SCRIPT.NAME (cli_test.sh's golden is cli.golden); `SCRIPT NAME
# ARGS` runs one. Every function whose name starts with case_ is a case,
# however it is written, or the script fails. A case gets:
#   test_name                the test's name, as the build hands it (init.cfg's
#                            handed_name); run by hand, the script's kind and
#                            case ("cli.golden")
# and before it runs, each tool that the script names in `needs` (set before
# run_case) is required: a script that reads tools' output with sed skips
# without it, naming sed, rather than failing on some other account.
#   fail MESSAGE...          the test fails (status 1)
#   skip MESSAGE...          the test is skipped (status 77, CTest's SKIP_RETURN_CODE)
#                            Both end the case wherever they are called: in a
#                            function, a command substitution, or a pipeline's
#                            last command, which the shell runs in a subshell.
#   require TOOL [NAME]      skips unless TOOL (a name or a path) is there, and
#                            names its Debian package from the tools' table;
#                            NAME is the tool's name there (TOOL's by default)
#   skip_for TOOL MESSAGE... skips, naming TOOL's package after MESSAGE
#   package_of TOOL          TOOL's package, from the tools' table the build
#                            hands the tests (as init.cfg's handed_packages
#                            sets it, "TOOL=PACKAGE ..."); fails where it has no row
#   mount_namespace          sets namespace to the words that run a command in a
#                            mount namespace of its own, where it may remount /tmp;
#                            skips where this machine has none
#   limit SECONDS COMMAND... runs COMMAND, and fails the test, naming it, if it
#                            is still running after SECONDS
#   work                     a scratch directory, removed at exit whatever the
#                            case's status (none for --list, which needs none)
#   emulator                 the words that run a program built for the target,
#                            as the build hands them, split at blanks; empty for
#                            a native build. Used unquoted before the program:
#                            $emulator "$program"
#
# Tools' output is read in the C locale: a Turkish [a-z] has no i, and a
# translated readelf has no "Type:". A case that wants a locale sets it.
#
# Where init.cfg's no_skip is 1 (INCREMENT_DEMO_NO_SKIP=1, as in CI, where
# every tool is installed), a test that would skip fails instead, and says
# what is missing.

set -u
LC_ALL=C
export LC_ALL
unset LANGUAGE

script=$0
suite=$(basename "$0" _test.sh)
tests_dir=${tests_dir:-$(cd "$(dirname "$0")" && pwd)}
# shellcheck source=tests/init.cfg
. "$tests_dir/init.cfg"
test_name=${handed_name:-$suite}

# The test's own standard error, for its messages, even from inside a
# command whose stderr goes elsewhere.
exec 9>&2

# A subshell's exit ends only the subshell, so fail and skip also signal the
# script's own shell, which then exits with their status. $$ is that shell's
# process, in a subshell too.
main_shell=$$
trap 'exit 1' USR1
trap 'exit 77' USR2

fail() {
    printf 'FAIL [%s]: %s\n' "$test_name" "$*" >&9
    kill -USR1 "$main_shell"
    exit 1
}

skip() {
    if [ "$no_skip" = 1 ]; then
        fail "cannot skip, as $no_skip_said: $*"
    fi
    printf 'SKIP [%s]: %s\n' "$test_name" "$*" >&9
    kill -USR2 "$main_shell"
    exit 77
}

# package_of TOOL: TOOL's package, from the tools' table; fails where it
# has no row for TOOL.
package_of() {
    handed_packages
    set -f
    for pair in $packages; do
        case $pair in
        "$1="*)
            set +f
            printf '%s\n' "${pair#*=}"
            return 0
            ;;
        esac
    done
    set +f
    return 1
}

# skip_for TOOL MESSAGE...: skips with MESSAGE and TOOL's package, which
# the tools' table must give.
skip_for() {
    package=$(package_of "$1") || fail "$tools_table has no row for $1"
    shift
    skip "$* (Debian: $package)"
}

require() {
    name=${2:-${1##*/}}
    command -v "$1" >/dev/null 2>&1 || skip_for "$name" "$name is missing"
    package_of "$name" >/dev/null || fail "$tools_table has no row for $name"
}

mount_namespace() {
    require unshare
    require mount
    # As root, a mount namespace; else one in a user namespace, where the
    # kernel lets users make them.
    namespace="unshare -m"
    [ "$(id -u)" -eq 0 ] || namespace="unshare -rm"
    $namespace sh -c 'mount --bind /tmp /tmp && mount -o remount,bind,noexec /tmp' 2>/dev/null ||
        skip "cannot remount /tmp in a namespace of its own here ($namespace)"
}

limit() {
    seconds=$1
    shift
    timeout "$seconds" "$@"
    limited=$?
    [ "$limited" -ne 124 ] || fail "still running after $seconds s: $*"
    return "$limited"
}

# The scratch directory, in TMPDIR, for a case; listing the cases needs none.
# It goes at exit, whatever the status, with any other scratch a case names
# in scratch_elsewhere. Stopped by a signal, the script cleans up and then
# dies of that signal, as make and the shells expect of what they stop: CTest
# then reports the test as interrupted, not as failed. The traps come first,
# so that no signal finds a scratch directory they would not remove.
work=
scratch_elsewhere=
remove_scratch() {
    rm -rf ${work:+"$work"} ${scratch_elsewhere:+"$scratch_elsewhere"}
}
die_of() {
    remove_scratch
    trap - EXIT "$1"
    kill -s "$1" "$main_shell"
}
trap remove_scratch EXIT
trap 'die_of HUP' HUP
trap 'die_of INT' INT
trap 'die_of TERM' TERM

# runs_programs DIRECTORY: whether a program written there can run there,
# which a /tmp mounted noexec forbids.
runs_programs() {
    runs=$(mktemp -d "$1/runs.XXXXXX" 2>/dev/null) || return 1
    printf '#!/bin/sh\n' >"$runs/probe" && chmod +x "$runs/probe" && "$runs/probe" 2>/dev/null
    ran=$?
    rm -rf "$runs"
    return "$ran"
}

# The scratch goes in TMPDIR, else /tmp, where programs can run from it, as
# the cases build and run them there; else in the build's own scratch
# directory, which the build hands in (INCREMENT_DEMO_SCRATCH, in CTest's
# Testing/Temporary).
if [ "${1-}" != --list ]; then
    parent=${TMPDIR:-/tmp}
    work=$(mktemp -d "$parent/tmp.XXXXXXXXXX" 2>/dev/null) ||
        fail "cannot make a scratch directory in TMPDIR ($parent): it is missing or cannot be written"
    if ! runs_programs "$work"; then
        rm -rf "$work"
        work=
        fallback=${INCREMENT_DEMO_SCRATCH:-}
        if [ -z "$fallback" ] || ! mkdir -p "$fallback" || ! runs_programs "$fallback" ||
            ! work=$(mktemp -d "$fallback/tmp.XXXXXXXXXX"); then
            work=
            fail "no directory to run programs in: TMPDIR ($parent) cannot run them${fallback:+, nor can $fallback}; set TMPDIR to one that can"
        fi
    fi
fi

# The cases: every case_ name the script defines, in any style the shell
# takes ("case_a() {", "case_a () {", "case_a ( ) {", "case_a()" alone on its
# line, blanks or tabs). Read by the shell alone, as configure lists them
# with no tool but the shell.
cases() {
    while IFS= read -r line; do
        line=${line#"${line%%[![:space:]]*}"}
        case $line in
        case_*'('*)
            name=${line#case_}
            name=${name%%[!A-Za-z0-9_]*}
            rest=${line#case_"$name"}
            rest=${rest#"${rest%%[![:blank:]]*}"}
            case $rest in '('*) ;; *) continue ;; esac
            rest=${rest#'('}
            rest=${rest#"${rest%%[![:blank:]]*}"}
            case $rest in ')'*) printf '%s\n' "$name" ;; esac
            ;;
        esac
    done <"$script"
}

# Every word of the script that names a case_ function, one a line.
named_cases() {
    set -f
    while IFS= read -r line; do
        for word in $line; do
            word=${word#"${word%%[!\"\'(\$\{]*}"}
            case $word in
            case_[A-Za-z0-9_]*)
                word=${word#case_}
                printf '%s\n' "${word%%[!A-Za-z0-9_]*}"
                ;;
            esac
        done
    done <"$script"
    set +f
}

run_case() {
    if [ "${1-}" = --list ]; then
        found=$(cases)
        printf '%s\n' "$found" | tr _ -
        # Every case_ name the script holds must be one the list finds: a
        # case written in a way the list misses would be a lost test.
        listed=" $(printf '%s\n' "$found" | tr '\n' ' ')"
        lost=
        for named in $(named_cases); do
            case $listed in *" $named "*) ;; *) lost="$lost case_$named" ;; esac
        done
        [ -z "$lost" ] || fail "the list of cases does not find:$lost"
        return 0
    fi
    [ $# -gt 0 ] || fail "usage: $script CASE ARGS, or $script --list"
    case=$1
    shift
    test_name=${handed_name:-$suite.$case}
    function=case_$(printf '%s' "$case" | tr - _)
    # A case the list finds is a function; --list holds that each is found.
    command -v "$function" >/dev/null 2>&1 || fail "no such case"
    for needed in ${needs-}; do
        require "$needed"
    done
    "$function" "$@"
}
