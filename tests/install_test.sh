#!/bin/sh
# Installs the build into a temporary prefix, as a user would, and runs the
# installed program from there, through cli_test.sh; and the manual page the
# build made must be installed beside it. It installs with the install
# script of the build's install/ directory, which holds the install's rules
# and lists nothing: `cmake --install` of the whole build writes its list of
# what it installed into the build directory, where the user's own list
# undoes their install, and no test may touch that, whenever it is stopped.
#
# usage: install_test.sh prefix CMAKE BUILD_DIR CONFIG BINDIR MANDIR EXPECTED_OUTPUT
#        install_test.sh --list

# shellcheck source=tests/init.sh
. "$(dirname "$0")/init.sh"
needs="cmp"

case_prefix() {
    cmake=$1 build=$2 config=$3 bindir=$4 mandir=$5 expected=$6
    prefix=$work/prefix
    users_list=$(cksum <"$build/install_manifest.txt" 2>/dev/null)
    limit 60 env -u DESTDIR "$cmake" --install "$build/install" --config "$config" --prefix "$prefix" \
        >"$work/log" 2>&1 || fail "cmake --install failed: $(cat "$work/log")"
    [ "$(cksum <"$build/install_manifest.txt" 2>/dev/null)" = "$users_list" ] ||
        fail "the install changed the user's $build/install_manifest.txt"
    [ ! -e "$build/install/install_manifest.txt" ] || fail "the install wrote a list of what it installed"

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
