#!/bin/sh
# Holds the documents to the build: what they say the program does, the
# edits they show, and the flags they say it is built with.
#
# usage: docs_test.sh CASE ARGS
#   readme README EXPECTED_OUTPUT
#       the README's output, its byte count, and its exit statuses and error
#       lines are those the program's tests expect
#   contrast-by-value README MAIN_CPP CXX
#   contrast-by-reference README MAIN_CPP CXX
#       the README's diff of that name applies to main.cpp, and the program it
#       makes prints what the README says it prints
#   figures HACKING_MD BENCH
#       each of HACKING.md's start-up tables is headed as the bench prints its
#       own, so a pasted table has the bench's columns
#   compile-command COMPILE_COMMANDS
#       prints main.cpp's compile command (for CI's checks of a build)
#   compile-flags BUILDING_MD COMPILE_COMMANDS CXX HARDENED OPTIMISED
#       main.cpp's compile command carries the warnings BUILDING.md lists and,
#       where hardened, each of its hardening flags that the compiler takes;
#       fortify where optimised

case=$1
test_name=docs.$case
# shellcheck source=tests/init.sh
. "$(dirname "$0")/init.sh"
# shellcheck source=tests/expected_status.sh
. "$(dirname "$0")/expected_status.sh"

# A document as one line: its words with line breaks undone.
flat() {
    tr -s ' \n' '  ' <"$1"
}

# The lines of the Nth fenced block (1 if not given) after the first line
# that starts with PREFIX.
block_after() {
    awk -v prefix="$1" -v n="${3:-1}" '
        !found { found = index($0, prefix) == 1; next }
        /^```/ { if (inside) { if (blocks == n) exit; inside = 0 } else { inside = 1; blocks++ }; next }
        inside && blocks == n { print }' "$2"
}

# Whether FLAT (the document as one line) says TEXT.
says() {
    printf '%s\n' "$1" | grep -qF -- "$2" || fail "the README does not say: $2"
}

case_readme() {
    readme=$1
    expected=$2
    block_after '## What it does' "$readme" >"$work/shown"
    printf '$ ./build/increment-demo\n' | cat - "$expected" >"$work/expected_shown"
    cmp -s "$work/expected_shown" "$work/shown" || fail "the README shows this run:
$(cat "$work/shown")"
    text=$(flat "$readme")
    says "$text" "Exactly those two lines ($(wc -c <"$expected" | tr -d ' ') bytes)"
    says "$text" "Exit status: $status_written when both lines were written."
    says "$text" "$status_write_error when standard output could not be written"
    # shellcheck disable=SC2059 # the format is the promise
    for reason in 'No space left on device' 'Broken pipe'; do
        says "$text" "\`$(printf "$write_error_format" "$reason")\`"
    done
    says "$text" "the shell shows $status_sigpipe."
    says "$text" "and exits $status_write_error."
}

# The README's "by value" or "by reference" diff, applied to a copy of
# main.cpp, built and run: its second line is the one the README states.
contrast() {
    name=$1 readme=$2 main=$3 cxx=$4
    require patch patch
    block_after "**$name**" "$readme" 1 >"$work/edit.diff"
    block_after "**$name**" "$readme" 2 >"$work/stated"
    if [ ! -s "$work/edit.diff" ] || [ ! -s "$work/stated" ]; then
        fail "the README has no '**$name**' diff followed by its output"
    fi
    mkdir "$work/src" && cp "$main" "$work/src/main.cpp" || exit 1
    (cd "$work/src" && patch -p1 --quiet --no-backup-if-mismatch) <"$work/edit.diff" ||
        fail "the README's $name diff does not apply to main.cpp"
    "$cxx" -std=c++20 -o "$work/edited" "$work/src/main.cpp" 2>"$work/compiler" ||
        fail "main.cpp with the $name diff does not compile: $(cat "$work/compiler")"
    # The stated output is the run's last line, after the command.
    sed -n '$p' "$work/stated" >"$work/stated_line"
    grep -q '^Value after : ' "$work/stated_line" ||
        fail "the README's $name output does not end in a 'Value after :' line"
    # shellcheck disable=SC2086 # the emulator's words
    $emulator "$work/edited" >"$work/output" || fail "the edited program failed"
    sed -n '2p' "$work/output" >"$work/line"
    cmp -s "$work/stated_line" "$work/line" ||
        fail "with the $name diff the program prints '$(cat "$work/line")', the README says '$(cat "$work/stated_line")'"
    cat "$work/output"
}

case_contrast_by_value() {
    contrast 'By value' "$@"
}

case_contrast_by_reference() {
    contrast 'By reference' "$@"
}

case_figures() {
    hacking=$1 bench=$2
    require bash bash
    bash "$bench" --header >"$work/header" || fail "$bench --header failed"
    # Each table's first two lines, the heading and its rule.
    awk '/^\| \| / { print; getline; print }' "$hacking" >"$work/headings"
    [ "$(grep -c . "$work/headings")" -eq 4 ] ||
        fail "$hacking does not have its two start-up tables, the bench's and the fallback's"
    for lines in 1,2 3,4; do
        sed -n "${lines}p" "$work/headings" | cmp -s "$work/header" - ||
            fail "a table in $hacking is not headed as $bench prints it:
$(cat "$work/header")"
    done
}

# main.cpp's entry in compile_commands.json, as CMake writes it: one "command" string.
main_command_in() {
    [ -r "$1" ] || fail "no $1"
    command=$(tr -d '\n' <"$1" | sed 's/}/}\n/g' | grep -F '/main.cpp"' |
        grep -F '"file"' | sed -n 's/.*"command": *"\([^"]*\)".*/\1/p')
    [ -n "$command" ] || fail "$1 has no compile command for main.cpp"
    printf '%s\n' "$command"
}

case_compile_command() {
    main_command_in "$1"
}

case_compile_flags() {
    building=$1 commands=$2 cxx=$3 hardened=$4 optimised=$5
    command=$(main_command_in "$commands") || exit 1
    echo "main.cpp: $command"
    has() {
        printf ' %s \n' "$command" | grep -qF -- " $1 "
    }
    # The flags a section names, each in backticks.
    # shellcheck disable=SC2016 # backticks, not a command
    flags_in() {
        awk -v name="$1" '/^#+ / { inside = ($0 ~ name); next } inside' "$building" |
            grep -oE '`-[^` ]+`' | tr -d '`' | sort -u
    }
    flags_in '^#+ Warnings' >"$work/warnings"
    [ -s "$work/warnings" ] || fail "$building has no Warnings section with flags"
    while read -r flag; do
        has "$flag" || fail "main.cpp is compiled without $flag, which $building lists"
    done <"$work/warnings"
    [ "$hardened" = ON ] || return 0
    flags_in '^#+ Hardening' | grep -E '^-(f|D_)' >"$work/hardening"
    [ -s "$work/hardening" ] || fail "$building has no Hardening section with compile flags"
    while read -r flag; do
        case $flag in
        -D_FORTIFY_SOURCE=*)
            # It needs optimisation.
            [ "$optimised" = ON ] || continue
            ;;
        -f*)
            # Only where the compiler takes it.
            "$cxx" -Werror "$flag" -x c++ -c /dev/null -o /dev/null 2>/dev/null || continue
            ;;
        esac
        has "$flag" || fail "main.cpp is compiled without $flag, which $building promises"
    done <"$work/hardening"
}

shift
command -v "case_$(printf "%s" "$case" | tr - _)" >/dev/null || fail "no such case"
"case_$(printf '%s' "$case" | tr - _)" "$@"
