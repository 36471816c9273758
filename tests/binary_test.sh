#!/bin/sh
# Checks the built program's file: its symbols and how it is linked.
#
# usage: binary_test.sh CASE ...
#   symbols NM PROGRAM                    both incrementMe overloads are strong global functions
#   object-symbols NM OBJECT              main.cpp gives external linkage to nothing else
#   hardening READELF PROGRAM LINK        PIE, full RELRO, non-executable stack; a static-pie
#                                         also has no interpreter and no shared library

set -u

case=$1
tool=$2
file=$3

fail() {
    printf 'FAIL [%s]: %s\n' "$case" "$*" >&2
    exit 1
}

# Lines of a listing, printed in full when the check fails.
listing=$(mktemp) || exit 1
trap 'rm -f "$listing" "$listing".*' EXIT

expect_line() {
    grep -qE -- "$1" "$listing" || fail "$2; the listing was:
$(cat "$listing")"
}

case $case in
symbols)
    "$tool" -C "$file" >"$listing" || fail "$tool cannot read $file"
    expect_line ' T incrementMe\(int\*\)$' "incrementMe(int*) is not a strong global function"
    expect_line ' T incrementMe\(double\*\)$' "incrementMe(double*) is not a strong global function"
    ;;
object-symbols)
    # Strong global definitions only: inline functions from headers are weak (W).
    "$tool" -C --defined-only --extern-only "$file" >"$listing" 2>/dev/null ||
        { echo "SKIP [$case]: $tool cannot read $file (an LTO object?)" >&2; exit 77; }
    sed -n 's/^[^ ]* [TDBR] //p' "$listing" | LC_ALL=C sort >"$listing.strong"
    printf '%s\n' 'incrementMe(double*)' 'incrementMe(int*)' main >"$listing.expected"
    cmp -s "$listing.expected" "$listing.strong" ||
        fail "strong global symbols are not exactly main and the two overloads:
$(cat "$listing.strong")"
    ;;
hardening)
    link=$4
    "$tool" --wide --file-header --program-headers --dynamic "$file" >"$listing" ||
        fail "$tool cannot read $file"
    expect_line '^ *Type: +DYN ' "not position-independent (ELF type is not DYN)"
    expect_line '^ *GNU_RELRO ' "no GNU_RELRO segment"
    expect_line '\(FLAGS(_1)?\) .*\bNOW\b' "not linked with BIND_NOW"
    expect_line '^ *GNU_STACK( +[^ ]+){5} +RW +' "the stack is not non-executable"
    if [ "$link" = static-pie ]; then
        ! grep -q 'INTERP' "$listing" || fail "a static-pie has a program interpreter"
        ! grep -q '(NEEDED)' "$listing" || fail "a static-pie needs a shared library"
    fi
    ;;
*)
    fail "no such case"
    ;;
esac
