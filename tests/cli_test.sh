#!/bin/sh
# $emulator is split into its words on purpose, wherever it is used.
# shellcheck disable=SC2086
#
# Runs increment-demo as a user would, with real redirections, and checks the
# bytes it writes to stdout and stderr and its exit status.
#
# usage: cli_test.sh CASE PROGRAM EXPECTED_OUTPUT
#        cli_test.sh --list

# shellcheck source=tests/init.sh
. "$(dirname "$0")/init.sh"
needs="cmp grep sed"
read_promises

# The program, through the emulator where there is one, with a time limit:
# a program that waits on something fails the test rather than hanging it.
run() {
    limit 20 $emulator "$program" "$@"
}

# fail, showing what was expected beside what was written, byte for byte.
differs() {
    fail "stdout differs from $1.
Expected:
$(od -c "$1")
Written:
$(od -c "$2")"
}

# The run succeeded: status 0, exactly the expected bytes, nothing on stderr.
expect_success() {
    [ "$1" -eq "$status_written" ] || fail "exit status $1, expected $status_written"
    cmp -s "$expected" "$out" || differs "$expected" "$out"
    [ ! -s "$err" ] || fail "unexpected stderr: $(cat "$err")"
}

# Writing stdout failed: status 1 and one line on stderr giving the reason.
expect_write_error() {
    [ "$1" -eq "$status_write_error" ] || fail "exit status $1, expected $status_write_error"
    # shellcheck disable=SC2059 # the format is the promise
    printf "$write_error_format" "$2" >"$work/expected_stderr"
    cmp -s "$work/expected_stderr" "$err" || fail "stderr was: $(cat "$err")"
}

# strace is there and may trace here (a container may forbid ptrace).
require_strace() {
    require strace
    strace -o /dev/null true 2>/dev/null || skip "strace cannot trace here"
    under_ptrace
}

case_golden() {
    # Through a pipe, as when a user pipes it into another program.
    { run 2>"$err"; echo $? >"$work/status"; } | cat >"$out"
    expect_success "$(cat "$work/status")"
}

case_stdout_file() {
    run >"$out" 2>"$err"
    expect_success $?
}

case_arguments() {
    run --help -v '' 'two words' - -- 42 >"$out" 2>"$err"
    expect_success $?
}

case_empty_environment() {
    # Run from its own directory: env takes a path with "=" in it (a checkout
    # at /home/a=b) for a variable to set.
    (cd "$(dirname "$program")" && limit 20 env -i $emulator "./$(basename "$program")") >"$out" 2>"$err"
    expect_success $?
}

case_stdin_pipe() {
    # Whatever the program read from the pipe would be gone: cat must get it all.
    input='input the program must leave alone'
    printf '%s\n' "$input" >"$work/stdin"
    printf '%s\n' "$input" |
        { run >"$out" 2>"$err"; echo $? >"$work/status"; cat >"$work/unread"; }
    expect_success "$(cat "$work/status")"
    cmp -s "$work/stdin" "$work/unread" || fail "standard input was read"
}

