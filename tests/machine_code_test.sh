#!/bin/sh
# Runs the README's objdump commands on the program and checks what the
# README says of their output: each incrementMe overload stores to the memory
# at the address in rdi, its first argument, and the double one also loads
# from it. The commands are kept here and in the README alike; this test
# fails when they part.
#
# usage: machine_code_test.sh PROGRAM README

set -u

program=$1
readme=$2

fail() {
    printf 'FAIL [machine-code]: %s\n' "$*" >&2
    exit 1
}

[ -x "$program" ] || fail "no program at $program"
command -v objdump >/dev/null || { echo 'SKIP [machine-code]: objdump is missing (Debian: binutils)' >&2; exit 77; }

work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT

# The instructions of incrementMe(TYPE*), addresses and comments dropped.
disassemble() {
    command="objdump -d --no-show-raw-insn -C --disassemble='incrementMe($1*)'"
    grep -qF -- "$command build/increment-demo" "$readme" ||
        fail "the README does not hold the command: $command build/increment-demo"
    eval "$command \"\$program\"" >"$work/listing" || fail "$command failed"
    sed -n "/<incrementMe($1\\*)>:\$/,/^\$/p" "$work/listing" |
        sed -n 's/^ *[0-9a-f]*:[[:space:]]*//p' | sed 's/ *#.*//' >"$work/$1"
    [ -s "$work/$1" ] || fail "no incrementMe($1*) in the program:
$(cat "$work/listing")"
    printf 'incrementMe(%s*):\n' "$1"
    sed 's/^/    /' "$work/$1"
}

# An instruction whose last operand, its destination, is the memory at (%rdi).
expect_store() {
    grep -qE '[ ,]\(%rdi\)$' "$work/$1" || fail "incrementMe($1*) does not store to (%rdi)"
}

disassemble int
expect_store int

disassemble double
expect_store double
grep -qE '[ ,]\(%rdi\),' "$work/double" || fail "incrementMe(double*) does not load from (%rdi)"
