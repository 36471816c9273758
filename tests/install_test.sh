#!/bin/sh
# Installs the program as a user would, into a temporary prefix, and runs the
# installed program from there, through cli_test.sh; the manual page must be
# installed beside it, as the build made it. cmake --install writes its list
# of what it installed into the build directory it installs from, where the
# user's own list undoes their install: so the test configures and builds
# the source afresh, as this build is, in its scratch directory, and installs
# from there. Nothing of the user's build is written, whenever it is stopped.
#
# usage: install_test.sh prefix CMAKE SOURCE_DIR BUILD_DIR BINDIR MANDIR EXPECTED_OUTPUT ARGS...
#            ARGS: this build's compiler, flags and options, for configure
#        install_test.sh --list

# shellcheck source=tests/init.sh
. "$(dirname "$0")/init.sh"
needs="cmp"

case_prefix() {
    cmake=$1 source=$2 build=$3 bindir=$4 mandir=$5 expected=$6
    shift 6
    own=$work/build prefix=$work/prefix
    limit 120 "$cmake" -S "$source" -B "$own" -DBUILD_TESTING=OFF "$@" >"$work/log" 2>&1 ||
        fail "configure failed: $(cat "$work/log")"
    limit 120 "$cmake" --build "$own" --target increment-demo >"$work/log" 2>&1 ||
        fail "the build failed: $(cat "$work/log")"
    limit 60 env -u DESTDIR "$cmake" --install "$own" --prefix "$prefix" >"$work/log" 2>&1 ||
        fail "cmake --install failed: $(cat "$work/log")"

    program=$prefix/$bindir/increment-demo
    [ -x "$program" ] || fail "no program at $bindir/increment-demo; installed:
$(ls -R "$prefix")"
    # Run as the built program is: the golden bytes, status 0, nothing on stderr.
    "$tests_dir/cli_test.sh" stdout-file "$program" "$expected"
    ran=$?
    [ "$ran" -ne 77 ] || exit 77
    [ "$ran" -eq 0 ] || fail "the installed program fails"
    # The manual page installed is the one the build made, version and all.
    cmp -s "$build/increment-demo.1" "$prefix/$mandir/man1/increment-demo.1" ||
        fail "no manual page at $mandir/man1/increment-demo.1 as the build made it"
}

run_case "$@"
