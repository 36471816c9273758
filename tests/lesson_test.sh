#!/bin/sh
# $emulator is split into its words on purpose.
# shellcheck disable=SC2086
#
# Holds the lesson's exercise: lesson/swap_check.cpp, built as the README
# builds it, with the stub of lesson/swap.cpp and with answers of its own,
# right and wrong, says what each did, byte for byte, with its status. The
# answers are written in the scratch directory; the learner's lesson/swap.cpp
# is only read.
#
# usage: lesson_test.sh CASE ARGS
#   exercise COMPILER SOURCE_DIR
#       the checker on the stub and on each answer below (the build compiles
#       the checker with the project's warnings, as it does main.cpp)
#        lesson_test.sh --list

# shellcheck source=tests/init.sh
. "$(dirname "$0")/init.sh"
needs="cmp"

# said WHAT: what the checker must print where swap did WHAT.
said() {
    case $1 in
    swapped)
        echo 'Right: swap(&x, &y) exchanged x and y through their addresses.'
        ;;
    nothing)
        echo 'Not yet: x was 1.5 and y was 2.5, and after swap(&x, &y)'
        echo 'x is 1.5 and y is 2.5.'
        echo 'Nothing changed. swap must write to the doubles themselves, *a and *b.'
        echo 'Swapping copies of their values, or the pointers a and b, changes'
        echo "only swap's own variables, which are gone when it returns."
        ;;
    overwrote)
        echo 'Not yet: x was 1.5 and y was 2.5, and after swap(&x, &y)'
        echo 'x is 2.5 and y is 2.5.'
        echo 'Both hold the same value: one was written over before its old'
        echo 'value was kept. Keep one of them in a local double first.'
        ;;
    first-pair-only)
        echo 'Not yet: x was -4 and y was 8.25, and after swap(&x, &y)'
        echo 'x is 2.5 and y is 1.5.'
        ;;
    esac
}

# An answer (NAME|STATUS|WHAT IT DID|BODY of swap), a line each.
answers='is right|0|swapped|const double kept = *a; *a = *b; *b = kept;
swaps copies of the values, as by value|1|nothing|double first = *a; double second = *b; const double kept = first; first = second; second = kept;
swaps the pointers themselves|1|nothing|double* kept = a; a = b; b = kept;
writes over *a before keeping it|1|overwrote|*a = *b; *b = *a;
writes the first pair'"'"'s values, whatever they are|1|first-pair-only|*a = 2.5; *b = 1.5;'

# check ANSWER_FILE STATUS WHAT DESCRIPTION: the checker, built with the
# answer as the README builds it with lesson/swap.cpp (its own half compiled
# once, with the same flags), says what said WHAT prints, and exits with
# STATUS.
check() {
    limit 60 "$compiler" -std=c++20 -Wall -o "$work/swap-check" "$1" "$work/swap_check.o" \
        >"$work/built" 2>&1 || fail "$4: the checker does not build: $(cat "$work/built")"
    limit 20 $emulator "$work/swap-check" >"$work/said" 2>&1
    status=$?
    said "$3" >"$work/expected"
    cmp -s "$work/expected" "$work/said" || fail "$4: the checker said
$(cat "$work/said")
where it must say
$(cat "$work/expected")"
    [ "$status" -eq "$2" ] || fail "$4: the checker exited $status, not $2"
}

case_exercise() {
    compiler=$1 source=$2
    require "$compiler" c++
    limit 60 "$compiler" -std=c++20 -Wall -c -o "$work/swap_check.o" "$source/lesson/swap_check.cpp" \
        >"$work/built" 2>&1 || fail "the checker does not compile: $(cat "$work/built")"
    check "$source/lesson/swap.cpp" 1 nothing "the stub, lesson/swap.cpp"
    printf '%s\n' "$answers" | while IFS='|' read -r name status did body; do
        printf 'void swap(double* a, double* b)\n{\n    %s\n}\n' "$body" >"$work/answer.cpp"
        check "$work/answer.cpp" "$status" "$did" "an answer that $name"
        echo "an answer that $name: the checker says so, and exits $status"
    done || exit 1
}

run_case "$@"
