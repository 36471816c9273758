#!/bin/sh
# Runs the README's gdb session, as the README writes it, on an unoptimised
# build of the program, and checks what the README says it shows: a watchpoint
# on the memory of main's myDouble fires inside incrementMe, where the value goes from 1.5 to
# 2.5, and incrementMe's ptr is &myDouble. Hardware or software watchpoints
# alike (gdb falls back to software ones where the machine has none).
#
# usage: gdb_test.sh PROGRAM README

program=$1
readme=$2
test_name=gdb
# shellcheck source=tests/init.sh
. "$(dirname "$0")/init.sh"

# The README's command: the one line that starts so, run on this build's program.
target=build-debug/increment-demo
command=$(grep -E "^gdb -q -batch .* $target\$" "$readme")
[ "$(printf '%s\n' "$command" | grep -c .)" -eq 1 ] ||
    fail "the README has no one line 'gdb -q -batch ... $target'"
[ -x "$program" ] || fail "no program at $program"
require gdb gdb
under_ptrace

output=$(eval "${command% "$target"} \"\$program\"" 2>&1)
printf '%s\n' "$output"

# The watchpoint's last stop: its old and new value, then the frame it stopped in.
last_stop=$(printf '%s\n' "$output" | grep -A 2 '^Old value = ' | tail -n 3)
old=$(printf '%s\n' "$last_stop" | sed -n 's/^Old value = //p')
new=$(printf '%s\n' "$last_stop" | sed -n 's/^New value = //p')
frame=$(printf '%s\n' "$last_stop" | sed -n 3p)
printf '%s\n' "$output" | grep -qE '^(Hardware )?[Ww]atchpoint [0-9]+: (-location )?myDouble$' ||
    fail "no watchpoint on myDouble was set"
if [ "$old" != 1.5 ] || [ "$new" != 2.5 ]; then
    fail "the watchpoint's last stop saw '$old' become '$new', not 1.5 become 2.5"
fi
ptr=$(printf '%s\n' "$frame" | sed -n 's/^incrementMe (ptr=\(0x[0-9a-f]*\)) at .*/\1/p')
[ -n "$ptr" ] || fail "the watchpoint did not fire inside incrementMe: '$frame'"
# shellcheck disable=SC2016 # gdb's $1, not the shell's
address=$(printf '%s\n' "$output" | sed -n 's/^\$1 = (double \*) //p')
[ "$address" = "$ptr" ] || fail "&myDouble is '$address', but ptr is '$ptr'"
