#!/bin/sh
# Runs increment-demo as a user would, with real redirections, and checks the
# bytes it writes to stdout and stderr and its exit status.
#
# usage: cli_test.sh PROGRAM EXPECTED_OUTPUT CASE

set -u

program=$1
expected=$2
case=$3

work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
out=$work/stdout
err=$work/stderr

fail() {
    printf 'FAIL [%s]: %s\n' "$case" "$*" >&2
    exit 1
}

# CTest counts exit status 77 as skipped.
skip() {
    printf 'SKIP [%s]: %s\n' "$case" "$*" >&2
    exit 77
}

# The run succeeded: status 0, exactly the expected bytes, nothing on stderr.
expect_success() {
    [ "$1" -eq 0 ] || fail "exit status $1, expected 0"
    cmp -s "$expected" "$out" || fail "stdout differs from $expected:
$(od -c "$out")"
    [ ! -s "$err" ] || fail "unexpected stderr: $(cat "$err")"
}

# Writing stdout failed: status 1 and one line on stderr giving the reason.
expect_write_error() {
    [ "$1" -eq 1 ] || fail "exit status $1, expected 1"
    printf 'increment-demo: write error: %s\n' "$2" >"$work/expected_stderr"
    cmp -s "$work/expected_stderr" "$err" || fail "stderr was: $(cat "$err")"
}

case $case in
golden)
    # Through a pipe, as when a user pipes it into another program.
    { "$program" 2>"$err"; echo $? >"$work/status"; } | cat >"$out"
    expect_success "$(cat "$work/status")"
    ;;
stdout-file)
    "$program" >"$out" 2>"$err"
    expect_success $?
    ;;
arguments)
    "$program" --help -v '' 'two words' - -- 42 >"$out" 2>"$err"
    expect_success $?
    ;;
empty-environment)
    env -i "$program" >"$out" 2>"$err"
    expect_success $?
    ;;
stdin-pipe)
    # Whatever the program read from the pipe would be gone: cat must get it all.
    input='input the program must leave alone'
    printf '%s\n' "$input" >"$work/stdin"
    printf '%s\n' "$input" |
        { "$program" >"$out" 2>"$err"; echo $? >"$work/status"; cat >"$work/unread"; }
    expect_success "$(cat "$work/status")"
    cmp -s "$work/stdin" "$work/unread" || fail "standard input was read"
    ;;
stdin-open-pipe)
    # A pipe whose writer never closes, as a terminal never ends: a program
    # that waits on standard input hangs, and the timeout ends it.
    mkfifo "$work/fifo" || exit 1
    exec 3<>"$work/fifo"
    timeout 10 "$program" <"$work/fifo" >"$out" 2>"$err" 3>&-
    status=$?
    exec 3>&-
    [ "$status" -ne 124 ] || fail "still running after 10 s: it waits on standard input"
    expect_success "$status"
    ;;