case_system_calls() {
    # One write per line, as each is flushed, and no read of standard input.
    require_strace
    limit 20 strace -qq -e trace=read,readv,pread64,write,writev,pwrite64 -e signal=none \
        -o "$work/trace" $emulator "$program" >"$out" 2>"$err"
    expect_success $?
    # strace pads a call out to a column before its result; a line's own
    # blanks, in the bytes written, are the program's.
    grep -E '^[a-z0-9]+\((0|1),' "$work/trace" | sed -E 's/\) +=/) =/' >"$work/calls"
    while IFS= read -r line; do
        printf 'write(1, "%s\\n", %d) = %d\n' "$line" $((${#line} + 1)) $((${#line} + 1))
    done <"$expected" >"$work/expected_calls"
    cmp -s "$work/expected_calls" "$work/calls" || fail "system calls on fds 0 and 1:
$(cat "$work/calls")"
}

# strace makes the Nth write to stdout fail with EIO and lets the others
# through. A sanitizer runtime or an emulator writes to descriptors of its
# own, so a first run finds which of all the program's writes that one is.
write_fails() {
    n=$1
    require_strace
    limit 20 strace -qq -o "$work/trace" -e trace=write -e signal=none $emulator "$program" >/dev/null 2>&1
    nth=$(grep -n '^write(1,' "$work/trace" | sed -n "${n}s/:.*//p")
    [ -n "$nth" ] || fail "no write number $n to stdout:
$(cat "$work/trace")"
    limit 20 strace -qq -o /dev/null -e trace=write -e signal=none \
        -e inject=write:error=EIO:when="$nth" $emulator "$program" >"$out" 2>"$err"
    status=$?
    # A failed first line leaves the stream failed: the second is not written.
    if [ "$n" -eq 1 ]; then
        : >"$work/expected_stdout"
    else
        head -n 1 "$expected" >"$work/expected_stdout"
    fi
    cmp -s "$work/expected_stdout" "$out" || differs "$work/expected_stdout" "$out"
    expect_write_error "$status" "Input/output error"
}

case_write_1_fails() {
    write_fails 1
}

case_write_2_fails() {
    write_fails 2
}

has_german() {
    [ "$(LC_ALL=de_DE.UTF-8 locale decimal_point 2>/dev/null)" = "," ]
}

# The German locale, built in the case's scratch directory where the
# machine does not have it, so that nothing is written outside it: de_DE's
# numbers and messages, from de_DE.locale beside this script.
german_locale() {
    has_german && return 0
    # localedef needs the locale's sources (Debian: locales). It exits non-zero
    # even for warnings about them; what counts is whether the result works.
    require localedef
    LOCPATH=$work/locales
    export LOCPATH
    mkdir -p "$LOCPATH" || exit 1
    limit 120 localedef -i "$tests_dir/de_DE.locale" -f UTF-8 "$LOCPATH/de_DE.UTF-8" \
        >"$work/localedef.log" 2>&1
    has_german && return 0
    cat "$work/localedef.log" >&2
    skip_for localedef "localedef could not build de_DE.UTF-8"
}

case_locale_german() {
    # A real locale with a decimal comma and translated messages: neither may
    # reach the output.
    german_locale
    LC_ALL=de_DE.UTF-8 run >"$out" 2>"$err"
    expect_success $?
    # Only where libc speaks German can its messages show that they stay English.
    unset LANGUAGE
    LC_ALL=de_DE.UTF-8 rmdir "$work/missing" 2>&1 | grep -q 'No such file or directory' &&
        skip_for libc-l10n "the decimal point passed; libc has no German messages"
    LC_ALL=de_DE.UTF-8 run >/dev/full 2>"$err"
    expect_write_error $? "No space left on device"
}

case_locale_unknown() {
    LC_ALL=xx_XX.UTF-8 run >"$out" 2>"$err"
    expect_success $?
}

case_stdout_closed() {
    run >&- 2>"$err"
    expect_write_error $? "Bad file descriptor"
}

case_stdout_full() {
    run >/dev/full 2>"$err"
    expect_write_error $? "No space left on device"
}

case_stdout_and_stderr_closed() {
    run >&- 2>&-
    status=$?
    [ "$status" -eq "$status_write_error" ] || fail "exit status $status, expected $status_write_error"
}

case_error_one_write() {
    # The error line goes out in one write(2), so it cannot be torn apart by
    # another process writing to the same stderr.
    require_strace
    limit 20 strace -qq -e trace=write -e signal=none -o "$work/trace" \
        $emulator "$program" >/dev/full 2>"$err"
    expect_write_error $? "No space left on device"
    writes=$(grep -c '^write(2,' "$work/trace")
    [ "$writes" -eq 1 ] || fail "$writes writes to stderr, expected 1:
$(cat "$work/trace")"
}

case_closed_pipe() {
    # A reader gone before the program starts: a FIFO opened read-write,
    # opened again for writing as the program's stdout, then the read-write
    # end closed, so no reader is left.
    mkfifo "$work/fifo" || exit 1
    exec 3<>"$work/fifo"
    exec 4>"$work/fifo"
    exec 3>&-
    # SIGPIPE ends it, as it ends cat: the shell sees 128 + 13, nothing is printed.
    run >&4 2>"$err" 4>&-
    status=$?
    [ "$status" -eq "$status_sigpipe" ] ||
        fail "exit status $status, expected $status_sigpipe (ended by SIGPIPE)"
    [ ! -s "$err" ] || fail "unexpected stderr: $(cat "$err")"
    # With SIGPIPE ignored, the write fails with EPIPE, and that is reported.
    (trap '' PIPE && exec timeout 20 $emulator "$program") >&4 2>"$err" 4>&-
    expect_write_error $? "Broken pipe"
    exec 4>&-
}

# Where strace is there and cannot trace, the cases that trace say so: each
# skips for a user, and fails where INCREMENT_DEMO_NO_SKIP=1, as in CI, where
# a skip would be a lost test.
case_strace_unusable() {
    mkdir "$work/bin" || exit 1
    printf '#!/bin/sh\nexit 1\n' >"$work/bin/strace" && chmod +x "$work/bin/strace" || exit 1
    for traced in system-calls write-1-fails write-2-fails error-one-write; do
        for ci in '' 1; do
            PATH=$work/bin:$PATH INCREMENT_DEMO_NO_SKIP=$ci INCREMENT_DEMO_TEST_NAME=cli.$traced \
                "$script" "$traced" "$program" "$expected" >"$out" 2>"$err"
            status=$?
            if [ -z "$ci" ]; then
                want=77 line="SKIP [cli.$traced]: strace cannot trace here"
            else
                want=1 line="FAIL [cli.$traced]: cannot skip, as INCREMENT_DEMO_NO_SKIP=1: strace cannot trace here"
            fi
            [ "$status" -eq "$want" ] || fail "cli.$traced, with strace unable to trace${ci:+ in CI}, exited with $status, not $want"
            printf '%s\n' "$line" | cmp -s - "$err" || fail "cli.$traced, with strace unable to trace, said: $(cat "$err")"
        done
    done
}

program=${2-}
expected=${3-}
out=$work/stdout
err=$work/stderr
run_case "$@"
