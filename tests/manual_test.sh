#!/bin/sh
# Holds the manual page to the program's promises.
#
# usage: manual_test.sh CASE ARGS
#   page PAGE EXPECTED_OUTPUT
#       the manual page's example output is the program's, and its exit
#       statuses are those the cli tests hold, and the only ones it names
#   lint PAGE
#       neither groff, with every warning on, nor mandoc finds a fault in it
#        manual_test.sh --list

# shellcheck source=tests/init.sh
. "$(dirname "$0")/init.sh"
needs="awk cmp grep sed"
read_promises

# The lines of a man page's section, from its heading to the next one.
section() {
    awk -v name="$1" '/^[A-Z]/ { inside = ($0 == name); next } inside' "$2"
}

case_page() {
    page=$1 expected=$2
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

    # A status the page names anywhere, its DESCRIPTION too, is one promised.
    grep -oiE '(status|exits?( with)?) [0-9]+' "$work/page" | grep -oE '[0-9]+$' | while read -r named; do
        case " $status_written $status_write_error $status_sigpipe " in
        *" $named "*) ;;
        *) fail "the page names a status $named, which the program does not promise" ;;
        esac
    done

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
}

case_lint() {
    page=$1
    require groff
    require mandoc
    groff -ww -z -man "$page" >"$work/groff" 2>&1 || fail "groff cannot read $page: $(cat "$work/groff")"
    [ ! -s "$work/groff" ] || fail "groff warns: $(cat "$work/groff")"
    mandoc -Tlint "$page" >"$work/mandoc" 2>&1 || fail "mandoc finds faults: $(cat "$work/mandoc")"
    [ ! -s "$work/mandoc" ] || fail "mandoc warns: $(cat "$work/mandoc")"
    echo "no warning from groff or mandoc"
}

run_case "$@"