system-calls)
    # One write per line, as each is flushed, and no read of standard input.
    strace -o /dev/null true 2>/dev/null || skip "strace is missing or cannot trace here"
    # LeakSanitizer cannot work under ptrace; the other cases keep its check.
    ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 \
        strace -qq -e trace=read,readv,pread64,write,writev,pwrite64 -e signal=none \
        -o "$work/trace" "$program" >"$out" 2>"$err"
    expect_success $?
    grep -E '^[a-z0-9]+\((0|1),' "$work/trace" | tr -s ' ' >"$work/calls"
    while IFS= read -r line; do
        printf 'write(1, "%s\\n", %d) = %d\n' "$line" $((${#line} + 1)) $((${#line} + 1))
    done <"$expected" >"$work/expected_calls"
    cmp -s "$work/expected_calls" "$work/calls" || fail "system calls on fds 0 and 1:
$(cat "$work/calls")"
    ;;
write-1-fails | write-2-fails)
    # strace makes the Nth write to stdout fail with EIO and lets the others
    # through. A sanitizer runtime writes to descriptors of its own, so a first
    # run finds which of all the program's writes that one is.
    strace -o /dev/null true 2>/dev/null || skip "strace is missing or cannot trace here"
    n=${case#write-}
    n=${n%-fails}
    ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0
    export ASAN_OPTIONS
    strace -qq -o "$work/trace" -e trace=write -e signal=none "$program" >/dev/null 2>&1
    nth=$(grep -n '^write(1,' "$work/trace" | sed -n "${n}s/:.*//p")
    [ -n "$nth" ] || fail "no write number $n to stdout:
$(cat "$work/trace")"
    strace -qq -o /dev/null -e trace=write -e signal=none \
        -e inject=write:error=EIO:when="$nth" "$program" >"$out" 2>"$err"
    status=$?
    # A failed first line leaves the stream failed: the second is not written.
    if [ "$n" -eq 1 ]; then
        : >"$work/expected_stdout"
    else
        head -n 1 "$expected" >"$work/expected_stdout"
    fi
    cmp -s "$work/expected_stdout" "$out" || fail "stdout was:
$(od -c "$out")"
    expect_write_error "$status" "Input/output error"
    ;;
locale-german)
    # A real locale with a decimal comma and translated messages: neither may
    # reach the output. cli.locale-german.setup builds it where the machine lacks it.
    if [ "$(LC_ALL=de_DE.UTF-8 locale decimal_point 2>/dev/null)" != "," ]; then
        LOCPATH=$INCREMENT_DEMO_LOCALES
        export LOCPATH
        [ "$(LC_ALL=de_DE.UTF-8 locale decimal_point 2>/dev/null)" = "," ] ||
            skip "no de_DE.UTF-8 locale, and localedef could not build one (Debian: locales)"
    fi
    LC_ALL=de_DE.UTF-8 "$program" >"$out" 2>"$err"
    expect_success $?
    # Only where libc speaks German can its messages show that they stay English.
    unset LANGUAGE
    LC_ALL=de_DE.UTF-8 rmdir "$work/missing" 2>&1 | grep -q 'No such file or directory' &&
        skip "the decimal point passed; libc has no German messages (Debian: libc-l10n)"
    LC_ALL=de_DE.UTF-8 "$program" >/dev/full 2>"$err"
    expect_write_error $? "No space left on device"
    ;;
locale-unknown)
    LC_ALL=xx_XX.UTF-8 "$program" >"$out" 2>"$err"
    expect_success $?
    ;;
stdout-closed)
    "$program" >&- 2>"$err"
    expect_write_error $? "Bad file descriptor"
    ;;
stdout-full)
    "$program" >/dev/full 2>"$err"
    expect_write_error $? "No space left on device"
    ;;
stdout-and-stderr-closed)
    "$program" >&- 2>&-
    status=$?
    [ "$status" -eq 1 ] || fail "exit status $status, expected 1"
    ;;
error-one-write)
    # The error line goes out in one write(2), so it cannot be torn apart by
    # another process writing to the same stderr.
    strace -o /dev/null true 2>/dev/null || skip "strace is missing or cannot trace here"
    ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 \
        strace -qq -e trace=write -e signal=none -o "$work/trace" "$program" >/dev/full 2>"$err"
    expect_write_error $? "No space left on device"
    writes=$(grep -c '^write(2,' "$work/trace")
    [ "$writes" -eq 1 ] || fail "$writes writes to stderr, expected 1:
$(cat "$work/trace")"
    ;;
closed-pipe)
    # A reader gone before the program starts: a FIFO opened read-write,
    # opened again for writing as the program's stdout, then the read-write
    # end closed, so no reader is left.
    mkfifo "$work/fifo" || exit 1
    exec 3<>"$work/fifo"
    exec 4>"$work/fifo"
    exec 3>&-
    # SIGPIPE ends it, as it ends cat: the shell sees 128 + 13, nothing is printed.
    "$program" >&4 2>"$err" 4>&-
    status=$?
    [ "$status" -eq 141 ] || fail "exit status $status, expected 141 (ended by SIGPIPE)"
    [ ! -s "$err" ] || fail "unexpected stderr: $(cat "$err")"
    # With SIGPIPE ignored, the write fails with EPIPE, and that is reported.
    (trap '' PIPE && exec "$program") >&4 2>"$err" 4>&-
    expect_write_error $? "Broken pipe"
    exec 4>&-
    ;;
*)
    fail "no such case"
    ;;
esac
