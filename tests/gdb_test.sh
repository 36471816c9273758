#!/bin/sh
# Runs the README's gdb command on a Debug build of the program and checks
# what it shows: ptr holds the address of main's myDouble, and *ptr goes from
# 1.5 to 2.5. The command is kept here and in the README alike; this test fails
# when they part.
#
# usage: gdb_test.sh PROGRAM README

set -u

program=$1
readme=$2

fail() {
    printf 'FAIL [gdb]: %s\n' "$*" >&2
    exit 1
}

commands="-q -batch -ex 'break incrementMe(double*)' -ex run -ex 'print ptr' -ex 'print *ptr' -ex next -ex 'print *ptr' -ex up -ex 'print &myDouble'"

grep -qF -- "gdb $commands build-debug/increment-demo" "$readme" ||
    fail "the README does not hold the command: gdb $commands build-debug/increment-demo"
[ -x "$program" ] || fail "no program at $program"
command -v gdb >/dev/null || { echo 'SKIP [gdb]: gdb is missing (Debian: gdb)' >&2; exit 77; }

# LeakSanitizer cannot work under ptrace.
ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0
export ASAN_OPTIONS
output=$(eval "gdb $commands \"\$program\"" 2>&1)
printf '%s\n' "$output"

value() {
    printf '%s\n' "$output" | sed -n "s/^\\\$$1 = //p"
}

ptr=$(value 1)
case $ptr in
'(double *) 0x'*) ;;
*) fail "ptr is not shown as a double pointer: '$ptr'" ;;
esac
[ "$(value 2)" = 1.5 ] || fail "*ptr before the increment is '$(value 2)', expected 1.5"
[ "$(value 3)" = 2.5 ] || fail "*ptr after the increment is '$(value 3)', expected 2.5"
[ "$(value 4)" = "$ptr" ] || fail "&myDouble is '$(value 4)', but ptr is '$ptr'"
