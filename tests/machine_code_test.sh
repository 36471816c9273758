#!/bin/sh
# Runs the README's objdump commands on the program and checks what the
# README says of their output: each incrementMe overload stores to the memory
# at the address in rdi, its first argument, and the double one also loads
# from it; with -fcf-protection each starts with endbr64. Built by the compiler
# the README's excerpt names, at an optimisation level that gives the same code
# (-O1 to -O3) and not instrumented, the listing is the excerpt's, instruction
# by instruction.
#
# usage: machine_code_test.sh PROGRAM README CF_PROTECTION COMPILER FLAGS
#   CF_PROTECTION  on where main.cpp is compiled with -fcf-protection
#   COMPILER       the compiler's CMake id and version, such as "GNU 12.2.0"
#   FLAGS          the flags main.cpp's compile gets from CMAKE_CXX_FLAGS and the build type

program=$1
readme=$2
cf_protection=$3
compiler=$4
flags=$5
test_name=machine-code
# shellcheck source=tests/init.sh
. "$(dirname "$0")/init.sh"

[ -x "$program" ] || fail "no program at $program"
require objdump binutils

# Instructions only: addresses, rip offsets and comments dropped, blanks squeezed.
normalise() {
    sed -e 's/^ *[0-9a-f]*:[[:space:]]*//' -e 's/[[:space:]]*#.*//' \
        -e 's/0x[0-9a-f]*(%rip)/(%rip)/' -e 's/[[:space:]][[:space:]]*/ /g'
}

# The instruction lines after incrementMe(TYPE*)'s heading in a listing.
instructions_of() {
    awk -v heading="<incrementMe($1*)>:" '
        inside && !/^ +[0-9a-f]+:/ { exit }
        inside { print }
        index($0, heading) && $0 ~ /^[0-9a-f]+ </ { inside = 1 }' "$2" | normalise
}

# The README's command for incrementMe(TYPE*), run on this program.
disassemble() {
    command="objdump -d --no-show-raw-insn -C --disassemble='incrementMe($1*)'"
    grep -qF -- "$command build/increment-demo" "$readme" ||
        fail "the README does not hold the command: $command build/increment-demo"
    eval "$command \"\$program\"" >"$work/listing" || fail "$command failed"
    instructions_of "$1" "$work/listing" >"$work/$1"
    [ -s "$work/$1" ] || fail "no incrementMe($1*) in the program:
$(cat "$work/listing")"
    printf 'incrementMe(%s*):\n' "$1"
    sed 's/^/    /' "$work/$1"
}

# An instruction whose last operand, its destination, is the memory at (%rdi).
expect_store() {
    grep -qE '[ ,]\(%rdi\)$' "$work/$1" || fail "incrementMe($1*) does not store to (%rdi)"
}

expect_branch_marker() {
    [ "$cf_protection" != on ] || [ "$(sed -n 1p "$work/$1")" = endbr64 ] ||
        fail "incrementMe($1*) does not start with endbr64, though built with -fcf-protection"
}

disassemble int
expect_store int
expect_branch_marker int

disassemble double
expect_store double
expect_branch_marker double
grep -qE '[ ,]\(%rdi\),' "$work/double" || fail "incrementMe(double*) does not load from (%rdi)"

# The excerpt, where this build is the kind it shows.
excerpt_gcc=$(sed -n 's/.*(GCC \([0-9]*\); the addresses vary).*/\1/p' "$readme")
[ -n "$excerpt_gcc" ] || fail "the README does not name the GCC its excerpt comes from"
level=$(printf ' %s\n' "$flags" | tr ' ' '\n' | grep -E '^-O' | tail -n 1)
# Instrumented code (sanitizers, profiling, coverage) is not the excerpt's either.
if printf ' %s\n' "$flags" | tr ' ' '\n' | grep -qE '^(-fsanitize|-fprofile|-finstrument|--coverage|-pg$)'; then
    level="$level, instrumented"
fi
case $compiler:$level in
"GNU $excerpt_gcc."*:-O | "GNU $excerpt_gcc."*:-O[123]) ;;
*)
    echo "The README's excerpt is of GCC $excerpt_gcc at -O1 to -O3, not instrumented; this build: $compiler, $level."
    exit 0
    ;;
esac
for type in int double; do
    instructions_of "$type" "$readme" >"$work/excerpt"
    if [ "$cf_protection" != on ]; then
        grep -vx endbr64 "$work/excerpt" >"$work/excerpt.kept"
        mv "$work/excerpt.kept" "$work/excerpt"
    fi
    cmp -s "$work/excerpt" "$work/$type" || fail "incrementMe($type*) is not the README's excerpt:
$(diff "$work/excerpt" "$work/$type")"
done
echo "Both overloads are the README's excerpt, instruction by instruction."
