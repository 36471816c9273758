#!/bin/sh
# Renders the manual page as man shows it and checks what it promises: its
# EXAMPLES output is exactly the program's; EXIT STATUS gives each status its
# meaning, as the program has them: written, a write error with its line on
# standard error, the end by SIGPIPE; and it names the project's version and date.
#
# usage: manual_test.sh PAGE EXPECTED_OUTPUT VERSION DATE

page=$1
expected=$2
version=$3
date=$4
test_name=manual
# shellcheck source=tests/init.sh
. "$(dirname "$0")/init.sh"
# shellcheck source=tests/expected_status.sh
. "$(dirname "$0")/expected_status.sh"

require groff groff-base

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

# EXIT STATUS: each status's item, its tag line and the lines indented under
# it, as one line; and the whole section, flat.
awk '/^[A-Z]/ { inside = ($0 == "EXIT STATUS"); next } inside' "$work/page" >"$work/status"
item() {
    awk -v tag="$1" '
        inside && /^ {0,7}[^ ]/ { exit }
        $1 == tag && !inside { inside = 1 }
        inside' "$work/status" | tr -s ' \n' '  ' | sed 's/^ //'
}
# shellcheck disable=SC2059 # the format is the promise
no_space=$(printf "$write_error_format" "No space left on device")
item "$status_written" | grep -q "^$status_written Both lines were written\." ||
    fail "EXIT STATUS does not give $status_written for both lines written:
$(cat "$work/status")"
item "$status_write_error" | grep -q "^$status_write_error Standard output could not be written" ||
    fail "EXIT STATUS does not give $status_write_error for a write error:
$(cat "$work/status")"
item "$status_write_error" | grep -qF "$no_space" ||
    fail "EXIT STATUS does not show the error line '$no_space' under $status_write_error:
$(cat "$work/status")"
tr -s ' \n' '  ' <"$work/status" | grep -qE "SIGPIPE ends the program.* shows status $status_sigpipe " ||
    fail "EXIT STATUS does not say that SIGPIPE ends it with status $status_sigpipe:
$(cat "$work/status")"

grep -q "increment-demo $version" "$work/page" || fail "the page does not name version $version"
grep -q "$date" "$work/page" || fail "the page does not give the date $date"
