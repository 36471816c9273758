#!/bin/sh
# Holds the transcript runner to its fixtures.
#
# usage: runner_test.sh CASE ARGS
#   fixture TRANSCRIPT FIXTURE
#       TRANSCRIPT (the runner) on the document FIXTURE, which shows a rule
#       kept and broken, prints FIXTURE's .out beside it, byte for byte, and
#       with the same exit status (a last line [N] where it is not 0); where a
#       .updated is beside it too, --update makes FIXTURE that file; where a
#       .args is, its words are the runner's arguments
#        runner_test.sh --list

# shellcheck source=tests/init.sh
. "$(dirname "$0")/init.sh"
needs="diff grep"

# The tools the runner uses, and no others, in a directory for PATH: a
# fixture's other commands are missing, as on a machine without them.
runner_path() {
    mkdir "$work/bin" || exit 1
    for tool in sh awk sed diff cat cp mkdir mktemp rm dirname basename head tr wc \
        grep timeout printf echo true false env; do
        found=$(command -v "$tool") || skip "$tool is missing (Debian: $(package_of "$tool" || echo coreutils))"
        case $found in /*) ln -s "$found" "$work/bin/$tool" ;; esac
    done
    # A compiler c++ found elsewhere than Debian has it.
    ln -s "$(command -v cat)" "$work/bin/c++"
}

# run_runner ARGS...: the runner, in the fixture's directory, on a PATH of
# its own tools, with the compiler and CMake the fixtures take, and settings a
# user's shell may have, which it must keep from the commands where they
# would change what is shown.
run_runner() {
    (cd "$work/fixture" && PATH=$work/bin INCREMENT_DEMO_NO_SKIP=$no_skip \
        INCREMENT_DEMO_COMPILER="GNU 12.2.0" INCREMENT_DEMO_CMAKE_VERSION=3.25.1 \
        LC_ALL=de_DE.UTF-8 COLUMNS=200 MANWIDTH=120 CMAKE_COLOR_DIAGNOSTICS=ON CXXFLAGS=-O0 \
        "$transcript" "$@" .)
}

# shellcheck disable=SC2086 # $arguments is split into its words on purpose
case_fixture() {
    transcript=$1 fixture=$2
    rule=$(basename "$fixture" .md)
    # The report as a user sees it, not CI's longer one.
    unset INCREMENT_DEMO_TRANSCRIPT_VERBOSE
    runner_path
    # A diff block is checked with patch.
    if grep -q '^```diff ' "$fixture"; then
        require patch
        ln -s "$(command -v patch)" "$work/bin/patch"
    fi
    # Arguments of the runner's own, where the rule needs them, as words.
    arguments=
    [ ! -e "${fixture%.md}.args" ] || arguments=$(cat "${fixture%.md}.args")
    mkdir "$work/fixture" || exit 1
    cp "$fixture" "$work/fixture/" || exit 1
    # A fixture named no-skip-* is run as in CI, where nothing may be skipped.
    no_skip=
    case $rule in no-skip-*) no_skip=1 ;; esac
    run_runner $arguments "$rule.md" >"$work/report" 2>&1
    status=$?
    [ "$status" -eq 0 ] || echo "[$status]" >>"$work/report"
    diff -u --label "${fixture%.md}.out" --label "what it printed" "${fixture%.md}.out" "$work/report" ||
        fail "the runner's report on $rule.md is not ${fixture%.md}.out"
    if [ -e "${fixture%.md}.updated" ]; then
        run_runner --update $arguments "$rule.md" >/dev/null 2>&1
        diff -u --label "${fixture%.md}.updated" --label "$rule.md updated" \
            "${fixture%.md}.updated" "$work/fixture/$rule.md" ||
            fail "--update does not make $rule.md ${fixture%.md}.updated"
    fi
}

run_case "$@"
