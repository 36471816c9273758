#!/bin/sh
# Holds what is not a transcript: the manual page to the program's promises,
# and the transcript runner to its fixtures.
#
# usage: docs_test.sh CASE ARGS
#   manual PAGE EXPECTED_OUTPUT VERSION DATE
#       the manual page's example output is the program's, its exit statuses
#       are those the cli tests hold, and it names the version and the date
#   runner TRANSCRIPT FIXTURE
#       TRANSCRIPT (the runner) on the document FIXTURE, which shows a rule
#       kept and broken, prints FIXTURE's .out beside it, byte for byte, and
#       with the same exit status (a last line [N] where it is not 0); where a
#       .updated is beside it too, --update makes FIXTURE that file
#        docs_test.sh --list

# shellcheck source=tests/init.sh
. "$(dirname "$0")/init.sh"
needs="awk cmp diff grep sed"
# shellcheck source=tests/expected_status.sh
. "$(dirname "$0")/expected_status.sh"

# The lines of a man page's section, from its heading to the next one.
section() {
    awk -v name="$1" '/^[A-Z]/ { inside = ($0 == name); next } inside' "$2"
}

case_manual() {
    page=$1 expected=$2 version=$3 date=$4
    require groff
    # Plain text: no bold or underline, no hyphenation, one long line a paragraph.
    groff -man -Tutf8 -P-cbou -rLL=1000n -rHY=0 "$page" >"$work/page" 2>"$work/warnings" ||
        fail "groff cannot render $page: $(cat "$work/warnings")"

    section EXAMPLES "$work/page" | sed 's/^ *//' >"$work/examples"
    grep -q '^\$ increment-demo$' "$work/examples" || fail "EXAMPLES does not run increment-demo:
$(cat "$work/examples")"
    sed -n '/^\$ increment-demo$/,/^$/p' "$work/examples" | sed '1d;/^$/d' >"$work/example_output"
    cmp -s "$expected" "$work/example_output" || fail "EXAMPLES shows output other than $expected:
$(cat "$work/example_output")"

    # EXIT STATUS: an item for each status, its tag alone on a line, and the
    # error line shown under the write error's.
    section 'EXIT STATUS' "$work/page" >"$work/status"
    for status in "$status_written" "$status_write_error" "$status_sigpipe"; do
        grep -qE "^ *$status( |\$)" "$work/status" || fail "EXIT STATUS has no item for status $status:
$(cat "$work/status")"
    done
    # shellcheck disable=SC2059 # the format is the promise
    no_space=$(printf "$write_error_format" "No space left on device")
    awk -v tag="$status_write_error" '$1 == tag { inside = 1; next }
        inside && /^ *[0-9]+( |$)/ { exit } inside' "$work/status" | sed 's/^ *//' |
        grep -qxF "$no_space" || fail "EXIT STATUS does not show '$no_space' under $status_write_error:
$(cat "$work/status")"

    grep -q "increment-demo $version" "$work/page" || fail "the page does not name version $version"
    grep -q "$date" "$work/page" || fail "the page does not give the date $date"
}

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

# shellcheck disable=SC2086 # $arguments is split into its words on purpose
case_runner() {
    transcript=$1 fixture=$2
    rule=$(basename "$fixture" .md)
    test_name=docs.runner.$rule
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
    (cd "$work/fixture" && PATH=$work/bin INCREMENT_DEMO_NO_SKIP=$no_skip \
        INCREMENT_DEMO_COMPILER="GNU 12.2.0" INCREMENT_DEMO_CMAKE_VERSION=3.25.1 "$transcript" $arguments "$rule.md" .) \
        >"$work/report" 2>&1
    status=$?
    [ "$status" -eq 0 ] || echo "[$status]" >>"$work/report"
    diff -u --label "${fixture%.md}.out" --label "what it printed" "${fixture%.md}.out" "$work/report" ||
        fail "the runner's report on $rule.md is not ${fixture%.md}.out"
    if [ -e "${fixture%.md}.updated" ]; then
        (cd "$work/fixture" && PATH=$work/bin INCREMENT_DEMO_COMPILER="GNU 12.2.0" \
            INCREMENT_DEMO_CMAKE_VERSION=3.25.1 "$transcript" --update $arguments "$rule.md" .) >/dev/null 2>&1
        diff -u --label "${fixture%.md}.updated" --label "$rule.md updated" \
            "${fixture%.md}.updated" "$work/fixture/$rule.md" ||
            fail "--update does not make $rule.md ${fixture%.md}.updated"
    fi
}

run_case "$@"
