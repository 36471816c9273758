#!/bin/sh
# Checks the built program's file: its symbols and how it is linked.
#
# usage: binary_test.sh CASE ...
#   symbols NM PROGRAM                    both incrementMe overloads are strong global functions
#   object-symbols NM OBJECT              main.cpp gives external linkage to nothing else
#   unused-code NM PROGRAM                the linker dropped the static runtime's unused code
#   hardening READELF PROGRAM LINK RELOCS PIE, full RELRO, non-executable stack; a static-pie
#                                         also has no interpreter and no shared library, and
#                                         packed relative relocations (DT_RELR) if RELOCS is packed
#   stack-protector OBJDUMP PROGRAM       main checks its stack canary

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
unused-code)
    # libstdc++ defines std::locale::global beside the locale code the
    # program does use. Nothing calls it, so --gc-sections drops it; without
    # that, the static-pie is 0.6 MB larger.
    "$tool" -C "$file" >"$listing" || fail "$tool cannot read $file"
    ! grep -qF 'std::locale::global(std::locale const&)' "$listing" ||
        fail "unused runtime code is linked in: std::locale::global is in the program"
    ;;
object-symbols)
    # Strong global definitions only: inline functions from headers are weak (W).
    "$tool" -C --defined-only --extern-only "$file" >"$listing" 2>"$listing.err" ||
        fail "$tool cannot read $file: $(cat "$listing.err")"
    sed -n 's/^[^ ]* [TDBR] //p' "$listing" | LC_ALL=C sort >"$listing.strong"
    printf '%s\n' 'incrementMe(double*)' 'incrementMe(int*)' main >"$listing.expected"
    cmp -s "$listing.expected" "$listing.strong" ||
        fail "strong global symbols are not exactly main and the two overloads:
$(cat "$listing.strong")"
    ;;
hardening)
    link=$4
    relocations=$5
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
    if [ "$relocations" = packed ]; then
        expect_line '\(RELR\) ' "relative relocations are not packed (no DT_RELR)"
    fi
    ;;
stack-protector)
    # The canary is read from %fs:0x28 on entry and checked before return; a
    # mismatch calls __stack_chk_fail. The static libc has that function
    # either way, so only main's own code shows the protection.
    # GNU objdump writes the offset as 0x28, llvm-objdump as 40.
    "$tool" -d --no-show-raw-insn "$file" >"$listing.all" 2>"$listing.err" ||
        fail "$tool cannot disassemble $file: $(cat "$listing.err")"
    sed -n '/^[0-9a-f]* <main>:$/,/^$/p' "$listing.all" >"$listing"
    [ -s "$listing" ] || fail "no main in $file"
    expect_line '%fs:(0x28|40)\b' "main does not read the stack canary"
    expect_line '<__stack_chk_fail' "main does not call __stack_chk_fail"
    ;;
*)
    fail "no such case"
    ;;
esac
