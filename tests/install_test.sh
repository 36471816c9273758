#!/bin/sh
# Installs the build into a temporary prefix, as a user would, and runs the
# installed program from there, through cli_test.sh; and the manual page the
# build made must be installed beside it. cmake --install writes its list of
# what it installed into the build directory; the user's own install's list
# is put back as it was, so that it still undoes their install.
#
# usage: install_test.sh prefix CMAKE BUILD_DIR CONFIG BINDIR MANDIR EXPECTED_OUTPUT
#        install_test.sh --list

# shellcheck source=tests/init.sh
. "$(dirname "$0")/init.sh"
needs="cmp"

case_prefix() {
    cmake=$1 build=$2 config=$3 bindir=$4 mandir=$5 expected=$6
    prefix=$work/prefix
    manifest=$build/install_manifest.txt
    if [ -e "$manifest" ]; then
        cp -p "$manifest" "$work/manifest" || fail "cannot keep a copy of $manifest"
    fi
    limit 60 env -u DESTDIR "$cmake" --install "$build" --config "$config" --prefix "$prefix" >/dev/null
    installed=$?
    if [ -e "$work/manifest" ]; then
        mv -f "$work/manifest" "$manifest" || fail "cannot put $manifest back"
    else
        rm -f "$manifest"
    fi
    [ "$installed" -eq 0 ] || fail "cmake --install failed"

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
